// The page's one way of calling the host: a named command under a time-out of its own.
import { invoke } from '../host'
import { INVOKE_TIMEOUT } from './constants'

/** The host did not answer in time. The host call itself goes on; its late result is dropped. */
export class InvokeTimeoutError extends Error {
  readonly command: string
  readonly timeoutMs: number

  constructor(command: string, timeoutMs: number) {
    super(`invoke("${command}") 超时 (${timeoutMs}ms)`)
    this.name = 'InvokeTimeoutError'
    this.command = command
    this.timeoutMs = timeoutMs
  }
}

/**
 * Calls a host command. Resolves with its JSON result, rejects with the host's error text unchanged,
 * or with `InvokeTimeoutError` when no answer came within `timeoutMs` (30 s unless the caller gives
 * its command's entry of the time-out table, `commandTimeout`). Nothing is retried.
 */
export function invokeWithTimeout<T = unknown>(
  command: string,
  args?: Record<string, unknown>,
  timeoutMs: number = INVOKE_TIMEOUT.DEFAULT,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let settled = false
    const timer = setTimeout(() => {
      if (settled) return
      settled = true
      console.warn(`[invokeWithTimeout] "${command}" 超时 (${timeoutMs}ms)`)
      reject(new InvokeTimeoutError(command, timeoutMs))
    }, timeoutMs)

    let call: Promise<unknown>
    try {
      call = args === undefined ? invoke(command) : invoke(command, args)
    } catch (e) {
      call = Promise.reject(e)
    }
    call.then(
      (value) => {
        if (settled) return
        settled = true
        clearTimeout(timer)
        resolve(value as T)
      },
      (err) => {
        if (settled) return
        settled = true
        clearTimeout(timer)
        reject(err)
      },
    )
  })
}
