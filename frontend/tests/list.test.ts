import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'
import { filterTemplates, sortTemplates, useTemplateList, type ListRecord } from '../src/composables/useTemplateList'
import { fillOrders, useDragSort } from '../src/composables/useDragSort'
import { FakeStorage } from './support/fakeStorage'

const rec = (id: number, extra: Partial<ListRecord> = {}): ListRecord => ({
  id,
  title: `t${id}`,
  content: '',
  category: '',
  count: 0,
  ...extra,
})
const ids = (list: readonly ListRecord[]) => list.map((r) => r.id)

describe('filtering and sorting', () => {
  const library = [
    rec(1, { title: 'ABC', category: '提示词', count: 1 }),
    rec(2, { title: 'x', content: 'long xxabcxx word', count: 3 }),
    rec(3, { title: 'a b c', content: 'nothing', count: 3 }),
    rec(4, { title: 'with abc', category: '提示词', count: 0 }),
    rec(5, { title: 'İ', content: 'Straße' }),
  ]
  it.each([
    ['all, no search: count desc, ties in library order', '全部', '', 'count', [2, 3, 1, 4, 5]],
    ['title and content match case-insensitively', '全部', 'abc', 'count', [2, 1, 4]],
    ['blanks only filter nothing', '全部', '   ', 'count', [2, 3, 1, 4, 5]],
    ['a leading blank is not trimmed', '全部', ' abc', 'count', [4]],
    ['exact category', '提示词', '', 'count', [1, 4]],
    ['category and search together', '提示词', 'with', 'count', [4]],
    ['a category nobody has', '提', '', 'count', []],
    ['no case folding beyond lower-casing', '全部', 'strasse', 'count', []],
  ])('%s', (_name, category, search, mode, expected) => {
    expect(ids(filterTemplates(library, category, search, mode))).toEqual(expected)
  })

  it('sorts custom mode by order with unordered records last, stable; any other mode by count', () => {
    const list = [rec(1, { order: 2 }), rec(2), rec(3, { order: 0 }), rec(4, { order: 2 }), rec(5, { count: 4 })]
    expect(ids(sortTemplates(list, 'custom'))).toEqual([3, 1, 4, 2, 5])
    expect(ids(sortTemplates(list, 'whatever'))).toEqual([5, 1, 2, 3, 4])
    expect(ids(list)).toEqual([1, 2, 3, 4, 5]) // the input is not reordered
  })
})

describe('order fill', () => {
  it.each([
    ['none stored: library order from 0', [undefined, undefined, undefined], [0, 1, 2], true],
    ['after the largest order', [5, undefined, 2, undefined], [5, 6, 2, 7], true],
    ['negative orders only: from 0', [-3, undefined], [-3, 0], true],
    ['equal orders stay equal, nothing added', [1, 1], [1, 1], false],
  ])('%s', (_name, orders, expected, added) => {
    const list = orders.map((order, i) => (order === undefined ? rec(i + 1) : rec(i + 1, { order })))
    expect(fillOrders(list)).toBe(added)
    expect(list.map((r) => r.order)).toEqual(expected)
  })
})

describe('useTemplateList', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  function setup(n: number) {
    const scope = effectScope()
    const templates = ref(Array.from({ length: n }, (_, i) => rec(i + 1, { title: i % 2 ? 'odd' : 'even' })))
    const activeCategory = ref('全部')
    const sortMode = ref('count')
    const list = scope.run(() => useTemplateList(templates, activeCategory, sortMode))!
    // A list element whose end is reached when scrollTop is 1000.
    const el = { scrollTop: 0, clientHeight: 500, scrollHeight: 1500 } as HTMLElement
    list.templateListRef.value = el
    return { scope, list, el, templates, activeCategory, sortMode }
  }

  it('applies the search 200 ms after the last change, clearing included', async () => {
    const { list, scope } = setup(4)
    list.searchQuery.value = 'od'
    await nextTick()
    vi.advanceTimersByTime(150)
    list.searchQuery.value = 'odd'
    await nextTick()
    vi.advanceTimersByTime(199)
    expect(list.filteredTemplates.value).toHaveLength(4)
    vi.advanceTimersByTime(1)
    expect(list.debouncedSearch.value).toBe('odd')
    expect(ids(list.filteredTemplates.value)).toEqual([2, 4])
    list.searchQuery.value = ''
    await nextTick()
    expect(list.filteredTemplates.value).toHaveLength(2)
    vi.advanceTimersByTime(200)
    expect(list.filteredTemplates.value).toHaveLength(4)
    scope.stop()
  })

  it('pages of 50: 120 records load as 50, 100, 120 at the bottom; nothing away from it', async () => {
    const { list, el, scope } = setup(120)
    expect(list.visibleTemplates.value).toHaveLength(50)
    list.handleTemplateScroll() // top of the list
    expect(list.visibleCount.value).toBe(50)
    el.scrollTop = 950 // within 50 px of the end
    list.handleTemplateScroll()
    expect(list.visibleTemplates.value).toHaveLength(100)
    vi.advanceTimersByTime(150)
    list.handleTemplateScroll()
    expect(list.visibleTemplates.value).toHaveLength(120)
    expect(list.hasMoreTemplates.value).toBe(false)
    vi.advanceTimersByTime(150)
    list.handleTemplateScroll()
    expect(list.visibleCount.value).toBe(150) // nothing more to show: no further load
    scope.stop()
  })

  it('two scroll events at the bottom 100 ms apart: a load at once and a trailing one 50 ms later', () => {
    const { list, el, scope } = setup(200)
    el.scrollTop = 1000
    list.handleTemplateScroll()
    expect(list.visibleCount.value).toBe(100)
    vi.advanceTimersByTime(100)
    list.handleTemplateScroll()
    expect(list.visibleCount.value).toBe(100)
    vi.advanceTimersByTime(49)
    expect(list.visibleCount.value).toBe(100)
    vi.advanceTimersByTime(1)
    expect(list.visibleCount.value).toBe(150)
    // A trailing check that finds the list no longer at its end loads nothing.
    vi.advanceTimersByTime(100)
    list.handleTemplateScroll()
    el.scrollTop = 0
    vi.advanceTimersByTime(200)
    expect(list.visibleCount.value).toBe(150)
    scope.stop()
  })

  it('returns to the first page (and the top) on a new category or search, not on a sort or library change', async () => {
    const { list, el, scope, activeCategory, sortMode, templates } = setup(120)
    list.loadMoreTemplates()
    sortMode.value = 'custom'
    templates.value = [...templates.value, rec(999)]
    await nextTick()
    expect(list.visibleCount.value).toBe(100)
    el.scrollTop = 900
    activeCategory.value = '提示词'
    await nextTick()
    expect([list.visibleCount.value, el.scrollTop]).toEqual([50, 0])
    list.loadMoreTemplates()
    list.searchQuery.value = 'x'
    await nextTick()
    vi.advanceTimersByTime(200)
    await nextTick()
    expect(list.visibleCount.value).toBe(50)
    scope.stop()
  })

  it('cancels its timers when torn down', async () => {
    const { list, el, scope } = setup(200)
    el.scrollTop = 1000
    list.handleTemplateScroll()
    list.handleTemplateScroll() // leaves a trailing timer
    list.searchQuery.value = 'odd'
    await nextTick()
    scope.stop()
    vi.advanceTimersByTime(1000)
    expect(list.visibleCount.value).toBe(100)
    expect(list.debouncedSearch.value).toBe('')
  })
})

