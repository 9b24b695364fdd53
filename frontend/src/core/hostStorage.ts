// The page's storage kept by the host: a `Storage` whose reads come from memory, filled once at start
// with the host's whole store, and whose writes go to the host in the order they are made. The host
// answers each write once it is on the disk, or with the reason it is not; the page never waits for
// that answer, and its data stays in memory either way.
//
// The library is handed over record by record (`setRecordsStored`): the host keeps it as one row per
// template, and a save sends only the records whose text changed since the page last handed them over,
// the ids removed, and where the records that are new or moved now stand (each after the record it
// follows; the whole order only when many moved): a template added, counted or dragged in a library of
// 50,000 crosses as its own record. Every text the page stores comes back exactly, halves
// of characters alone included (UTF-8 cannot hold them: they cross as U+FFFD and their places).
//
// Host commands (the host's own, beside the program's commands):
//   storage_load {}                       -> every key and text, and the notices of the start, as one
//                                            text (see encodeStorageLoad)
//   storage_write { text, part, parts,    -> null once stored: one write (see encodeSet, encodeRemove,
//                   write }                  encodeRecords), in pieces of at most MESSAGE_TEXT_UNITS,
//                                            each naming its write (a number of its own per write)
//                                            and sent once the one before is answered
//   storage_set_item, storage_remove_item    the plain forms of a write, not used here

/** Most UTF-16 units of text in one page message: a larger write crosses in pieces the host puts together. */
export const MESSAGE_TEXT_UNITS = 1 << 20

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
  /** Keys the host keeps as one row per record: their texts are exactly JSON.stringify of their records. */
  records?: string[]
}

/** The outcome of one write. `settlesAll`: every write before it is stored too. */
export interface WriteOutcome {
  key: string
  ok: boolean
  error?: string
  settlesAll: boolean
}

export type HostCall = (command: string, args: Record<string, unknown>) => Promise<unknown>

/** The text with every lone surrogate (half of a character, no character itself) as U+FFFD. */
export function wellFormed(text: string): string {
  const s = text as string & { isWellFormed?: () => boolean; toWellFormed?: () => string }
  if (typeof s.isWellFormed === 'function' && typeof s.toWellFormed === 'function') {
    return s.isWellFormed() ? text : s.toWellFormed()
  }
  return text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD')
}

/** [offset, code unit] of each half of a character alone in a text, in UTF-16 units. */
export type LoneUnits = [number, number][]

/** The text as it crosses to the host (each half of a character alone as U+FFFD) and where those were. */
export function withoutLoneHalves(text: string): { text: string; lone: LoneUnits } {
  const lone: LoneUnits = []
  const s = text as string & { isWellFormed?: () => boolean }
  if (typeof s.isWellFormed === 'function' && s.isWellFormed()) return { text, lone }
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    if (c < 0xd800 || c > 0xdfff) continue
    const next = text.charCodeAt(i + 1)
    if (c <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
      i++
      continue
    }
    lone.push([i, c])
  }
  return { text: lone.length ? wellFormed(text) : text, lone }
}

/** The text with the halves of characters put back where they stood (each in place of a U+FFFD). */
export function withLoneHalves(text: string, lone: readonly (readonly [number, number])[]): string {
  if (!lone.length) return text
  const parts: string[] = []
  let at = 0
  for (const [offset, unit] of [...lone].sort((a, b) => a[0] - b[0])) {
    if (offset < at || text.charCodeAt(offset) !== 0xfffd) continue
    parts.push(text.slice(at, offset), String.fromCharCode(unit))
    at = offset + 1
  }
  parts.push(text.slice(at))
  return parts.join('')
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
  const entries = Object.entries(load.items)
  const lone: [number, number, number][] = []
  const texts = entries.flatMap(([key, value], entry) => {
    const crossing = withoutLoneHalves(value)
    for (const [offset, unit] of crossing.lone) lone.push([entry, offset, unit])
    return [wellFormed(key), crossing.text]
  })
  const header: Record<string, unknown> = { notices: load.notices, lengths: texts.map((t) => t.length) }
  if (lone.length) header.lone = lone
  const records = entries.flatMap(([key], entry) => (load.records?.includes(key) ? [entry] : []))
  if (records.length) header.records = records
  return `${JSON.stringify(header)}\n${texts.join('')}`
}

