// The page's storage kept by the host: a `Storage` whose reads come from memory, filled once at start
// with the host's whole store, and whose writes go to the host in the order they are made. The host
// answers each write once it is on the disk, or with the reason it is not; the page never waits for
// that answer, and its data stays in memory either way.
//
// Host commands (the host's own, beside the program's commands):
//   storage_load {}                       -> every key and text, and the notices of the start, as one
//                                            text (see encodeStorageLoad)
//   storage_set_item { key, value }       -> null once stored
//   storage_remove_item { key }           -> null once removed

/** What the host tells the user about the start of its storage. */
export interface StartNotice {
  /** damaged: the file was set aside; unreadable: a file could not be read; folder: the data folder is not usable */
  kind: 'damaged' | 'unreadable' | 'folder' | string
  path: string
  recovered?: number
  detail?: string
  /** folder only: "foreign" (not the user's) or "readonly" */
  reason?: string
}

export interface StorageLoad {
  items: Record<string, string>
  notices: StartNotice[]
}

/** The outcome of one write. `settlesAll`: every write before it is stored too. */
export interface WriteOutcome {
  key: string
  ok: boolean
  error?: string
  settlesAll: boolean
}

export type HostCall = (command: string, args: Record<string, unknown>) => Promise<unknown>

/** A text as the host can store it: a lone surrogate (half of a character, no character itself) becomes U+FFFD. */
export function wellFormed(text: string): string {
  const s = text as string & { isWellFormed?: () => boolean; toWellFormed?: () => string }
  if (typeof s.isWellFormed === 'function' && typeof s.toWellFormed === 'function') {
    return s.isWellFormed() ? text : s.toWellFormed()
  }
  return text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD')
}

function errorText(e: unknown): string {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  return String(e)
}

/**
 * The answer of storage_load: one text, a header line {"notices":[...],"lengths":[...]} and then every
 * key and its text one after the other, cut by the lengths. A large library so crosses as it is stored,
 * never escaped into JSON and parsed out again.
 */
export function encodeStorageLoad(load: StorageLoad): string {
  const texts = Object.entries(load.items).flat()
  return `${JSON.stringify({ notices: load.notices, lengths: texts.map((t) => t.length) })}\n${texts.join('')}`
}

/** Reads the answer of storage_load (see `encodeStorageLoad`); anything else is no storage at all (null). */
export function readStorageLoad(text: unknown): StorageLoad | null {
  if (typeof text !== 'string') return null
  const newline = text.indexOf('\n')
  if (newline < 0) return null
  let header: { notices?: unknown; lengths?: unknown }
  try {
    header = JSON.parse(text.slice(0, newline))
  } catch {
    return null
  }
  const lengths = header?.lengths
  if (!Array.isArray(lengths) || lengths.length % 2 !== 0) return null
  if (!lengths.every((n) => Number.isSafeInteger(n) && n >= 0)) return null
  const items: Record<string, string> = {}
  let at = newline + 1
  for (let i = 0; i < lengths.length; i += 2) {
    const key = text.slice(at, (at += lengths[i]))
    items[key] = text.slice(at, (at += lengths[i + 1]))
  }
  if (at !== text.length) return null
  const notices = Array.isArray(header.notices)
    ? header.notices.filter((n): n is StartNotice => !!n && typeof n === 'object' && typeof (n as StartNotice).kind === 'string')
    : []
  return { items, notices }
}

/** Texts up to this length are copied out of the start's one text (see `unshared`). */
const COPIED_AT_START = 1 << 20

/**
 * A copy of the text that shares no memory with what it was cut from: a slice of a long text may keep
 * the whole text alive (the engines share the characters), and the start's one text holds the library.
 * Joining forces a new buffer; the slice of it shares only that buffer.
 */
function unshared(text: string): string {
  return (' ' + text).slice(1)
}

export class HostStorage implements Storage {
  [name: string]: unknown
  private readonly items: Map<string, string>
  /** Keys whose value the page keeps in another form, and how it is written as text. */
  private readonly held = new Map<string, () => string>()

  constructor(
    items: Record<string, string>,
    private readonly call: HostCall,
    private readonly report: (outcome: WriteOutcome) => void,
  ) {
    this.items = new Map(Object.entries(items).map(([k, v]) => [k, v.length <= COPIED_AT_START ? unshared(v) : v]))
  }

  private keys(): string[] {
    return [...new Set([...this.items.keys(), ...this.held.keys()])]
  }

  get length(): number {
    return this.keys().length
  }

  key(index: number): string | null {
    return this.keys()[index] ?? null
  }

  getItem(key: string): string | null {
    const k = String(key)
    const text = this.held.get(k)
    return text ? text() : (this.items.get(k) ?? null)
  }

  setItem(key: string, value: string): void {
    this.setItemStored(key, value).catch(() => {})
  }

  removeItem(key: string): void {
    const k = String(key)
    this.items.delete(k)
    this.held.delete(k)
    this.send('storage_remove_item', { key: k }, k).catch(() => {})
  }

  clear(): void {
    for (const k of this.keys()) this.removeItem(k)
  }

  /**
   * The page keeps this key's value in another form from now on (the library, as its records): its text
   * is no longer kept here but made from that form when it is read. Its writes go to the host as before.
   */
  holdAs(key: string, text: () => string): void {
    this.held.set(key, text)
    this.items.delete(key)
  }

  /** Stores the text now (in memory) and resolves once the host has it on the disk; rejects with its reason. */
  setItemStored(key: string, value: string): Promise<void> {
    const k = String(key)
    const v = wellFormed(String(value))
    if (!this.held.has(k)) this.items.set(k, v)
    return this.send('storage_set_item', { key: k, value: v }, k)
  }

  private send(command: string, args: Record<string, unknown>, key: string): Promise<void> {
    // Called at once: the host receives the writes in the order they were made.
    return this.call(command, args).then(
      () => this.report({ key, ok: true, settlesAll: true }),
      (e) => {
        const error = errorText(e)
        this.report({ key, ok: false, error, settlesAll: false })
        throw error
      },
    )
  }
}
