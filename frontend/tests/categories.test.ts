import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick, ref } from 'vue'
import type { TemplateRecord } from '../src/core/records'
import { FakeStorage } from './support/fakeStorage'

const KEY = 'pn-categories'
let storage: FakeStorage

function tpl(id: number, category: string): TemplateRecord {
  return { id, title: `t${id}`, content: '', category, count: 0, createdAt: 1, updatedAt: 1 }
}

/** Fresh modules (catalogue, dialog queue, notice) over the given storage; the real dialog queue answers. */
async function setup(stored: Record<string, string> = {}, library: TemplateRecord[] = []) {
  storage = new FakeStorage()
  for (const [k, v] of Object.entries(stored)) storage.setItem(k, v)
  storage.writes = []
  vi.stubGlobal('localStorage', storage)
  vi.resetModules()
  const { useCategories } = await import('../src/composables/useCategories')
  const queue = (await import('../src/composables/useDialogQueue')).useDialogQueue()
  const { toastState } = await import('../src/composables/useToast')
  const { logger } = await import('../src/core/log')
  const { i18n, getLocale, loadLocaleMessages } = await import('../src/i18n')
  await loadLocaleMessages(getLocale()) // as the page does before it mounts
  const templates = ref(library)
  const active = ref('全部')
  const saveLibrary = vi.fn()
  const cats = useCategories(templates, saveLibrary, active, queue.dialogConfirm, queue.dialogPrompt)
  cats.loadCategories()
  storage.writes = []
  return { cats, queue, templates, active, saveLibrary, toastState, logger, i18n }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('loadCategories', () => {
  const ZH = ['全部', '客服话术', '代码片段', '常用信息', '提示词']
  it.each<[string, Record<string, string>, string[]]>([
    ['nothing stored, Chinese', {}, ZH],
    ['nothing stored, English', { 'pn-locale': 'en-US' }, ['全部', 'Customer Service', 'Code Snippets', 'Common Info', 'Prompts']],
    ['the All entry moves to the front, once', { [KEY]: '["A","全部","B","全部","C"]' }, ['全部', 'A', 'B', 'C']],
    ['a stored empty array', { [KEY]: '[]' }, ZH],
    ['an empty text', { [KEY]: '' }, ZH],
    ['JSON that is no array', { [KEY]: '{"a":1}' }, ZH],
    ['text that is no JSON', { [KEY]: '[oops' }, ZH],
    ['entries that are no texts are skipped', { [KEY]: '["A",5,null,"B"]' }, ['全部', 'A', 'B']],
  ])('%s', async (_name, stored, expected) => {
    const { cats, logger } = await setup(stored)
    expect(cats.categories.value).toEqual(expected)
    expect(storage.writes.filter(([k]) => k === KEY)).toEqual([]) // the default list is not stored
    const warned = logger.getLogsByLevel('warn').some((e) => e.message === '加载分类失败')
    expect(warned).toBe(stored[KEY] === '[oops')
  })
})

describe('resolveCategory and categoryCounts', () => {
  it('resolves only names of the list other than the All entry', async () => {
    const { cats } = await setup()
    const cases: [string | undefined | null, string][] = [
      ['提示词', '提示词'],
      ['全部', ''],
      ['', ''],
      [undefined, ''],
      [null, ''],
      ['不存在', ''],
      [' 提示词', ''],
    ]
    for (const [name, expected] of cases) expect(cats.resolveCategory(name), String(name)).toBe(expected)
    expect(cats.sanitizeTemplates([{ id: 1, category: '提示词' }, { id: 2, category: 'x' }]).map((r) => r.category)).toEqual([
      '提示词',
      '',
    ])
  })

  it('counts all templates under the All entry and each category value, uncategorized under ""', async () => {
    const lib = [tpl(1, '提示词'), tpl(2, ''), tpl(3, '提示词'), tpl(4, ''), tpl(5, '')]
    const { cats, templates } = await setup({}, lib)
    expect({ ...cats.categoryCounts.value }).toEqual({ 全部: 5, 提示词: 2, '': 3 })
    templates.value.push(tpl(6, '__proto__'))
    expect(cats.categoryCounts.value['__proto__']).toBe(1)
    expect(cats.categoryCounts.value['全部']).toBe(6)
  })
})

describe('adding, renaming and deleting', () => {
  it('adds a trimmed name; an existing name or the All entry only shows the notice', async () => {
    const { cats, queue, toastState } = await setup()
    const add = async (answer: string | null) => {
      const done = cats.addCategory()
      expect(queue.promptTitle.value).toBe('添加分类')
      if (answer === null) queue.onCancelPrompt()
      else queue.onPromptSubmit(answer)
      await done
      vi.advanceTimersByTime(300) // the queue's gap before a next dialog
    }
    await add('  新的  ')
    expect(cats.categories.value.at(-1)).toBe('新的')
    expect(JSON.parse(storage.getItem(KEY)!)).toEqual(cats.categories.value)

    for (const answer of ['新的', '全部', '   ', null]) {
      storage.writes = []
      vi.advanceTimersByTime(3_000) // let an earlier notice go
      await add(answer)
      expect(cats.categories.value).toHaveLength(6)
      expect(storage.writes).toEqual([])
      const exists = answer !== null && answer.trim() !== ''
      expect(toastState.show, String(answer)).toBe(exists)
      if (exists) expect(toastState).toMatchObject({ message: '该分类已存在', type: 'error' })
    }
  })

  it('renames in place; templates and the active category follow; list and library are saved', async () => {
    const lib = [tpl(1, '提示词'), tpl(2, '代码片段'), tpl(3, '提示词')]
    const { cats, queue, templates, active, saveLibrary, toastState } = await setup({}, lib)
    active.value = '提示词'
    const rename = async (name: string, answer: string) => {
      const done = cats.renameCategory(name)
      expect(queue.promptInitialValue.value).toBe(name)
      queue.onPromptSubmit(answer)
      await done
      vi.advanceTimersByTime(300)
    }

    // Its own name, with or without blanks, and another existing name change nothing.
    await rename('提示词', ' 提示词 ')
    expect(toastState.show).toBe(false)
    await rename('提示词', '代码片段')
    expect(toastState).toMatchObject({ show: true, message: '该分类已存在' })
    expect(saveLibrary).not.toHaveBeenCalled()
    expect(storage.writes).toEqual([])

    await rename('提示词', ' AI ')
    expect(cats.categories.value).toEqual(['全部', '客服话术', '代码片段', '常用信息', 'AI'])
    expect(templates.value.map((t) => t.category)).toEqual(['AI', '代码片段', 'AI'])
    expect(templates.value.every((t) => t.updatedAt === 1)).toBe(true)
    expect(active.value).toBe('AI')
    expect(saveLibrary).toHaveBeenCalledTimes(1)
    expect(JSON.parse(storage.getItem(KEY)!)).toEqual(cats.categories.value)

    // The All entry keeps its name without a question.
    await cats.renameCategory('全部')
    expect(queue.showPrompt.value).toBe(false)
  })

  it('deletes after a question with the count; templates become uncategorized, none is deleted', async () => {
    const lib = [tpl(1, '提示词'), tpl(2, '提示词'), tpl(3, '提示词'), tpl(4, '')]
    const { cats, queue, templates, active, saveLibrary } = await setup({}, lib)
    active.value = '提示词'

    let done = cats.deleteCategory('提示词')
    expect(queue.confirmTitle.value).toBe('删除分类')
    expect(queue.confirmMessage.value).toBe('确定删除分类「提示词」吗？该分类下 3 个模板将变为「未分类」。')
    queue.onCancelConfirm()
    await done
    vi.advanceTimersByTime(300)
    expect(cats.categories.value).toContain('提示词')
    expect(saveLibrary).not.toHaveBeenCalled()

    done = cats.deleteCategory('提示词')
    templates.value.push(tpl(5, '提示词')) // changed while the question is open
    queue.onConfirm()
    await done
    vi.advanceTimersByTime(300)
    expect(cats.categories.value).not.toContain('提示词')
    expect(templates.value.map((t) => t.category)).toEqual(['', '', '', '', ''])
    expect(active.value).toBe('全部')
    expect(saveLibrary).toHaveBeenCalledTimes(1)

    done = cats.deleteCategory('代码片段')
    expect(queue.confirmMessage.value).toBe('确定删除分类「代码片段」吗？')
    queue.onConfirm()
    await done
    expect(active.value).toBe('全部')

    await cats.deleteCategory('全部')
    expect(queue.showConfirm.value).toBe(false)
    expect(cats.categories.value[0]).toBe('全部')
  })

  it('saves the library through a save bound after creation', async () => {
    await setup() // fresh modules
    const { useCategories } = await import('../src/composables/useCategories')
    const { useDialogQueue } = await import('../src/composables/useDialogQueue')
    const queue = useDialogQueue()
    const templates = ref([tpl(1, '提示词')])
    const cats = useCategories(templates, null, ref('全部'), { dialogConfirm: queue.dialogConfirm, dialogPrompt: queue.dialogPrompt })
    const save = vi.fn()
    cats.bindSaveLibrary(save)
    const done = cats.deleteCategory('提示词')
    queue.onConfirm()
    await done
    expect(save).toHaveBeenCalledTimes(1)
  })
})

describe('category components', () => {
  const categories = ['全部', '提示词', '空的']
  const counts = { 全部: 4, 提示词: 3 }

  it('the dropdown shows the active entry with its count and picks another entry', async () => {
    const { i18n } = await setup({ 'pn-locale': 'en-US' })
    const { default: CategoryDropdown } = await import('../src/components/CategoryDropdown.vue')
    const w = mount(CategoryDropdown, {
      props: { categories, categoryCounts: counts, activeCategory: '全部', open: false },
      global: { plugins: [i18n] },
    })
    expect(w.classes()).toContain('category-dropdown')
    expect(w.find('.category-dropdown__trigger').text()).toContain('All')
    expect(w.find('.category-dropdown__trigger').text()).toContain('4')
    await w.find('.category-dropdown__trigger').trigger('click')
    expect(w.emitted('update:open')).toEqual([[true]])

    await w.setProps({ open: true })
    const items = w.findAll('.category-dropdown__item')
    expect(items.map((i) => i.text())).toEqual(['All4', '提示词3', '空的0'])
    expect(items[0].classes()).toContain('active')
    await items[2].trigger('click')
    expect(w.emitted('update:activeCategory')).toEqual([['空的']])
    expect(w.emitted('update:open')!.at(-1)).toEqual([false])
  })

  it('the manager wires its rows; the All row cannot be renamed or deleted', async () => {
    const { i18n } = await setup()
    const { default: Panel } = await import('../src/components/CategoryManagePanel.vue')
    const w = mount(Panel, {
      props: { categories, categoryCounts: counts, activeCategory: '提示词', canCreate: true },
      global: { plugins: [i18n] },
    })
    const rows = w.findAll('.category-manage__row')
    expect(rows.map((r) => r.find('.category-manage__name').text())).toEqual(['全部', '提示词', '空的'])
    expect(rows[1].classes()).toContain('active')

    const allButtons = rows[0].findAll('.rename, .delete')
    expect(allButtons.every((b) => b.classes().includes('placeholder'))).toBe(true)
    for (const b of allButtons) await b.trigger('click')
    expect(w.emitted('rename')).toBeUndefined()
    expect(w.emitted('delete')).toBeUndefined()

    await rows[1].find('.rename').trigger('click')
    await rows[1].find('.delete').trigger('click')
    await rows[2].find('.new').trigger('click')
    expect(w.emitted('rename')).toEqual([['提示词']])
    expect(w.emitted('delete')).toEqual([['提示词']])
    expect(w.emitted('newTemplate')).toEqual([['空的']])
    expect(w.emitted('update:activeCategory')).toBeUndefined() // the buttons do not select the row

    await rows[2].trigger('click')
    expect(w.emitted('update:activeCategory')).toEqual([['空的']])
    await w.find('.category-manage__add').trigger('click')
    await w.find('.category-manage__close').trigger('click')
    expect(w.emitted('add')).toHaveLength(1)
    expect(w.emitted('close')).toHaveLength(1)
    await nextTick()
  })
})
