// The template list as the window shows it: the library filtered by the active category and the
// (debounced) search text, sorted by use count or by the user's own order, and revealed 50 rows at a
// time as the list is scrolled to its end.
//
// The shell passes: the library ref, the active category ref and the sort mode ref (all owned by the
// shell). Timers are cancelled when the owning component (or effect scope) goes away.
import { computed, onScopeDispose, ref, watch, type Ref } from 'vue'
import { ALL_CATEGORY, LOAD_MORE_THROTTLE_MS, SEARCH_DEBOUNCE_MS } from '../core/constants'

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

/** Rows drawn at first, and added by each load. */
export const PAGE_SIZE = 50
/** The list counts as scrolled to its end this close to it. */
export const BOTTOM_THRESHOLD_PX = 50
/** Sort key of a record without an order in the custom sort: after every ordered record. */
export const UNORDERED = Number.MAX_SAFE_INTEGER

function text(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

function finite(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value)
}

/** A record's place in the custom sort. */
export function orderKey(record: { order?: unknown }): number {
  return finite(record.order) ? record.order : UNORDERED
}

/** A stable sorted copy: by order ascending in "custom" mode, else by use count descending. */
export function sortTemplates<T extends ListRecord>(list: readonly T[], mode: SortMode): T[] {
  const copy = list.slice()
  if (mode === 'custom') {
    copy.sort((a, b) => orderKey(a) - orderKey(b))
  } else {
    const count = (r: T) => (finite(r.count) ? r.count : 0)
    copy.sort((a, b) => count(b) - count(a))
  }
  return copy
}

/**
 * The records of the category (every record for the All entry) whose title or content contains the
 * search text, case-insensitively; a search text without a non-blank character filters nothing.
 * The text is not trimmed, so a leading blank must be matched too.
 */
export function filterTemplates<T extends ListRecord>(
  list: readonly T[],
  category: string,
  search: string,
  mode: SortMode,
): T[] {
  let out = list.slice()
  if (category !== ALL_CATEGORY) out = out.filter((r) => r.category === category)
  if (/\S/.test(search)) {
    const needle = search.toLowerCase()
    out = out.filter((r) => text(r.title).toLowerCase().includes(needle) || text(r.content).toLowerCase().includes(needle))
  }
  return sortTemplates(out, mode)
}

export function useTemplateList<T extends ListRecord>(
  templates: Ref<T[]>,
  activeCategory: Ref<string>,
  sortMode: Ref<SortMode>,
) {
  const searchQuery = ref('')
  const debouncedSearch = ref('')
  const searchOpen = ref(false)
  const visibleCount = ref(PAGE_SIZE)
  const templateListRef = ref<HTMLElement | null>(null)

  let searchTimer: ReturnType<typeof setTimeout> | null = null
  watch(searchQuery, (value) => {
    if (searchTimer !== null) clearTimeout(searchTimer)
    searchTimer = setTimeout(() => {
      searchTimer = null
      debouncedSearch.value = value
    }, SEARCH_DEBOUNCE_MS)
  })

  const filteredTemplates = computed(() =>
    filterTemplates(templates.value, activeCategory.value, debouncedSearch.value, sortMode.value),
  )
  const visibleTemplates = computed(() => filteredTemplates.value.slice(0, visibleCount.value))
  const hasMoreTemplates = computed(() => filteredTemplates.value.length > visibleCount.value)

  // A new search or another category starts again at the first page, shown from its top: a list left
  // scrolled to its end would load the next page again at once.
  watch([debouncedSearch, activeCategory], () => {
    visibleCount.value = PAGE_SIZE
    if (templateListRef.value) templateListRef.value.scrollTop = 0
  })

  function loadMoreTemplates(): void {
    visibleCount.value += PAGE_SIZE
  }

  function isTemplateListAtBottom(): boolean {
    const el = templateListRef.value
    if (!el) return false
    return el.scrollTop + el.clientHeight >= el.scrollHeight - BOTTOM_THRESHOLD_PX
  }

  // Loads run at most once per throttle period; a scroll that arrives too early leaves one trailing
  // check, so that stopping at the end still loads the next page.
  let lastLoadAt = 0
  let trailingTimer: ReturnType<typeof setTimeout> | null = null

  function cancelTrailing(): void {
    if (trailingTimer !== null) clearTimeout(trailingTimer)
    trailingTimer = null
  }

  function handleTemplateScroll(): void {
    const now = Date.now()
    const elapsed = now - lastLoadAt
    if (elapsed < LOAD_MORE_THROTTLE_MS) {
      if (isTemplateListAtBottom() && hasMoreTemplates.value) {
        cancelTrailing()
        trailingTimer = setTimeout(() => {
          trailingTimer = null
          if (hasMoreTemplates.value && isTemplateListAtBottom()) {
            loadMoreTemplates()
            lastLoadAt = Date.now()
          }
        }, LOAD_MORE_THROTTLE_MS - elapsed)
      }
      return
    }
    if (isTemplateListAtBottom() && hasMoreTemplates.value) {
      loadMoreTemplates()
      lastLoadAt = now
    }
  }

  onScopeDispose(() => {
    if (searchTimer !== null) clearTimeout(searchTimer)
    searchTimer = null
    cancelTrailing()
  })

  return {
    searchQuery,
    debouncedSearch,
    searchOpen,
    visibleCount,
    templateListRef,
    filteredTemplates,
    visibleTemplates,
    hasMoreTemplates,
    loadMoreTemplates,
    isTemplateListAtBottom,
    handleTemplateScroll,
  }
}