/** Reads the answer of storage_load (see `encodeStorageLoad`); anything else is no storage at all (null). */
export function readStorageLoad(text: unknown): StorageLoad | null {
  if (typeof text !== 'string') return null
  const newline = text.indexOf('\n')
  if (newline < 0) return null
  let header: { notices?: unknown; lengths?: unknown; lone?: unknown; records?: unknown }
  try {
    header = JSON.parse(text.slice(0, newline))
  } catch {
    return null
  }
  const lengths = header?.lengths
  if (!Array.isArray(lengths) || lengths.length % 2 !== 0) return null
  if (!lengths.every((n) => Number.isSafeInteger(n) && n >= 0)) return null
  const entries: [string, string][] = []
  let at = newline + 1
  for (let i = 0; i < lengths.length; i += 2) {
    const key = text.slice(at, (at += lengths[i]))
    entries.push([key, text.slice(at, (at += lengths[i + 1]))])
  }
  if (at !== text.length) return null
  // The halves of characters alone, put back into the texts they belong to.
  const lone = new Map<number, [number, number][]>()
  for (const l of Array.isArray(header.lone) ? header.lone : []) {
    if (!Array.isArray(l) || l.length !== 3 || !l.every((n) => Number.isSafeInteger(n) && n >= 0)) continue
    const [entry, offset, unit] = l as number[]
    if (entry >= entries.length || unit < 0xd800 || unit > 0xdfff) continue
    const units = lone.get(entry)
    if (units) units.push([offset, unit])
    else lone.set(entry, [[offset, unit]])
  }
  for (const [entry, units] of lone) entries[entry][1] = withLoneHalves(entries[entry][1], units)
  const items: Record<string, string> = Object.fromEntries(entries)
  const records = (Array.isArray(header.records) ? header.records : [])
    .filter((i): i is number => Number.isSafeInteger(i) && i >= 0 && i < entries.length)
    .map((i) => entries[i][0])
  const notices = Array.isArray(header.notices)
    ? header.notices.filter((n): n is StartNotice => !!n && typeof n === 'object' && typeof (n as StartNotice).kind === 'string')
    : []
  return { items, notices, records }
}

/** The number of the last write sent in pieces: each piece names its write, which it alone continues. */
let lastWriteInPieces = 0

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

/** A write as one text (the host's page_write.h): a key's text. */
export function encodeSet(key: string, value: string): string {
  const { text, lone } = withoutLoneHalves(value)
  const header: Record<string, unknown> = { op: 'set', key: wellFormed(key) }
  if (lone.length) header.lone = lone
  return `${JSON.stringify(header)}\n${text}`
}

/** A write as one text: the key removed. */
export function encodeRemove(key: string): string {
  return `${JSON.stringify({ op: 'remove', key: wellFormed(key) })}\n`
}

/**
 * A change of a record key's rows: the records whose text changed or that are new ([id, text]; ids as
 * JSON.stringify writes them), the ids removed, the new order when it must be said (null: the rows keep
 * theirs and new ones go at the end), or instead the places of the few rows that are new or moved
 * ([id, the id of the row it now follows, or '' for the front], made one after the other). `replace`:
 * the rows are exactly `put`, whatever the host held. Neither an id nor a record's text holds a line
 * break (JSON.stringify escapes them).
 */
export interface RecordsChange {
  replace: boolean
  put: [string, string][]
  remove: string[]
  order: string[] | null
  place?: [string, string][]
}

