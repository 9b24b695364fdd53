// The page's own log: every entry goes to the console, the latest entries are kept in local storage
// (batched writes) so that the user can export them from the settings dialog.
import { MAX_LOG_ENTRIES, STORAGE_KEYS } from './constants'
import { safeGetItem, safeSetItem } from './storage'

export type LogLevel = 'debug' | 'info' | 'warn' | 'error'

export interface LogEntry {
  timestamp: number
  level: LogLevel
  message: string
  context?: unknown
}

const LEVEL_ORDER: Record<LogLevel, number> = { debug: 0, info: 1, warn: 2, error: 3 }

/** Writes are batched: one write this long after the first entry of a batch. */
export const LOG_WRITE_DELAY_MS = 2_000

/**
 * The longest text an entry keeps, its message and each text in its context: enough to say what went wrong,
 * while a reply body or a file that ended up in an error text is cut here, so that 500 entries stay well
 * inside local storage and memory.
 */
export const MAX_LOG_TEXT_LENGTH = 2_000
/** A context is kept this many levels deep, and each of its lists and objects with this many items. */
const MAX_CONTEXT_DEPTH = 6
const MAX_CONTEXT_ITEMS = 100

function clipText(text: string): string {
  if (text.length <= MAX_LOG_TEXT_LENGTH) return text
  let end = MAX_LOG_TEXT_LENGTH
  const last = text.charCodeAt(end - 1)
  if (last >= 0xd800 && last <= 0xdbff) end -= 1 // never half a character
  return `${text.slice(0, end)}…[${text.length - end} characters cut]`
}

/**
 * A copy of the context within the limits above: texts clipped, deep levels and long lists cut, an Error
 * kept as its name, message and stack. A reference back into the context (a cycle) becomes the text
 * '[cycle]', so the copy holds nothing unclipped and serialises. Values of other kinds are kept as they are.
 */
function clipContext(value: unknown, depth = 0, path: object[] = []): unknown {
  if (typeof value === 'string') return clipText(value)
  if (value === null || typeof value !== 'object') return value
  if (path.includes(value)) return '[cycle]'
  if (value instanceof Error) {
    return { name: value.name, message: clipText(value.message), stack: clipText(value.stack ?? '') }
  }
  const proto = Object.getPrototypeOf(value)
  if (!Array.isArray(value) && proto !== Object.prototype && proto !== null) return value
  if (depth >= MAX_CONTEXT_DEPTH) return '[…]'
  const inner = [...path, value]
  if (Array.isArray(value)) {
    const items = value.slice(0, MAX_CONTEXT_ITEMS).map((v) => clipContext(v, depth + 1, inner))
    if (value.length > MAX_CONTEXT_ITEMS) items.push(`…[${value.length - MAX_CONTEXT_ITEMS} items cut]`)
    return items
  }
  const keys = Object.keys(value)
  const out: Record<string, unknown> = {}
  for (const key of keys.slice(0, MAX_CONTEXT_ITEMS)) {
    out[key] = clipContext((value as Record<string, unknown>)[key], depth + 1, inner)
  }
  if (keys.length > MAX_CONTEXT_ITEMS) out['…'] = `[${keys.length - MAX_CONTEXT_ITEMS} keys cut]`
  return out
}

function deepCopy<T>(value: T): T {
  if (value === null || typeof value !== 'object') return value
  try {
    if (typeof structuredClone === 'function') return structuredClone(value)
  } catch {
    /* fall through */
  }
  try {
    return JSON.parse(JSON.stringify(value)) as T
  } catch {
    /* fall through */
  }
  return (Array.isArray(value) ? [...value] : { ...value }) as T
}

/** JSON of the entries; an entry whose context cannot be serialised is stored without it. */
function serialiseEntries(entries: unknown[]): string {
  try {
    return JSON.stringify(entries)
  } catch {
    return JSON.stringify(
      entries.map((e) => {
        try {
          JSON.stringify(e)
          return e
        } catch {
          const { context: _dropped, ...rest } = e as Record<string, unknown>
          return { ...rest, context: '[context-unserializable]' }
        }
      }),
    )
  }
}

function formatEntry(entry: unknown, exportTime: string): string {
  try {
    if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) throw new Error('not an entry')
    const e = entry as Record<string, unknown>
    const ts = e.timestamp
    const time = typeof ts === 'number' && Number.isFinite(ts) ? new Date(ts).toISOString() : exportTime
    const level = typeof e.level === 'string' ? e.level.toUpperCase() : 'INFO'
    const message = typeof e.message === 'string' ? e.message : e.message == null ? '' : String(e.message)
    let line = `[${time}] [${level}] ${message}`
    if (e.context !== undefined) {
      let json: string | undefined
      try {
        json = JSON.stringify(e.context)
      } catch {
        json = undefined
      }
      line += json === undefined ? ' [context-unserializable]' : ` ${json}`
    }
    return line
  } catch {
    return `[${exportTime}] [ERROR] [corrupted log entry]`
  }
}

