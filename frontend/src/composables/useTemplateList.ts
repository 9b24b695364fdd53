// The template list as the window shows it: the library filtered by the active category and the
// (debounced) search text, sorted by use count or by the user's own order, and revealed 50 rows at a
// time as the list is scrolled to its end.
//
// The shell passes: the library ref, the active category ref and the sort mode ref (all owned by the
// shell). Timers are cancelled when the owning component (or effect scope) goes away.
import { computed, onScopeDispose, ref, watch, type Ref } from 'vue'
import { LOAD_MORE_THROTTLE_MS, SEARCH_DEBOUNCE_MS } from '../core/constants'
import { buildListIndex, searchIndex, type ListIndex, type ListRecord, type SortMode } from '../core/listIndex'

export { filterTemplates, orderKey, sortTemplates, UNORDERED, type ListRecord, type SortMode } from '../core/listIndex'

/** Rows drawn at first, and added by each load. */
export const PAGE_SIZE = 50
/** The list counts as scrolled to its end this close to it. */
export const BOTTOM_THRESHOLD_PX = 50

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

  // Sorted and lower-cased once per change of the library or the sort mode; a search only walks it.
  let lastIndex: ListIndex<T> | null = null
  const index = computed(() => (lastIndex = buildListIndex(templates.value, sortMode.value, lastIndex)))
  const filteredTemplates = computed(() => searchIndex(index.value, activeCategory.value, debouncedSearch.value))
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