export function encodeRecords(key: string, change: RecordsChange): string {
  const header: Record<string, unknown> = {
    op: 'records',
    key: wellFormed(key),
    replace: change.replace,
    put: change.put.length,
    remove: change.remove.length,
    order: change.order ? change.order.length : -1,
  }
  const place = change.place ?? []
  if (place.length) header.place = place.length
  const lines: string[] = [JSON.stringify(header)]
  for (const [id, text] of change.put) lines.push(id, text)
  lines.push(...change.remove)
  if (change.order) lines.push(...change.order)
  for (const [id, after] of place) lines.push(id, after)
  return `${lines.join('\n')}\n`
}

/** The pieces a text crosses in: at most `max` units each, never cutting a character in two. */
export function cutPieces(text: string, max = MESSAGE_TEXT_UNITS): string[] {
  if (text.length <= max) return [text]
  const pieces: string[] = []
  for (let at = 0; at < text.length; ) {
    let end = Math.min(at + max, text.length)
    const last = text.charCodeAt(end - 1)
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end--
    pieces.push(text.slice(at, end))
    at = end
  }
  return pieces
}

// --- the library, record by record ------------------------------------------------------------------

type Id = number | string
type Rec = Record<string, unknown>

/**
 * What the host holds of a record key, record by record, in order: each id and its JSON text, and each
 * record as it was handed over: a shallow copy with its number of fields, or (when a field holds an
 * object, which may change inside without the record changing) its text, with -1 fields.
 */
interface HeldRecords {
  ids: Id[]
  /** The same ids, to be asked whether one is held. */
  idSet: Set<Id>
  idTexts: string[]
  copies: (Rec | string)[]
  fields: number[]
}

const isPlainValue = (v: unknown) => v === null || (typeof v !== 'object' && typeof v !== 'function')

/** The record as handed over now: [a copy or its text, its number of fields or -1]. */
function snapshot(record: Rec): [Rec | string, number] {
  const copy = { ...record }
  let fields = 0
  for (const key in copy) {
    if (!isPlainValue(copy[key])) return [JSON.stringify(record), -1]
    fields++
  }
  return [copy, fields]
}

/**
 * Whether the record's text is still the one handed over: as many fields, each with the same value. (A
 * field taken away and put back with the same value moves to the end of the text: the same record all
 * the same, and not handed over again for that.)
 */
function unchanged(record: Rec, copy: Rec | string, fields: number): boolean {
  if (typeof copy === 'string') return JSON.stringify(record) === copy
  let n = 0
  for (const key in record) {
    if (!Object.is(record[key], copy[key])) return false
    n++
  }
  return n === fields
}

/** An id as JSON.stringify writes it (String gives the same text for a finite number, faster). */
const idText = (id: Id) => (typeof id === 'number' ? String(id) : JSON.stringify(id))

/** The record's own id: a finite number or a text; undefined when it is no record with one. */
function ownId(r: unknown): Id | undefined {
  if (r === null || typeof r !== 'object' || Array.isArray(r)) return undefined
  const id = (r as { id?: unknown }).id
  return (typeof id === 'number' && Number.isFinite(id)) || typeof id === 'string' ? id : undefined
}

/** The records' ids when each is an object with an id of its own (`ownId`), each once; else null. */
function recordIds(records: readonly unknown[]): { ids: Id[]; idSet: Set<Id> } | null {
  const ids: Id[] = new Array(records.length)
  const idSet = new Set<Id>()
  for (let i = 0; i < records.length; i++) {
    const id = ownId(records[i])
    if (id === undefined || idSet.has(id)) return null
    idSet.add(id)
    ids[i] = id
  }
  return { ids, idSet }
}

/** What the host holds once it has every record as it is now. */
function heldNow(list: readonly Rec[], { ids, idSet }: { ids: Id[]; idSet: Set<Id> }): HeldRecords {
  const n = list.length
  const held: HeldRecords = { ids, idSet, idTexts: ids.map(idText), copies: new Array(n), fields: new Array(n) }
  for (let i = 0; i < n; i++) [held.copies[i], held.fields[i]] = snapshot(list[i])
  return held
}

/**
 * Rows new or moved in one save that cross with their places, one by one; when more moved, the whole
 * order crosses (the host then places every row at once).
 */
