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
 * The next id for a new record: the largest element that is a finite number above 0 (0 when there is
 * none), plus 1. Ids below the maximum are never reused.
 */
export function nextMonotonicId(ids: readonly unknown[]): number {
  let max = 0
  for (const id of ids) if (isFiniteNumber(id) && id > max) max = id
  return max + 1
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
 * Repairs every element in order and makes the ids unique: the first element with an id keeps it;
 * later duplicates and elements without a usable id get numbers above every id of the input, in order
 * of appearance. Linear: one pass for the largest id, one pass with a set of ids given so far.
 */
function repairList<T extends { id: number }>(list: readonly unknown[], repair: (v: unknown, fallbackId: number) => T): T[] {
  let max = 0
  for (const v of list) {
    const id = asObject(v).id
    if (isFiniteNumber(id) && id > max) max = id
  }
  const given = new Set<number>()
  const out: T[] = []
  for (const v of list) {
    const record = repair(v, max + 1)
    while (given.has(record.id)) {
      max += 1
      record.id = max
    }
    given.add(record.id)
    if (record.id > max) max = record.id
    out.push(record)
  }
  return out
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