export class LogRing {
  private entries: unknown[] = []
  private minLevel: LogLevel = 'info'
  private writeTimer: ReturnType<typeof setTimeout> | null = null
  private storageFullWarned = false
  private listenersRegistered = false
  private readonly onExit = () => this.flush()

  constructor(
    private readonly storageKey: string = STORAGE_KEYS.logs,
    private readonly maxEntries: number = MAX_LOG_ENTRIES,
  ) {
    this.entries = this.load()
    if (typeof window !== 'undefined' && !this.listenersRegistered) {
      window.addEventListener('beforeunload', this.onExit)
      window.addEventListener('pagehide', this.onExit)
      this.listenersRegistered = true
    }
  }

  debug(message: string, context?: unknown): void {
    this.log('debug', message, context)
  }
  info(message: string, context?: unknown): void {
    this.log('info', message, context)
  }
  warn(message: string, context?: unknown): void {
    this.log('warn', message, context)
  }
  error(message: string, context?: unknown): void {
    this.log('error', message, context)
  }

  setLevel(level: LogLevel): void {
    this.minLevel = level
  }

  getLogs(): LogEntry[] {
    return this.entries.map((e) => {
      if (e === null || typeof e !== 'object') return e as LogEntry
      const copy = { ...(e as LogEntry) }
      if ('context' in copy) copy.context = deepCopy(copy.context)
      return copy
    })
  }

  getLogsByLevel(level: LogLevel): LogEntry[] {
    return this.getLogs().filter((e) => e !== null && typeof e === 'object' && e.level === level)
  }

  clear(): void {
    this.entries = []
    this.scheduleWrite()
  }

  /** The whole log as text, one line per entry. */
  exportLogs(): string {
    const exportTime = new Date().toISOString()
    return this.entries.map((e) => formatEntry(e, exportTime)).join('\n')
  }

  /** Writes now (cancelling a pending batched write). */
  flush(): void {
    if (this.writeTimer !== null) {
      clearTimeout(this.writeTimer)
      this.writeTimer = null
    }
    if (safeSetItem(this.storageKey, serialiseEntries(this.entries))) return
    // Storage refused: keep the newer half and try once more.
    const half = this.entries.slice(-Math.max(1, Math.floor(this.entries.length / 2)))
    if (safeSetItem(this.storageKey, serialiseEntries(half))) {
      this.entries = half
      return
    }
    if (!this.storageFullWarned) {
      this.storageFullWarned = true
      console.warn('[LOGGER] 日志写入 localStorage 失败，后续日志仅保留在内存中')
    }
  }

  /**
   * Stops the ring for good: writes what is pending, then removes the exit listeners. The application's
   * tear-down does not call this (it calls `flush`), so entries logged while the page lives on are still
   * written when it unloads.
   */
  destroy(): void {
    if (this.writeTimer !== null) this.flush()
    if (this.listenersRegistered && typeof window !== 'undefined') {
      window.removeEventListener('beforeunload', this.onExit)
      window.removeEventListener('pagehide', this.onExit)
      this.listenersRegistered = false
    }
  }

  private log(level: LogLevel, message: string, context?: unknown): void {
    if (LEVEL_ORDER[level] < LEVEL_ORDER[this.minLevel]) return
    const entry: LogEntry = { timestamp: Date.now(), level, message: clipText(String(message)) }
    if (context !== undefined) entry.context = clipContext(context)
    this.entries.push(entry)
    if (this.entries.length > this.maxEntries) this.entries = this.entries.slice(-this.maxEntries)
    const print = console[level] ?? console.log
    print.call(console, `[${level.toUpperCase()}] ${entry.message}`, entry.context ?? '')
    this.scheduleWrite()
  }

  private scheduleWrite(): void {
    if (this.writeTimer !== null) return
    this.writeTimer = setTimeout(() => {
      this.writeTimer = null
      this.flush()
    }, LOG_WRITE_DELAY_MS)
  }

  private load(): unknown[] {
    const raw = safeGetItem(this.storageKey)
    if (!raw) return []
    let parsed: unknown
    try {
      parsed = JSON.parse(raw)
    } catch {
      return []
    }
    if (!Array.isArray(parsed)) {
      console.warn(`[LOGGER] ${this.storageKey} 数据格式异常（期望数组），已回退为空日志`)
      return []
    }
    return parsed
  }
}

/** The page's one log ring, shared by every module. */
export const logger = new LogRing()