const PLACED_AT_MOST = 64

/**
 * Which places in `at` keep their rows where they are: the longest run of them that increases (the old
 * places of the rows kept, in their new order). The others moved.
 */
function longestIncreasing(at: readonly number[]): boolean[] {
  const tails: number[] = [] // tails[k]: the last of the best run of length k + 1 found so far
  const before: number[] = new Array(at.length).fill(-1)
  for (let i = 0; i < at.length; i++) {
    let lo = 0
    let hi = tails.length
    while (lo < hi) {
      const mid = (lo + hi) >> 1
      if (at[tails[mid]] < at[i]) lo = mid + 1
      else hi = mid
    }
    if (lo > 0) before[i] = tails[lo - 1]
    tails[lo] = i
  }
  const kept: boolean[] = new Array(at.length).fill(false)
  for (let i = tails.length ? tails[tails.length - 1] : -1; i >= 0; i = before[i]) kept[i] = true
  return kept
}

type Step = { change: RecordsChange; after: HeldRecords }

/** Longest part put into a list in place (as arguments: their number is limited). */
const SPREAD_AT_MOST = 1024

/** `list` with its part from `from` to `to` replaced by `part`: in place when the part is short. */
function spliced<T>(list: T[], from: number, to: number, part: T[]): T[] {
  if (part.length > SPREAD_AT_MOST) return list.slice(0, from).concat(part, list.slice(to))
  if (to > from || part.length) list.splice(from, to - from, ...part)
  return list
}

/**
 * What must cross for the host to hold `list` (not empty) when it holds `held`. The ids both share at
 * their start and at their end are passed over; in the part between them, the records that are new or
 * moved cross with their places (a record added, duplicated or moved is one row and its place, whatever
 * the library's size), or with the whole order when many moved. Every record's fields are compared with
 * what the host holds of it, without writing it as text. null when nothing changed; 'whole' when the
 * records cannot be kept as rows. JSON.stringify may throw: then nothing is changed.
 */
