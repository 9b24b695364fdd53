// Local-storage helpers. None of them throws: storage may be full, disabled or missing.
// Booleans are stored as "1" and "0".
//
// Where the page's storage is: inside the program, the host keeps it (core/hostStorage.ts), loaded
// whole by `openPageStorage` before the application's modules load; elsewhere (a plain browser, the
// unit tests) it is the browser's local storage. Every read and write of the page goes through
// `pageStorage()` and the helpers below, never to `localStorage` directly.
import { invoke, isHostAvailable } from '../host'
import { HostStorage, readStorageLoad, type StartNotice, type WriteOutcome } from './hostStorage'

export type { StartNotice, WriteOutcome }

let hostStorage: HostStorage | null = null
let startNotices: StartNotice[] = []
const writeListeners = new Set<(outcome: WriteOutcome) => void>()

function reportWrite(outcome: WriteOutcome): void {
  for (const listener of [...writeListeners]) {
    try {
      listener(outcome)
    } catch {
      /* a listener's failure is its own */
    }
  }
}

/**
 * Inside the program: asks the host for the whole storage, once, and makes it the page's storage. A
 * store that cannot be had is an empty one that writes nothing over what may exist (the presets count
 * as seeded), and the user is told. Outside the program: nothing to do.
 */
export async function openPageStorage(): Promise<void> {
  if (!isHostAvailable()) return
  let loaded = null
  let failure = ''
  try {
    loaded = readStorageLoad(await invoke('storage_load'))
    if (!loaded) failure = 'no storage in the answer'
  } catch (e) {
    failure = typeof e === 'string' ? e : String(e)
  }
  if (!loaded) {
    loaded = { items: { 'pn-presets-seeded': '1' }, notices: [{ kind: 'unreadable', path: '', detail: failure }] }
  }
  setPageStorage(
    new HostStorage(loaded.items, (cmd, args) => invoke(cmd, args), reportWrite, loaded.records ?? []),
    loaded.notices,
  )
}

/** Makes `storage` the page's storage (null: the browser's again), with the notices of its start. */
export function setPageStorage(storage: HostStorage | null, notices: StartNotice[] = []): void {
  hostStorage = storage
  startNotices = notices
}

/**
 * The page keeps the key's value in another form from now on, made into its text by `text` when it is
 * read: inside the program its text is then not kept in memory a second time. The browser's own
 * storage keeps its copy either way.
 */
export function holdItemAs(key: string, text: () => string): void {
  hostStorage?.holdAs(key, text)
}

/**
 * `records` are exactly what the key's stored text stood for at start (parsed from it, unchanged): the
 * next `storeRecords` of the key then hands over only what changed. Nothing to do outside the program.
 */
export function adoptStoredRecords(key: string, records: readonly unknown[]): void {
  hostStorage?.adoptRecords(key, records)
}

/** Reports a write's outcome to the listeners (a storage of the host's made elsewhere, e.g. in tests). */
export { reportWrite }

/** What the host said about the start of its storage (shown to the user once). */
export function takeStartNotices(): StartNotice[] {
  const notices = startNotices
  startNotices = []
  return notices
}

/** Listens to the outcome of every write; returns the function that stops listening. */
export function onStorageWrite(listener: (outcome: WriteOutcome) => void): () => void {
  writeListeners.add(listener)
  return () => writeListeners.delete(listener)
}

/** The page's storage: the host's when the page runs inside the program, else the browser's (or none). */
export function pageStorage(): Storage | null {
  if (hostStorage) return hostStorage
  try {
    return typeof localStorage === 'undefined' ? null : localStorage
  } catch {
    return null // reading the property itself throws when storage is disabled
  }
}

/** The stored text, or null when absent or unreadable. */
export function safeGetItem(key: string): string | null {
  try {
    return pageStorage()?.getItem(key) ?? null
  } catch {
    return null
  }
}

/** A write to the browser's storage: done or refused at once. */
function writeNow(key: string, write: (s: Storage) => void): unknown {
  const s = pageStorage()
  try {
    if (!s) throw new Error('local storage is unavailable')
    write(s)
  } catch (e) {
    reportWrite({ key, ok: false, error: e instanceof Error ? e.message : String(e), settlesAll: false })
    return e
  }
  reportWrite({ key, ok: true, settlesAll: false })
  return null
}

/**
 * Stores the text and tells when it is stored: resolves once it is on the disk (the host's store) or in
 * the browser's storage; rejects with the reason when it is not. The text is in the page's storage at
 * once either way (what the page reads back), unless the browser's storage refused it.
 */
export function storeItem(key: string, value: string): Promise<void> {
  if (hostStorage) return hostStorage.setItemStored(key, value)
  const refused = writeNow(key, (s) => s.setItem(key, value))
  return refused === null ? Promise.resolve() : Promise.reject(refused)
}

/**
 * Stores a list of records (the library) as the key's text, JSON.stringify of the list, and tells when
 * it is stored, as `storeItem` does. Inside the program only the records that changed since the last
 * time cross to the host, the `named` ones (changed or added by the caller) first; the key reads back
 * as JSON.stringify of the list.
 */
export function storeRecords(key: string, records: readonly unknown[], named?: readonly unknown[]): Promise<void> {
  if (hostStorage) return hostStorage.setRecordsStored(key, records, named)
  let text: string
  try {
    text = JSON.stringify(records)
  } catch (e) {
    return Promise.reject(e)
  }
  return storeItem(key, text)
}

/**
 * Stores the text; false when storage refuses (full, disabled). The host's store takes every text at
 * once and reports a failed write later (`onStorageWrite`).
 */
export function safeSetItem(key: string, value: string): boolean {
  if (hostStorage) {
    hostStorage.setItem(key, value)
    return true
  }
  return writeNow(key, (s) => s.setItem(key, value)) === null
}

/** Stores the value's JSON text; false when it cannot be serialised or storage refuses. */
export function saveJsonSetting(key: string, value: unknown): boolean {
  let text: string | undefined
  try {
    text = JSON.stringify(value)
  } catch {
    return false
  }
  if (text === undefined) return false
  return safeSetItem(key, text)
}

/** Stores "1" or "0"; the outcome is not reported. */
export function saveBoolSetting(key: string, flag: boolean): void {
  safeSetItem(key, flag ? '1' : '0')
}

/** The default when the key is absent, otherwise whether it holds exactly "1". */
export function loadBoolSetting(key: string, defaultValue = false): boolean {
  const v = safeGetItem(key)
  return v === null ? defaultValue : v === '1'
}

/** Removes the key; any failure is ignored. */
export function safeRemoveItem(key: string): void {
  if (hostStorage) {
    hostStorage.removeItem(key)
    return
  }
  writeNow(key, (s) => s.removeItem(key))
}

/** Every key held, in the storage's order; empty when storage is missing or cannot be read. */
export function storageKeys(): string[] {
  const s = pageStorage()
  if (!s) return []
  try {
    const keys: string[] = []
    for (let i = 0; i < s.length; i++) {
      const key = s.key(i)
      if (key !== null) keys.push(key)
    }
    return keys
  } catch {
    return []
  }
}
