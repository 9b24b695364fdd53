// The library's and the copy history's records, and the repairs every reader of outside data runs
// over them (backup, import, WebDAV and cloud downloads, the stored history). Records are plain JSON
// objects; nothing here wraps them in classes, throws, or changes its input.

/** One template of the library. */
export interface TemplateRecord {
  id: number
  title: string
  content: string
  /** A name of the category list; "" means uncategorized. */
  category: string
  count: number
  createdAt: number
  updatedAt: number
  /** True when `content` is cipher text. */
  isEncrypted?: boolean
  /** Only on records encrypted in the older cipher form. */
  passwordHash?: string
  /** Position in the custom sort; records without one sort last. */
  order?: number
}

/** One entry of the copy history (newest first in its list). */
export interface HistoryItem {
  id: number
  content: string
  title: string
  time: number
  /** Absent on an item just added by a copy; always present on a repaired one. */
  pinned?: boolean
}

type Obj = Record<string, unknown>

/** A JSON number that is neither NaN nor infinite (a numeric string is not a number). */
function isFiniteNumber(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v)
}

/** Any non-null object, arrays included; everything else reads as an empty object. */
function asObject(v: unknown): Obj {
  return v !== null && typeof v === 'object' ? (v as Obj) : {}
}

function hasNonBlank(v: unknown): v is string {
  return typeof v === 'string' && /\S/.test(v)
}

function firstLine(text: string): string {
  const lf = text.indexOf('\n')
  return (lf < 0 ? text : text.slice(0, lf)).trim()
}

/**
 * Hands out ids that no list element holds: the next number above the running maximum while that is
 * a safe integer; beyond it (restored or synchronised data can bring ids at or above 2^53, where
 * adding 1 gives the same number again) the largest safe integers that are still free, going down.
 * `isTaken` must answer for every id in use, the ids handed out included.
 */
class IdSource {
  private fallback = Number.MAX_SAFE_INTEGER

  constructor(
    private max: number,
    private readonly isTaken: (id: number) => boolean,
  ) {}

  /** Notes an id that is now in use. */
  use(id: number): void {
    if (id > this.max) this.max = id
  }

  next(): number {
    if (this.max + 1 <= Number.MAX_SAFE_INTEGER) return ++this.max
    // Every number passed on the way down is taken or handed out, so the walk never turns back.
    while (this.isTaken(this.fallback)) this.fallback -= 1
    return this.fallback--
  }
}

/**
 * The next id for a new record: the largest element that is a finite number above 0 (0 when there is
 * none), plus 1. Ids below the maximum are never reused, except beyond the safe-integer range, where
 * the largest free safe integer is given instead.
 */
export function nextMonotonicId(ids: readonly unknown[]): number {
  let max = 0
  for (const id of ids) if (isFiniteNumber(id) && id > max) max = id
  if (max + 1 <= Number.MAX_SAFE_INTEGER) return max + 1
  // Only beyond the safe integers are the ids in use needed (a new record must not take one).
  const taken = new Set<number>()
  for (const id of ids) if (isFiniteNumber(id)) taken.add(id)
  return new IdSource(max, (id) => taken.has(id)).next()
}

/** Repairs one value into a template record, field by field. */
export function normalizeTemplate(value: unknown, fallbackId: number, now: number = Date.now()): TemplateRecord {
  const v = asObject(value)
  const content = typeof v.content === 'string' ? v.content : ''
  const createdAt = isFiniteNumber(v.createdAt) ? v.createdAt : isFiniteNumber(v.time) ? v.time : now
  const record: TemplateRecord = {
    id: isFiniteNumber(v.id) ? v.id : fallbackId,
    title: hasNonBlank(v.title) ? v.title : firstLine(content),
    content,
    category: hasNonBlank(v.category) ? v.category : '',
    count: isFiniteNumber(v.count) && v.count >= 0 ? v.count : 0,
    createdAt,
    updatedAt: isFiniteNumber(v.updatedAt) ? v.updatedAt : createdAt,
  }
  if (typeof v.isEncrypted === 'boolean') record.isEncrypted = v.isEncrypted
  if (typeof v.passwordHash === 'string') record.passwordHash = v.passwordHash
  if (isFiniteNumber(v.order)) record.order = v.order
  return record
}