describe('useDragSort', () => {
  let store: FakeStorage
  beforeEach(() => {
    store = new FakeStorage()
    vi.stubGlobal('localStorage', store)
  })
  afterEach(() => vi.unstubAllGlobals())

  function setup(mode: string, records: ListRecord[]) {
    const scope = effectScope()
    const templates = ref(records)
    const sortMode = ref(mode)
    const dragIndex = ref<number | null>(null)
    const save = vi.fn()
    const list = scope.run(() => useTemplateList(templates, ref('全部'), sortMode))!
    const drag = useDragSort({
      templates,
      sortMode,
      dragIndex,
      filteredTemplates: list.filteredTemplates,
      saveToStorageImmediate: save,
    })
    const over = (i: number) => {
      const e = new Event('dragover', { cancelable: true })
      drag.onDragOver(e, i)
      return e.defaultPrevented
    }
    return { templates, sortMode, dragIndex, save, list, drag, over }
  }

  it('dragging the first row over the next three leaves it fourth; the end renumbers 0..n-1 and saves', () => {
    const s = setup('custom', [rec(1, { order: 0 }), rec(2, { order: 1 }), rec(3, { order: 4 }), rec(4, { order: 9 }), rec(5)])
    s.drag.onDragStart(0)
    expect(s.over(0)).toBe(true) // over itself: a drop target, no swap
    for (const i of [1, 2, 3]) s.over(i)
    expect(ids(s.list.filteredTemplates.value)).toEqual([2, 3, 4, 1, 5])
    expect(s.dragIndex.value).toBe(3)
    expect(s.save).not.toHaveBeenCalled()
    s.drag.onDragEnd()
    expect(s.dragIndex.value).toBeNull()
    expect(s.templates.value.map((r) => [r.id, r.order])).toEqual([[1, 3], [2, 0], [3, 1], [4, 2], [5, 4]])
    expect(s.save).toHaveBeenCalledOnce()
  })

  it('a missing order counts as the row position; a hovered position past the end does nothing', () => {
    const s = setup('custom', [rec(1, { order: 0 }), rec(2)])
    s.drag.onDragStart(1)
    expect(s.over(5)).toBe(true)
    expect(s.dragIndex.value).toBe(1)
    s.over(0)
    expect(s.templates.value.map((r) => r.order)).toEqual([1, 0])
  })

  it('does nothing in count mode', () => {
    const s = setup('count', [rec(1), rec(2)])
    s.drag.onDragStart(0)
    expect(s.dragIndex.value).toBeNull()
    s.dragIndex.value = 0
    expect(s.over(1)).toBe(false)
    s.drag.onDragEnd()
    expect(s.templates.value.map((r) => r.order)).toEqual([undefined, undefined])
    expect(s.save).not.toHaveBeenCalled()
  })

  it('switching to custom stores the mode, numbers the library in its own order and saves; back to count', () => {
    const s = setup('count', [rec(1, { count: 1 }), rec(2, { count: 5 }), rec(3)])
    s.drag.toggleSortMode()
    expect([s.sortMode.value, store.getItem('pn-sort-mode')]).toEqual(['custom', 'custom'])
    expect(s.templates.value.map((r) => r.order)).toEqual([0, 1, 2]) // library order, not the count order shown
    expect(s.save).toHaveBeenCalledOnce()
    s.drag.toggleSortMode()
    expect([s.sortMode.value, store.getItem('pn-sort-mode')]).toEqual(['count', 'count'])
    expect(s.save).toHaveBeenCalledOnce()
    s.sortMode.value = 'bogus'
    s.drag.toggleSortMode()
    expect(s.sortMode.value).toBe('count')
  })
})