function changeAgainst(held: HeldRecords, list: readonly Rec[]): Step | null | 'whole' {
  const n = list.length
  const m = held.ids.length
  let head = 0
  while (head < n && head < m && Object.is(ownId(list[head]), held.ids[head])) head++
  let tail = 0
  while (tail < n - head && tail < m - head && Object.is(ownId(list[n - 1 - tail]), held.ids[m - 1 - tail])) tail++
  const oldEnd = m - tail
  const newEnd = n - tail
  // The part as held: each id and its place.
  const was = new Map<Id, number>()
  for (let i = head; i < oldEnd; i++) was.set(held.ids[i], i)
  // The part now: records with ids of their own, each once and none held outside the part.
  const ids: Id[] = []
  const seen = new Set<Id>()
  for (let i = head; i < newEnd; i++) {
    const id = ownId(list[i])
    if (id === undefined || seen.has(id) || (held.idSet.has(id) && !was.has(id))) return 'whole'
    seen.add(id)
    ids.push(id)
  }
  const texts = ids.map((id) => {
    const at = was.get(id)
    return at === undefined ? idText(id) : held.idTexts[at]
  })
  // Rows kept in the part stay where they are when they are in order; the others moved.
  const keptAt: number[] = []
  const keptIn: number[] = []
  ids.forEach((id, k) => {
    const at = was.get(id)
    if (at !== undefined) keptAt.push(at), keptIn.push(k)
  })
  const moved = new Set<number>()
  longestIncreasing(keptAt).forEach((stays, j) => stays || moved.add(keptIn[j]))
  // New records at the very end need no place: the host adds new rows there, in the order they cross.
  let placedUpTo = ids.length
  if (tail === 0) while (placedUpTo > 0 && !was.has(ids[placedUpTo - 1])) placedUpTo--
  let place: [string, string][] = []
  for (let k = 0; k < placedUpTo; k++) {
    if (was.has(ids[k]) && !moved.has(k)) continue
    place.push([texts[k], k > 0 ? texts[k - 1] : head > 0 ? held.idTexts[head - 1] : ''])
  }
  // Every record's fields, each against what the host holds of it (a new one crosses whole).
  const heldAt = (i: number) => (i < head ? i : i >= newEnd ? i - n + m : was.get(ids[i - head]))
  const changed: number[] = []
  for (let i = 0; i < n; i++) {
    const at = heldAt(i)
    if (at === undefined || !unchanged(list[i], held.copies[at], held.fields[at])) changed.push(i)
  }
  const textAt = (i: number) => (i < head ? held.idTexts[i] : i >= newEnd ? held.idTexts[i - n + m] : texts[i - head])
  const put = changed.map((i): [string, string] => [textAt(i), JSON.stringify(list[i])])
  const remove: string[] = []
  for (let i = head; i < oldEnd; i++) if (!seen.has(held.ids[i])) remove.push(held.idTexts[i])
  if (!put.length && !remove.length && !place.length) return null
  // What the host holds from now on.
  for (let i = head; i < oldEnd; i++) if (!seen.has(held.ids[i])) held.idSet.delete(held.ids[i])
  for (const id of ids) held.idSet.add(id)
  const copies = ids.map((id) => held.copies[was.get(id) ?? 0])
  const fields = ids.map((id) => held.fields[was.get(id) ?? 0])
  const after: HeldRecords = {
    ids: spliced(held.ids, head, oldEnd, ids),
    idSet: held.idSet,
    idTexts: spliced(held.idTexts, head, oldEnd, texts),
    copies: spliced(held.copies, head, oldEnd, copies),
    fields: spliced(held.fields, head, oldEnd, fields),
  }
  for (const i of changed) [after.copies[i], after.fields[i]] = snapshot(list[i])
  let order: string[] | null = null
  if (place.length > PLACED_AT_MOST) [order, place] = [after.idTexts, []]
  return { change: { replace: false, put, remove, order, place }, after }
}

/**
 * What must cross when only the `named` records changed since the last save, each in its place or new
 * in the list between records the host holds side by side: found without looking at the other records
 * (a new record's place by identity, which the engine scans natively). undefined when the list does not
 * fit that (another record came or went) or nothing named changed. JSON.stringify may throw: then
 * nothing is changed.
 */
function namedChange(held: HeldRecords, list: readonly Rec[], named: readonly unknown[]): Step | undefined {
  const added: number[] = [] // places of new records in the list
  const inPlace: number[] = [] // places of records the host holds
  const newIds = new Set<Id>()
  for (const r of new Set(named)) {
    const id = ownId(r)
    const at = list.indexOf(r as Rec)
    if (id === undefined || at < 0) return undefined
    if (held.idSet.has(id)) inPlace.push(at)
    else if (newIds.has(id)) return undefined
    else newIds.add(id), added.push(at)
  }
  if (list.length !== held.ids.length + added.length) return undefined
  added.sort((a, b) => a - b)
  const isNew = new Set(added)
  const idAt = (i: number) => ownId(list[i])
  // Each new record between records the host holds side by side (or at an end), each other one in the
  // place the host holds it at, after the new ones before it.
  for (let k = 0; k < added.length; k++) {
    const p = added[k]
    if (p > 0 && !isNew.has(p - 1) && !Object.is(idAt(p - 1), held.ids[p - k - 1])) return undefined
    if (p + 1 < list.length && !isNew.has(p + 1) && !Object.is(idAt(p + 1), held.ids[p - k])) return undefined
  }
  const newBefore = (at: number) => added.filter((p) => p < at).length
  for (const at of inPlace) if (!Object.is(idAt(at), held.ids[at - newBefore(at)])) return undefined
  const changed = [...added, ...inPlace.filter((at) => {
    const was = at - newBefore(at)
    return !unchanged(list[at], held.copies[was], held.fields[was])
  })].sort((a, b) => a - b)
  if (!changed.length) return undefined
  const textAt = (at: number) => (isNew.has(at) ? idText(idAt(at)!) : held.idTexts[at - newBefore(at)])
  const put = changed.map((at): [string, string] => [textAt(at), JSON.stringify(list[at])])
  const place = added.map((p): [string, string] => [textAt(p), p > 0 ? textAt(p - 1) : ''])
  // What the host holds from now on: the new records where they stand, in turn.
  for (const p of added) {
    const id = idAt(p)!
    held.idSet.add(id)
    held.ids.splice(p, 0, id)
    held.idTexts.splice(p, 0, idText(id))
    held.copies.splice(p, 0, '')
    held.fields.splice(p, 0, 0)
  }
  for (const at of changed) [held.copies[at], held.fields[at]] = snapshot(list[at])
  return { change: { replace: false, put, remove: [], order: null, place }, after: held }
}

