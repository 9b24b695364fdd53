// The page's storage kept by the host: a `Storage` whose reads come from memory, filled once at start
// with the host's whole store, and whose writes go to the host in the order they are made. The host
// answers each write once it is on the disk, or with the reason it is not; the page never waits for
// that answer, and its data stays in memory either way.
//
// Host commands (the host's own, beside the program's commands):
//   storage_load {}                       -> { items: { key: text }, notices: StartNotice[] }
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

/** Reads the answer of storage_load; anything else is no storage at all (null). */
export function readStorageLoad(answer: unknown): StorageLoad | null {
  if (!answer || typeof answer !== 'object') return null
  const { items, notices } = answer as { items?: unknown; notices?: unknown }
  if (!items || typeof items !== 'object' || Array.isArray(items)) return null
  const kept: Record<string, string> = {}
  for (const [k, v] of Object.entries(items as Record<string, unknown>)) if (typeof v === 'string') kept[k] = v
  const list = Array.isArray(notices)
    ? notices.filter((n): n is StartNotice => !!n && typeof n === 'object' && typeof (n as StartNotice).kind === 'string')
    : []
  return { items: kept, notices: list }
}

export class HostStorage implements Storage {
  [name: string]: unknown
  private readonly items: Map<string, string>

  constructor(
    items: Record<string, string>,
    private readonly call: HostCall,
    private readonly report: (outcome: WriteOutcome) => void,
  ) {
    this.items = new Map(Object.entries(items))
  }

  get length(): number {
    return this.items.size
  }

  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null
  }

  getItem(key: string): string | null {
    return this.items.get(String(key)) ?? null
  }

  setItem(key: string, value: string): void {
    this.setItemStored(key, value).catch(() => {})
  }

  removeItem(key: string): void {
    const k = String(key)
    this.items.delete(k)
    this.send('storage_remove_item', { key: k }, k).catch(() => {})
  }

  clear(): void {
    for (const k of [...this.items.keys()]) this.removeItem(k)
  }

  /** Stores the text now (in memory) and resolves once the host has it on the disk; rejects with its reason. */
  setItemStored(key: string, value: string): Promise<void> {
    const k = String(key)
    const v = wellFormed(String(value))
    this.items.set(k, v)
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