/** Repairs one value into a history item. */
export function normalizeHistoryItem(value: unknown, fallbackId: number): HistoryItem {
  const v = asObject(value)
  const content = typeof v.content === 'string' ? v.content : ''
  const time = isFiniteNumber(v.time) ? v.time : isFiniteNumber(v.timestamp) ? v.timestamp : Date.now()
  return {
    id: isFiniteNumber(v.id) ? v.id : fallbackId,
    content,
    title: hasNonBlank(v.title) ? v.title : firstLine(content),
    time,
    pinned: typeof v.pinned === 'boolean' ? v.pinned : false,
  }
}

/**
 * Makes the ids of freshly repaired records unique, in place and in order: the first record with an id keeps it; later
 * duplicates and records without a usable id (`hasId` false) get numbers above every id of the input,
 * in order of appearance (the largest free safe integers once those run out). Ids of records not yet
 * reached are never handed out, so their holders keep them. Linear: one pass for the ids in use, one
 * with a set of ids given so far.
 */
function assignUniqueIds<T extends { id: number }>(records: T[], hasId: (index: number) => boolean): T[] {
  let max = 0
  const inUse = new Set<number>()
  records.forEach((r, i) => {
    if (!hasId(i)) return
    inUse.add(r.id)
    if (r.id > max) max = r.id
  })
  const given = new Set<number>()
  const ids = new IdSource(max, (id) => inUse.has(id) || given.has(id))
  records.forEach((r, i) => {
    if (!hasId(i) || given.has(r.id)) r.id = ids.next()
    given.add(r.id)
    ids.use(r.id)
  })
  return records
}

/** Repairs every element in order, then makes the ids unique (`assignUniqueIds`). */
function repairList<T extends { id: number }>(list: readonly unknown[], repair: (v: unknown, fallbackId: number) => T): T[] {
  // NaN marks a record whose own id was unusable; it is numbered by the id pass.
  const records = list.map((v) => repair(v, NaN))
  return assignUniqueIds(records, (i) => isFiniteNumber(records[i].id))
}

/** What `repairStoredLibrary` made of a stored library. */
export interface StoredLibraryRepair {
  records: TemplateRecord[]
  /** Elements that were no record (null, numbers, texts, arrays): left out. */
  skipped: number
  /** Records that got a new id because theirs was repeated or unusable. */
  renumbered: number
}

/**
 * The library as stored, made safe to show and to copy from: elements that are no record are left
 * out (the caller keeps the stored text), and ids are made unique (`assignUniqueIds`). Every record
 * keeps all its keys and values but a replaced id; the input is not changed.
 */
export function repairStoredLibrary(list: readonly unknown[]): StoredLibraryRepair {
  const records = list.filter((v) => v !== null && typeof v === 'object' && !Array.isArray(v)) as TemplateRecord[]
  const unique = assignUniqueIds(
    records.map((r) => ({ id: r.id })),
    (i) => isFiniteNumber(records[i].id),
  )
  let renumbered = 0
  const repaired = records.map((r, i) => {
    if (Object.is(r.id, unique[i].id)) return r
    renumbered += 1
    return { ...r, id: unique[i].id }
  })
  return { records: repaired, skipped: list.length - records.length, renumbered }
}

/** The list repaired record by record (one current time for all), same length and order, ids unique. */
export function normalizeTemplates(list: readonly unknown[]): TemplateRecord[] {
  const now = Date.now()
  return repairList(list, (v, fallbackId) => normalizeTemplate(v, fallbackId, now))
}

/** The history repaired item by item, same length and order, ids unique. */
export function normalizeHistory(list: readonly unknown[]): HistoryItem[] {
  return repairList(list, normalizeHistoryItem)
}

/**
 * `normalizeTemplates`, then every category mapped through the resolver (the category list of that
 * moment): names not in the list, and the All entry, become uncategorized.
 */
export function sanitizeTemplates(list: readonly unknown[], resolveCategory: (name: string) => string): TemplateRecord[] {
  return normalizeTemplates(list).map((r) => {
    r.category = resolveCategory(r.category)
    return r
  })
}
