import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const host = vi.hoisted(() => ({ invoke: vi.fn(), writeText: vi.fn() }))
vi.mock('../src/host', () => host)

import {
  debounce,
  downloadBlob,
  formatTime,
  getErrorMsg,
  isAllowedExternalUrl,
  logWarn,
  normalizeOpacity,
  openExternalUrl,
  selectCacheKeysToRemove,
  truncate,
  previewText,
  writeToClipboard,
} from '../src/core/util'
import { logger } from '../src/core/log'

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('small helpers', () => {
  it('truncate', () => {
    const cases: [string, number, string][] = [
      ['abcdef', 3, 'abc...'],
      ['abc', 3, 'abc'],
      ['abc', 0, ''],
      ['abc', -1, ''],
      ['模板内容很长', 2, '模板...'],
      ['a😀b', 2, 'a😀...'], // characters, not UTF-16 halves
    ]
    for (const [text, n, out] of cases) expect(truncate(text, n), `${text}/${n}`).toBe(out)
  })

  it('previewText: one line, the first characters (not UTF-16 halves) of a text of any length', () => {
    const emoji = '😀'.repeat(50)
    const cases: [unknown, number, string][] = [
      ['a\nb\nc', 40, 'a b c'],
      [emoji, 40, '😀'.repeat(40)],
      ['x'.repeat(10_000), 3, 'xxx'],
      [null, 40, ''],
    ]
    for (const [text, n, out] of cases) expect(previewText(text, n), String(text).slice(0, 9)).toBe(out)
  })

  it('normalizeOpacity', () => {
    const cases: [unknown, number | null][] = [
      [0.05, 0.1],
      [2, 1],
      [0.55, 0.55],
      [NaN, null],
      [Infinity, null],
      ['0.5', null],
      [undefined, null],
    ]
    for (const [v, out] of cases) expect(normalizeOpacity(v), String(v)).toBe(out)
  })

  it('getErrorMsg and logWarn', () => {
    expect(getErrorMsg(new TypeError('boom'))).toBe('boom')
    expect(getErrorMsg('host text')).toBe('host text')
    expect(getErrorMsg(42)).toBe('42')
    expect(getErrorMsg(Object.create(null))).toBe('[object Object]')
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    logWarn('保存失败', new Error('quota'))
    expect(warn).toHaveBeenCalledWith('[WARN] 保存失败: quota')
  })

  it('selectCacheKeysToRemove keeps order and never returns empty or kept keys', () => {
    const keys = ['pn-dark', '', 'pn-user-id', 'plenoras-v1', null, 'pn-device-id', 7]
    expect(selectCacheKeysToRemove(keys, ['pn-user-id', 'pn-device-id'])).toEqual(['pn-dark', 'plenoras-v1'])
  })

  it('formatTime shows the time for today and the date otherwise', () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date(2025, 2, 1, 15, 30))
    const earlierToday = new Date(2025, 2, 1, 9, 5).getTime()
    const yesterday = new Date(2025, 1, 28, 23, 59).getTime()
    expect(formatTime(earlierToday, 'zh-CN')).toMatch(/09:05/)
    expect(formatTime(yesterday, 'zh-CN')).toMatch(/02\D+28/)
    expect(formatTime(yesterday, 'zh-CN')).not.toMatch(/23:59/)
    expect(formatTime(yesterday, 'en-US')).toBe('02/28')
  })

  it('debounce runs once with the latest arguments; cancel drops the pending call', () => {
    vi.useFakeTimers()
    const fn = vi.fn()
    const d = debounce(fn, 100)
    d(1)
    vi.advanceTimersByTime(50)
    d(2)
    vi.advanceTimersByTime(99)
    expect(fn).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(fn).toHaveBeenCalledExactlyOnceWith(2)
    d(3)
    d.cancel()
    vi.advanceTimersByTime(1000)
    expect(fn).toHaveBeenCalledTimes(1)
    const byDefault = vi.fn()
    debounce(byDefault)()
    vi.advanceTimersByTime(299)
    expect(byDefault).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(byDefault).toHaveBeenCalledOnce()
  })
})

