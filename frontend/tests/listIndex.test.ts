// The list's index (sorted and lower-cased once per library change) must give exactly the list of the
// plain rule it replaced: filter a copy of the library by category and by the lower-cased search text,
// then sort stably. `reference` is that rule as it was written before the index.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref, shallowRef } from 'vue'
import { useTemplateList, type ListRecord } from '../src/composables/useTemplateList'
import { libraryChanged } from '../src/core/library'

function reference(list: readonly ListRecord[], category: string, search: string, mode: string): ListRecord[] {
  const text = (v: unknown) => (typeof v === 'string' ? v : '')
  const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)
  let out = list.slice()
  if (category !== '全部') out = out.filter((r) => r.category === category)
  if (/\S/.test(search)) {
    const needle = search.toLowerCase()
    out = out.filter((r) => text(r.title).toLowerCase().includes(needle) || text(r.content).toLowerCase().includes(needle))
  }
  const copy = out.slice()
  if (mode === 'custom') {
    const key = (r: ListRecord) => (finite(r.order) ? r.order : Number.MAX_SAFE_INTEGER)
    copy.sort((a, b) => key(a) - key(b))
  } else {
    const count = (r: ListRecord) => (finite(r.count) ? r.count : 0)
    copy.sort((a, b) => count(b) - count(a))
  }
  return copy
}

const WORDS = ['Order', 'ΣΟΦΟΣ', 'straße', 'İstanbul', '发货 地址', 'refund', 'a b', ' lead', 'MiXeD', '']
const CATEGORIES = ['', '提示词', '客服话术', 'Prompts']
/** 240 records with repeated counts and orders, missing and odd values, and texts that lower-case unevenly. */
function library(): ListRecord[] {
  return Array.from({ length: 240 }, (_, i) => {
    const r: Record<string, unknown> = {
      id: i + 1,
      title: `${WORDS[i % WORDS.length]} ${i}`,
      content: `${WORDS[(i * 7) % WORDS.length]}\n${WORDS[(i * 3) % WORDS.length]} line ${i % 13}`,
      category: CATEGORIES[i % CATEGORIES.length],
      count: i % 11 === 0 ? Number.NaN : (i * 37) % 5,
    }
    if (i % 4 !== 0) r.order = i % 9 === 0 ? -2 : (i * 17) % 30
    if (i % 29 === 0) r.title = 42 // not a text: never matches
    if (i % 31 === 0) r.content = null
    if (i % 37 === 0) r.order = 1e300
    return r as unknown as ListRecord
  })
}

const SEARCHES = ['', '   ', 'order', 'ORDER', 'σοφος', 'ς', 'straße', 'STRASSE', 'i̇stanbul', '发货', ' lead', 'a b', 'line 1', '4', 'zz']

describe('the indexed list gives the plain rule’s matches and order', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  function setup(records = library()) {
    const scope = effectScope()
    const templates = shallowRef(records)
    const activeCategory = ref('全部')
    const sortMode = ref('count')
    const list = scope.run(() => useTemplateList(templates, activeCategory, sortMode))!
    async function search(text: string) {
      list.searchQuery.value = text
      await nextTick()
      vi.advanceTimersByTime(200)
    }
    /** The list equals the rule for every category, search and mode of the tables, its first page too. */
    async function expectAllCases() {
      for (const mode of ['count', 'custom', 'other']) {
        sortMode.value = mode
        for (const category of ['全部', ...CATEGORIES, 'none']) {
          activeCategory.value = category
          for (const text of SEARCHES) {
            await search(text)
            const expected = reference(templates.value, category, text, mode)
            const where = `${mode} / ${category} / "${text}"`
            expect(list.filteredTemplates.value.map((r) => r.id), where).toEqual(expected.map((r) => r.id))
            expect(list.visibleTemplates.value.map((r) => r.id), where).toEqual(expected.slice(0, 50).map((r) => r.id))
            expect(list.hasMoreTemplates.value, where).toBe(expected.length > 50)
          }
        }
      }
    }
    return { scope, templates, list, expectAllCases }
  }

  it('for every category, search text and sort mode', async () => {
    const { scope, expectAllCases } = setup()
    await expectAllCases()
    scope.stop()
  })

  it.each<[string, (lib: ListRecord[]) => void]>([
    ['a use count raised', (lib) => (lib[100].count = 9)],
    ['a title and a content edited', (lib) => Object.assign(lib[3], { title: 'ORDER now', content: 'Straße' })],
    ['two orders swapped', (lib) => ([lib[5].order, lib[6].order] = [lib[6].order, lib[5].order])],
    ['a record inserted at the front', (lib) => lib.unshift({ id: 999, title: 'order', content: '', category: '', count: 4 })],
    ['a record removed', (lib) => lib.splice(7, 1)],
    ['a category renamed', (lib) => lib.forEach((r) => r.category === '提示词' && (r.category = 'Prompts'))],
  ])('after a change in place (%s) that is announced', async (_name, change) => {
    const { scope, templates, list, expectAllCases } = setup()
    void list.filteredTemplates.value // the index of the library before the change
    change(templates.value)
    libraryChanged(templates)
    await expectAllCases()
    scope.stop()
  })

  it('a new library array, and a deeply reactive one, are followed as well', async () => {
    const { scope, templates, expectAllCases } = setup()
    templates.value = library().reverse()
    await expectAllCases()
    scope.stop()
    const deep = ref(library())
    const list = effectScope().run(() => useTemplateList(deep, ref('全部'), ref('count')))!
    deep.value[200].count = 50 // through the proxy: no announcement needed
    expect(list.filteredTemplates.value[0].id).toBe(201)
  })
})