/**
 * What must cross for the host to hold `records` when it holds `held` (null: not known), and what it
 * holds afterwards; null when nothing changed, 'whole' when the records cannot be kept as rows.
 * JSON.stringify may throw (a value it cannot write): then nothing is changed.
 */
function recordsChange(held: HeldRecords | null, records: readonly unknown[]): Step | null | 'whole' {
  const list = records as readonly Rec[]
  if (held && list.length) return changeAgainst(held, list)
  const known = recordIds(records)
  if (!known || !known.ids.length) return 'whole'
  const after = heldNow(list, known)
  const put = list.map((r, i): [string, string] => [after.idTexts[i], JSON.stringify(r)])
  return { change: { replace: true, put, remove: [], order: null }, after }
}

/** A message of a write waiting to go; the last piece of a write settles the write with its answer. */
interface Outgoing {
  args: Record<string, unknown>
  settle?: (answer: Promise<unknown>) => void
}

export class HostStorage implements Storage {
  [name: string]: unknown
  private readonly items: Map<string, string>
  /** Messages of writes not handed to the host yet, in order (see `pump`). */
  private readonly outbox: Outgoing[] = []
  /** A piece is with the host and the next message waits for its answer. */
  private waiting = false
  /** The page is being left: nothing can wait for an answer any more. */
  private leaving = false
  /** Keys whose value the page keeps in another form, and how it is written as text. */
  private readonly held = new Map<string, () => string>()
  /** Record keys the host keeps as rows: what it holds of each, record by record (null: not known). */
  private readonly rows = new Map<string, HeldRecords | null>()
  /** Record keys the host said it keeps as rows at start (their records not yet adopted). */
  private readonly loadedAsRows: Set<string>

