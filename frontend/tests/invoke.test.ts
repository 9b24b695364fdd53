import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const host = vi.hoisted(() => ({ invoke: vi.fn() }))
vi.mock('../src/host', () => ({ invoke: host.invoke, writeText: vi.fn() }))

import { commandTimeout } from '../src/core/constants'
import { invokeWithTimeout, InvokeTimeoutError } from '../src/core/invoke'

beforeEach(() => {
  vi.useFakeTimers()
  host.invoke.mockReset()
})
afterEach(() => vi.useRealTimers())

/** A host call that settles when the test says so. */
function deferred() {
  let resolve!: (v: unknown) => void
  let reject!: (e: unknown) => void
  const promise = new Promise((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

describe('invokeWithTimeout', () => {
  it('passes the arguments unchanged, or none at all', async () => {
    host.invoke.mockResolvedValue({ ok: 1 })
    await expect(invokeWithTimeout('get_global_hotkey')).resolves.toEqual({ ok: 1 })
    expect(host.invoke).toHaveBeenLastCalledWith('get_global_hotkey')
    const args = { patchPath: '/tmp/x', expectedSha256: 'ab' }
    await invokeWithTimeout('apply_patch', args, 60_000)
    expect(host.invoke).toHaveBeenLastCalledWith('apply_patch', args)
    expect(host.invoke.mock.lastCall![1]).toBe(args)
    expect(vi.getTimerCount()).toBe(0) // the timer is cancelled once the host answered
  })

  it('passes a host rejection on unchanged, even right at the start of a long time-out', async () => {
    host.invoke.mockRejectedValue('API 错误 (401): 签名无效')
    await expect(invokeWithTimeout('api_sync_status', undefined, 15_000)).rejects.toBe('API 错误 (401): 签名无效')
    expect(vi.getTimerCount()).toBe(0)
  })

  it('rejects with InvokeTimeoutError when the host does not answer; a late answer is dropped', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const call = deferred()
    host.invoke.mockReturnValue(call.promise)
    const result = invokeWithTimeout('api_sync_upload', { payload: '{}' }, 60_000)
    const outcome = result.then(
      (v) => ({ value: v }),
      (e) => ({ error: e }),
    )
    await vi.advanceTimersByTimeAsync(59_999)
    expect(host.invoke).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1)
    const { error } = (await outcome) as { error: InvokeTimeoutError }
    expect(error).toBeInstanceOf(InvokeTimeoutError)
    expect(error.name).toBe('InvokeTimeoutError')
    expect(error.message).toBe('invoke("api_sync_upload") 超时 (60000ms)')
    expect([error.command, error.timeoutMs]).toEqual(['api_sync_upload', 60_000])
    expect(warn).toHaveBeenCalledWith('[invokeWithTimeout] "api_sync_upload" 超时 (60000ms)')

    call.resolve({ uploaded: true }) // the host answers late: nothing changes, nothing is retried
    await vi.runAllTimersAsync()
    expect(await outcome).toEqual({ error })
    expect(host.invoke).toHaveBeenCalledTimes(1)
  })

  it('waits 30 s when no time-out is given; callers pass the table entry of their command', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    host.invoke.mockReturnValue(new Promise(() => {}))
    const cases: [string, number | undefined, number][] = [
      ['webdav_upload', undefined, 30_000],
      ['webdav_upload', commandTimeout('webdav_upload'), 120_000],
      ['send_ctrl_v', commandTimeout('send_ctrl_v'), 10_000],
    ]
    for (const [cmd, given, ms] of cases) {
      const p = invokeWithTimeout(cmd, undefined, given).catch((e) => e)
      await vi.advanceTimersByTimeAsync(ms)
      expect(((await p) as InvokeTimeoutError).timeoutMs, cmd).toBe(ms)
    }
  })

  it('turns a bridge that throws synchronously into a rejection', async () => {
    host.invoke.mockImplementation(() => {
      throw 'host bridge unavailable'
    })
    await expect(invokeWithTimeout('restart_app')).rejects.toBe('host bridge unavailable')
  })
})