describe('external addresses', () => {
  it('open only http and https, in a new window without an opener', () => {
    const open = vi.fn()
    vi.stubGlobal('open', open)
    const cases: [string, boolean][] = [
      ['https://example.com/release?v=1.4.0', true],
      ['http://example.com', true],
      ['file:///etc/passwd', false],
      ['javascript:alert(1)', false],
      ['data:text/html,<b>x</b>', false],
      ['not an address', false],
      ['', false],
      ['//example.com', false],
    ]
    for (const [url, ok] of cases) {
      open.mockClear()
      expect(isAllowedExternalUrl(url), url).toBe(ok)
      expect(openExternalUrl(url), url).toBe(ok)
      if (ok) expect(open).toHaveBeenCalledExactlyOnceWith(url, '_blank', 'noopener,noreferrer')
      else expect(open).not.toHaveBeenCalled()
    }
  })
})

describe('writeToClipboard', () => {
  let warn: ReturnType<typeof vi.spyOn>
  beforeEach(() => {
    host.writeText.mockReset()
    warn = vi.spyOn(logger, 'warn').mockImplementation(() => {})
  })

  it('writes through the clipboard plug-in', async () => {
    host.writeText.mockResolvedValue(undefined)
    await expect(writeToClipboard('你好')).resolves.toBe(true)
    expect(host.writeText).toHaveBeenCalledWith('你好')
    expect(warn).not.toHaveBeenCalled()
  })

  it('falls back to the browser clipboard, then to the copy command', async () => {
    host.writeText.mockRejectedValue(new Error('plug-in missing'))
    const browserWrite = vi.fn().mockResolvedValue(undefined)
    vi.stubGlobal('navigator', { clipboard: { writeText: browserWrite } })
    await expect(writeToClipboard('a')).resolves.toBe(true)
    expect(browserWrite).toHaveBeenCalledWith('a')
    expect(warn).toHaveBeenCalledWith(expect.any(String), { error: 'plug-in missing' })

    vi.stubGlobal('navigator', {})
    const seen: string[] = []
    const exec = vi.fn(() => {
      const area = document.querySelector('textarea')!
      seen.push(area.value)
      return true
    })
    ;(document as unknown as { execCommand: unknown }).execCommand = exec
    await expect(writeToClipboard('b')).resolves.toBe(true)
    expect(exec).toHaveBeenCalledWith('copy')
    expect(seen).toEqual(['b'])
    expect(document.querySelector('textarea')).toBeNull() // the helper cleans up
    exec.mockReturnValue(false)
    await expect(writeToClipboard('c')).resolves.toBe(false)
  })

  it('returns false and logs when every way fails', async () => {
    host.writeText.mockRejectedValue(new Error('plug-in missing'))
    vi.stubGlobal('navigator', { clipboard: { writeText: vi.fn().mockRejectedValue(new Error('denied')) } })
    await expect(writeToClipboard('x')).resolves.toBe(false)
    expect(warn).toHaveBeenLastCalledWith('剪贴板写入失败', { error: 'denied' })
  })
})

describe('downloadBlob', () => {
  it('outside the host: clicks a temporary link with the file name and releases the address', async () => {
    const created: Blob[] = []
    const revoke = vi.fn()
    vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
      created.push(b as Blob)
      return 'blob:test/1'
    })
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(revoke)
    const clicks: [string, string][] = []
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push([this.download, this.href])
    })
    expect(await downloadBlob('{"a":1}', 'templates.json')).toEqual({ status: 'saved' })
    expect(clicks).toEqual([['templates.json', 'blob:test/1']])
    expect(created[0].type).toBe('application/json')
    expect(await created[0].text()).toBe('{"a":1}')
    expect(revoke).toHaveBeenCalledWith('blob:test/1')
    expect(document.querySelector('a')).toBeNull()
    await downloadBlob('log', 'x.txt', 'text/plain;charset=utf-8')
    expect(created[1].type).toBe('text/plain;charset=utf-8')
    click.mockRestore()
  })
})
