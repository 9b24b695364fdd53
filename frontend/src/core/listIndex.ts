// The template list's index: the library in list order (by use count, or by the user's own order),
// each record beside its lower-cased title and content. It is built once per change of the library
// or of the sort mode (the lower-cased texts when the first search needs them, so that a start shows
// its list without them); a search keystroke only walks it (`searchIndex`), with no lower-casing, no
// sorting and no copy of the library.
//
// The results are exactly those of the plain rule: keep the records of the category (every record for
// the All entry) whose lower-cased title or content contains the lower-cased search text, then sort
// stably (equal keys keep their library order). Sorting first and filtering after gives the same list,
// since a stable order restricted to some of its records is the stable order of those records.
import { ALL_CATEGORY } from './constants'

/** The fields of a template record the list reads. */
export interface ListRecord {
  id: number
  title: string
  content: string
  category: string
  count: number
  order?: number
  isEncrypted?: boolean
}

export type SortMode = 'count' | 'custom' | string

/** Sort key of a record without an order in the custom sort: after every ordered record. */
export const UNORDERED = Number.MAX_SAFE_INTEGER

function finite(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value)
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

/** A record's place in the custom sort. */
export function orderKey(record: { order?: unknown }): number {
  return finite(record.order) ? record.order : UNORDERED
}

/** The sort key of every record; smaller comes first ("custom": the order; otherwise the negated count). */
function sortKeys(list: readonly ListRecord[], mode: SortMode): number[] {
  if (mode === 'custom') return list.map(orderKey)
  return list.map((r) => (finite(r.count) ? -r.count : -0))
}

/** Positions of the list in sorted order; equal keys keep their positions' order. */
function sortedPositions(keys: readonly number[]): number[] {
  const positions = keys.map((_, i) => i)
  // A difference of two finite keys is never NaN, so the comparison is the same as `a.key - b.key`.
  return positions.sort((a, b) => keys[a] - keys[b] || a - b)
}

/** A stable sorted copy: by order ascending in "custom" mode, else by use count descending. */
export function sortTemplates<T extends ListRecord>(list: readonly T[], mode: SortMode): T[] {
  return sortedPositions(sortKeys(list, mode)).map((i) => list[i])
}

/** Lower-cased texts of a record, kept while its title and content stay the same texts. */
interface LowerTexts {
  title: unknown
  content: unknown
  lowerTitle: string
  lowerContent: string
}

/** Shared by every index: a record's texts are lower-cased again only after they changed. */
const lowerCache = new WeakMap<object, LowerTexts>()

function lowerTexts(record: ListRecord): LowerTexts {
  let entry = lowerCache.get(record)
  if (!entry || entry.title !== record.title || entry.content !== record.content) {
    entry = {
      title: record.title,
      content: record.content,
      lowerTitle: text(record.title).toLowerCase(),
      lowerContent: text(record.content).toLowerCase(),
    }
    lowerCache.set(record, entry)
  }
  return entry
}

export interface ListIndex<T extends ListRecord> {
  /** The sort mode it was built for. */
  readonly mode: SortMode
  /** The library's records in list order. Shared: never changed by its users. */
  readonly records: readonly T[]
  /** Lower-cased titles and contents, at the positions of `records` (made on first use). */
  lower(): { readonly titles: readonly string[]; readonly contents: readonly string[] }
  /** The library's records at build time and their sort keys, by library position. */
  readonly source: readonly T[]
  readonly keys: readonly number[]
}

function sameOrder<T extends ListRecord>(prev: ListIndex<T>, list: readonly T[], mode: SortMode, keys: number[]) {
  if (prev.mode !== mode || prev.source.length !== list.length) return false
  for (let i = 0; i < list.length; i++) {
    if (prev.source[i] !== list[i] || prev.keys[i] !== keys[i]) return false
  }
  return true
}

/**
 * The index of the library for the sort mode. With the index of the previous change, the sort is
 * kept when no record moved and no sort key changed (an edit of a title or content, a category
 * change), and the lower-cased texts of records whose texts did not change are reused.
 */
export function buildListIndex<T extends ListRecord>(
  list: readonly T[],
  mode: SortMode,
  previous?: ListIndex<T> | null,
): ListIndex<T> {
  const keys = sortKeys(list, mode)
  const records =
    previous && sameOrder(previous, list, mode, keys) ? previous.records : sortedPositions(keys).map((i) => list[i])
  let lowered: { titles: string[]; contents: string[] } | null = null
  const lower = () => {
    if (lowered) return lowered
    const titles = new Array<string>(records.length)
    const contents = new Array<string>(records.length)
    for (let i = 0; i < records.length; i++) {
      const texts = lowerTexts(records[i])
      titles[i] = texts.lowerTitle
      contents[i] = texts.lowerContent
    }
    return (lowered = { titles, contents })
  }
  return { mode, records, lower, source: list.slice(), keys }
}

/**
 * The records of the category (every record for the All entry) whose title or content contains the
 * search text, case-insensitively, in list order. A search text without a non-blank character
 * filters nothing; the text is not trimmed, so a leading blank must be matched too. With neither
 * filter the index's own record list is returned.
 */
export function searchIndex<T extends ListRecord>(index: ListIndex<T>, category: string, search: string): readonly T[] {
  const byCategory = category !== ALL_CATEGORY
  const needle = /\S/.test(search) ? search.toLowerCase() : null
  if (!byCategory && needle === null) return index.records
  const { records } = index
  const { titles, contents } = needle === null ? { titles: [], contents: [] } : index.lower()
  const out: T[] = []
  for (let i = 0; i < records.length; i++) {
    if (byCategory && records[i].category !== category) continue
    if (needle !== null && !titles[i].includes(needle) && !contents[i].includes(needle)) continue
    out.push(records[i])
  }
  return out
}

/** The filtered, sorted list in one call (a fresh index): what `searchIndex` gives for the library. */
export function filterTemplates<T extends ListRecord>(
  list: readonly T[],
  category: string,
  search: string,
  mode: SortMode,
): T[] {
  return searchIndex(buildListIndex(list, mode), category, search).slice()
}
