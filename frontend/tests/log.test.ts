import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { LogRing, MAX_LOG_TEXT_LENGTH, logger } from '../src/core/log'
import { FakeStorage } from './support/fakeStorage'

let store: FakeStorage
let rings: LogRing[] = []
const consoleSpies = () => ({
  info: vi.spyOn(console, 'info').mockImplementation(() => {}),
  warn: vi.spyOn(console, 'warn').mockImplementation(() => {}),
  error: vi.spyOn(console, 'error').mockImplementation(() => {}),
  debug: vi.spyOn(console, 'debug').mockImplementation(() => {}),
})
let out: ReturnType<typeof consoleSpies>

function ring(): LogRing {
  const r = new LogRing()
  rings.push(r)
  return r
}
const logWrites = () => store.writes.filter(([k]) => k === 'pn-logs')
const stored = () => JSON.parse(store.getItem('pn-logs') ?? 'null')
/** What a text of 5,000 x's is clipped to. */
const CLIPPED = `${'x'.repeat(MAX_LOG_TEXT_LENGTH)}…[${5_000 - MAX_LOG_TEXT_LENGTH} characters cut]`

// The page's own ring would answer the unload events of these tests too.
beforeAll(() => logger.destroy())

beforeEach(() => {
  vi.useFakeTimers()
  store = new FakeStorage()
  vi.stubGlobal('localStorage', store)
  out = consoleSpies()
})
afterEach(() => {
  rings.forEach((r) => r.destroy())
  rings = []
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('LogRing', () => {
  it('prints each entry and batches storage writes: ten entries, one write 2 s after the first', () => {
    const log = ring()
    log.info('启动', { step: 1 })
    log.warn('慢')
    expect(out.info).toHaveBeenCalledWith('[INFO] 启动', { step: 1 })
    expect(out.warn).toHaveBeenCalledWith('[WARN] 慢', '')
    for (let i = 0; i < 8; i++) {
      vi.advanceTimersByTime(200)
      log.error(`e${i}`)
    }
    expect(logWrites()).toHaveLength(0)
    vi.advanceTimersByTime(2_000 - 1_600 - 1)
    expect(logWrites()).toHaveLength(0)
    vi.advanceTimersByTime(1)
    expect(logWrites()).toHaveLength(1)
    expect(stored()).toHaveLength(10)
    expect(stored()[0]).toMatchObject({ level: 'info', message: '启动', context: { step: 1 } })
  })

  it('drops debug entries entirely', () => {
    const log = ring()
    log.debug('noise', { a: 1 })
    vi.runAllTimers()
    expect(log.getLogs()).toEqual([])
    expect(out.debug).not.toHaveBeenCalled()
    expect(logWrites()).toHaveLength(0)
  })

  it('keeps the latest 500 entries', () => {
    const log = ring()
    for (let i = 0; i < 501; i++) log.info(`m${i}`)
    log.flush()
    expect(stored()).toHaveLength(500)
    expect(stored()[0].message).toBe('m1')
    expect(log.getLogs().at(-1)!.message).toBe('m500')
  })

  it('loads what is stored and discards damaged logs', () => {
    const cases: [string | null, number, boolean][] = [
      // stored text, entries loaded, format warning
      [null, 0, false],
      ['', 0, false],
      ['{not json', 0, false],
      ['{"a":1}', 0, true],
      ['[{"timestamp":1,"level":"info","message":"old"},"junk"]', 2, false],
    ]
    for (const [text, count, warned] of cases) {
      out.warn.mockClear()
      if (text === null) store.removeItem('pn-logs')
      else store.setItem('pn-logs', text)
      expect(ring().getLogs(), String(text)).toHaveLength(count)
      const warning = '[LOGGER] pn-logs 数据格式异常（期望数组），已回退为空日志'
      if (warned) expect(out.warn).toHaveBeenCalledWith(warning)
      else expect(out.warn).not.toHaveBeenCalled()
    }
  })

  it('halves the log when storage is full, then keeps it in memory with one warning', () => {
    const log = ring()
    for (let i = 0; i < 10; i++) log.info(`entry-${i}`)
    const full = JSON.stringify(log.getLogs())
    store.quota = 'pn-logs'.length + Math.floor(full.length * 0.7) // room for half, not all
    log.flush()
    expect(stored().map((e: { message: string }) => e.message)).toEqual([5, 6, 7, 8, 9].map((i) => `entry-${i}`))
    expect(log.getLogs()).toHaveLength(5)

    store.quota = 0 // nothing fits any more
    log.info('x')
    log.flush()
    log.info('y')
    log.flush()
    const full_warning = '[LOGGER] 日志写入 localStorage 失败，后续日志仅保留在内存中'
    expect(out.warn.mock.calls.filter(([m]) => m === full_warning)).toHaveLength(1)
    expect(log.getLogs().map((e) => e.message).slice(-2)).toEqual(['x', 'y']) // still in memory
  })

  it('survives a context that cannot be serialised, in storage and in the export', () => {
    const log = ring()
    log.error('循环', { name: 'c', size: 10n }) // a BigInt has no JSON form
    expect(() => log.flush()).not.toThrow()
    expect(stored()[0].message).toBe('循环')
    expect(log.exportLogs()).toMatch(/^\[\S+Z\] \[ERROR\] 循环 \[context-unserializable\]$/)
  })

  it.each([
    ['an object that holds itself', () => {
      const c: Record<string, unknown> = { text: 'x'.repeat(5_000) }
      c.self = c
      return [c, { text: CLIPPED, self: '[cycle]' }]
    }],
    ['a list that holds itself', () => {
      const c: unknown[] = ['x'.repeat(5_000)]
      c.push(c)
      return [c, [CLIPPED, '[cycle]']]
    }],
    ['a child that refers to its parent', () => {
      const c: Record<string, unknown> = { text: 'x'.repeat(5_000) }
      c.child = { parent: c, note: 'y' }
      return [c, { text: CLIPPED, child: { parent: '[cycle]', note: 'y' } }]
    }],
  ])('a cycle in the context (%s) keeps its texts clipped and the entry serialises', (_name, make) => {
    const log = ring()
    const [context, expected] = make() as [unknown, unknown]
    log.error('循环', context)
    expect(log.getLogs()[0].context).toEqual(expected)
    log.flush()
    expect(stored()[0].context).toEqual(expected)
    expect(log.exportLogs()).toContain(`循环 ${JSON.stringify(expected)}`)
  })

  it('exports one line per entry in the fixed format', () => {
    vi.setSystemTime(Date.UTC(2025, 2, 1, 8, 0, 0, 123))
    store.setItem(
      'pn-logs',
      JSON.stringify([
        { timestamp: Date.UTC(2025, 0, 2, 3, 4, 5, 6), level: 'warn', message: '同步失败', context: { error: 'x' } },
        { timestamp: 'soon', level: 7, message: null },
        { timestamp: 1, level: 'info', message: 42 },
        'not an entry',
        null,
      ]),
    )
    const now = '2025-03-01T08:00:00.123Z'
    expect(ring().exportLogs().split('\n')).toEqual([
      '[2025-01-02T03:04:05.006Z] [WARN] 同步失败 {"error":"x"}',
      `[${now}] [INFO] `,
      '[1970-01-01T00:00:00.001Z] [INFO] 42',
      `[${now}] [ERROR] [corrupted log entry]`,
      `[${now}] [ERROR] [corrupted log entry]`,
    ])
  })

  it('cuts what would make one entry huge: a reply body in an error text, long lists, deep nesting', () => {
    const log = ring()
    const body = '服'.repeat(3_000_000) // a service's 5xx page that became the command's error text
    const deep: Record<string, unknown> = {}
    let level = deep
    for (let i = 0; i < 50; i++) level = (level.next = {}) as Record<string, unknown>
    const failure = new Error(`HTTP 500 Internal Server Error: ${body}`)
    log.error(`[CloudSync] 上传失败: ${body}`, { error: body, list: Array(5_000).fill(1), deep, failure })
    log.flush()

    const entry = stored()[0]
    expect(entry.message.length).toBeLessThan(MAX_LOG_TEXT_LENGTH + 40)
    expect(entry.message.startsWith('[CloudSync] 上传失败: 服服')).toBe(true)
    expect(entry.message).toMatch(/…\[\d+ characters cut\]$/)
    expect(entry.context.error.length).toBeLessThan(MAX_LOG_TEXT_LENGTH + 40)
    expect(entry.context.list).toHaveLength(101)
    expect(entry.context.failure.message.startsWith('HTTP 500 Internal Server Error: 服')).toBe(true)
    expect(JSON.stringify(entry.context.deep)).toContain('"[…]"')
    expect(store.getItem('pn-logs')!.length).toBeLessThan(20_000)
    expect(log.exportLogs().length).toBeLessThan(20_000)
    expect((out.error.mock.calls[0][0] as string).length).toBeLessThan(MAX_LOG_TEXT_LENGTH + 50)
    // A text that fits is kept whole; a character is never cut in half.
    log.info('x'.repeat(MAX_LOG_TEXT_LENGTH))
    log.info('x'.repeat(MAX_LOG_TEXT_LENGTH - 1) + '😀')
    const [whole, emoji] = log.getLogs().slice(-2)
    expect(whole.message).toBe('x'.repeat(MAX_LOG_TEXT_LENGTH))
    expect(emoji.message.startsWith('x'.repeat(MAX_LOG_TEXT_LENGTH - 1) + '…')).toBe(true)
  })

  it('hands out copies that cannot change the log', () => {
    const log = ring()
    log.info('a', { nested: { n: 1 } })
    const copy = log.getLogs()[0] as { context: { nested: { n: number } } }
    copy.context.nested.n = 99
    expect((log.getLogs()[0].context as { nested: { n: number } }).nested.n).toBe(1)
    log.warn('b')
    expect(log.getLogsByLevel('warn').map((e) => e.message)).toEqual(['b'])
  })

  it('writes at once when the page unloads, for the whole life of the page', () => {
    const log = ring()
    log.info('before reload')
    window.dispatchEvent(new Event('pagehide'))
    expect(stored()).toHaveLength(1)
    log.info('second')
    window.dispatchEvent(new Event('beforeunload'))
    expect(stored()).toHaveLength(2)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('destroy writes what is pending before it stops listening', () => {
    const log = ring()
    log.error('last words')
    log.destroy()
    expect(stored().map((e: { message: string }) => e.message)).toEqual(['last words'])
    log.info('after')
    window.dispatchEvent(new Event('pagehide'))
    expect(stored()).toHaveLength(1)
  })

  it('clear empties the log and schedules a write', () => {
    const log = ring()
    log.info('a')
    log.flush()
    log.clear()
    vi.advanceTimersByTime(2_000)
    expect(stored()).toEqual([])
  })
})