  constructor(
    items: Record<string, string>,
    private readonly call: HostCall,
    private readonly report: (outcome: WriteOutcome) => void,
    asRows: readonly string[] = [],
  ) {
    this.items = new Map(Object.entries(items).map(([k, v]) => [k, v.length <= COPIED_AT_START ? unshared(v) : v]))
    this.loadedAsRows = new Set(asRows)
    // Registered before the application's own handlers, which store what is pending as the page goes.
    const leave = () => {
      this.leaving = true
      this.pump()
    }
    if (typeof window !== 'undefined') {
      window.addEventListener('beforeunload', leave)
      window.addEventListener('pagehide', leave)
    }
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
    this.forgetRows(k)
    this.send(k, encodeRemove(k)).catch(() => {})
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

  /**
   * `records` are what the key's text stood for at start, parsed from it and not changed since: when the
   * host keeps the key as rows, they are what it holds, and the next save sends only what changes.
   */
  adoptRecords(key: string, records: readonly unknown[]): void {
    const k = String(key)
    const known = this.loadedAsRows.delete(k) ? recordIds(records) : null
    if (known) this.rows.set(k, heldNow(records as readonly Rec[], known))
  }

  /**
   * Stores the text now (in memory; it is the key's text from now on, also over a form the key was held
   * in) and resolves once the host has it on the disk; rejects with its reason.
   */
  setItemStored(key: string, value: string): Promise<void> {
    const k = String(key)
    const v = String(value)
    this.held.delete(k)
    this.items.set(k, v)
    this.forgetRows(k)
    return this.send(k, encodeSet(k, v))
  }

  /**
   * Stores the records as the key's text (JSON.stringify of the list: what getItem gives from now on),
   * handing the host only what changed since the last time; resolves once it is on the disk. Records
   * that are not objects with an id of their own (a number or a text, each once) cross as one text.
   * `named`: the records the caller changed or added, which cross first, before the other records are
   * compared with what the host holds (a change the caller did not name follows at once).
   */
  setRecordsStored(key: string, records: readonly unknown[], named: readonly unknown[] = []): Promise<void> {
    const k = String(key)
    this.held.set(k, () => JSON.stringify(records))
    this.items.delete(k)
    const known = this.rows.get(k)
    if (named.length && known) {
      let first: Step | undefined
      try {
        first = namedChange(known, records as readonly Rec[], named)
      } catch (e) {
        return Promise.reject(errorText(e))
      }
      if (first) {
        const written = this.sendRecords(k, first)
        return Promise.all([written, this.setRecordsStored(k, records)]).then(() => undefined)
      }
    }
    let step: ReturnType<typeof recordsChange>
    let whole = ''
    try {
      step = recordsChange(this.rows.get(k) ?? null, records)
      if (step === 'whole') whole = JSON.stringify(records)
    } catch (e) {
      return Promise.reject(errorText(e))
    }
    if (step === 'whole') {
      this.forgetRows(k)
      return this.send(k, encodeSet(k, whole))
    }
    if (!step) return Promise.resolve()
    return this.sendRecords(k, step)
  }

  private sendRecords(key: string, step: Step): Promise<void> {
    this.rows.set(key, step.after)
    return this.send(key, encodeRecords(key, step.change)).catch((e) => {
      // Whatever the host holds now, the next save hands over every record.
      this.rows.set(key, null)
      throw e
    })
  }

  private forgetRows(key: string): void {
    this.rows.delete(key)
    this.loadedAsRows.delete(key)
  }

  /**
   * Hands the write to the host, in pieces when it is large: a write of one message goes at once (when
   * no pieces wait before it), the pieces one after the other (see `pump`).
   */
  private send(key: string, text: string): Promise<void> {
    const pieces = cutPieces(text)
    const write = pieces.length > 1 ? ++lastWriteInPieces : 0
    const answer = new Promise<unknown>((resolve, reject) => {
      pieces.forEach((piece, part) => {
        const args = pieces.length === 1 ? { text: piece } : { text: piece, part, parts: pieces.length, write }
        const last = part === pieces.length - 1
        this.outbox.push({ args, settle: last ? (a) => a.then(resolve, reject) : undefined })
      })
    })
    this.pump()
    return answer.then(
      () => this.report({ key, ok: true, settlesAll: true }),
      (e) => {
        const error = errorText(e)
        this.report({ key, ok: false, error, settlesAll: false })
        throw error
      },
    )
  }

  /**
   * Hands the waiting messages to the host in order. After a piece that is not its write's last, the
   * next message waits for the piece's answer: the host reads each message on its main thread, and
   * pieces sent together reach it together, to be read in one turn of its loop, while one at a time each
   * is a short turn of its own (importing one template of 50 MiB, the loop's longest stall was 145 ms
   * with the pieces sent together, 75 ms one at a time: medians of 3). A page being left cannot wait:
   * everything goes at once. The last piece's answer is the write's; the others only say that a piece
   * arrived.
   */
  private pump(): void {
    while ((this.leaving || !this.waiting) && this.outbox.length) {
      const next = this.outbox.shift()!
      const answer = this.call('storage_write', next.args)
      if (next.settle) {
        next.settle(answer)
        continue
      }
      answer.catch(() => {})
      if (this.leaving) continue
      this.waiting = true
      const resume = () => {
        this.waiting = false
        this.pump()
      }
      answer.then(resume, resume)
    }
  }
}
