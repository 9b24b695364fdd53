import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { reactive, ref } from 'vue'
import { useTemplateActions } from '../src/composables/useTemplateActions'
import type { TemplateRecord } from '../src/core/records'
import { i18n } from '../src/i18n'

const rec = (id: number, over: Partial<TemplateRecord> = {}): TemplateRecord => ({
  id,
  title: `t${id}`,
  content: `c${id}`,
  category: '提示词',
  count: 3,
  createdAt: 1,
  updatedAt: 1,
  ...over,
})

function build(library: TemplateRecord[], answer = true) {
  const state = {
    templates: ref(library),
    activeId: ref<number | null>(null),
    activeCategory: ref('全部'),
    categoryOpen: ref(true),
    editPanelOpen: ref(false),
    editTitle: ref(''),
    editContent: ref(''),
    editCategory: ref(''),
  }
  const calls = { save: vi.fn(), saveNow: vi.fn(), flush: vi.fn(), confirm: vi.fn(async () => answer) }
  const t = (k: string, n?: Record<string, unknown>) => i18n.global.t(k as never, (n ?? {}) as never) as string
  const actions = useTemplateActions({
    ...state,
    decryptModal: reactive({ show: false, template: null, password: '', error: '' }),
    variableModal: reactive({ show: false, template: null, variables: [], values: {} }),
    writeToClipboard: async () => true,
    postCopyActions: async () => {},
    onCopyStart: () => {},
    showPasteTip: () => {},
    autoPaste: ref(false),
    autoHideOnCopy: ref(false),
    saveToStorage: calls.save,
    saveToStorageImmediate: calls.saveNow,
    flushPendingSave: calls.flush,
    resolveCategory: (name: string) => (['提示词', '代码片段'].includes(name) ? name : ''),
    dialogConfirm: calls.confirm,
    t,
  })
  return { ...state, ...calls, actions }
}

beforeEach(() => {
  i18n.global.locale.value = 'zh-CN'
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(50_000)
})
afterEach(() => vi.useRealTimers())

describe('new template', () => {
  it.each([
    ['an empty library', [], undefined, 1, '', true],
    ['ids 3 and 9', [rec(3), rec(9)], undefined, 10, '', true],
    ['from the manager with the All entry', [rec(3)], '全部', 4, '', false],
    ['from the manager with a category', [rec(3)], '代码片段', 4, '代码片段', false],
  ])('%s', (_name, library, category, id, storedCategory, managerOpen) => {
    const s = build(library)
    s.actions.newTemplate(category)
    expect(s.templates.value[0]).toEqual({
      id,
      title: '未命名模板',
      content: '',
      category: storedCategory,
      count: 0,
      createdAt: 50_000,
      updatedAt: 50_000,
    })
    expect(s.activeId.value).toBe(id)
    expect(s.activeCategory.value).toBe(category ?? '全部')
    expect([s.editTitle.value, s.editContent.value, s.editCategory.value]).toEqual(['未命名模板', '', storedCategory])
    expect(s.editPanelOpen.value).toBe(true)
    expect(s.categoryOpen.value).toBe(managerOpen)
    expect(s.saveNow).toHaveBeenCalledTimes(1)
  })
})

describe('editing', () => {
  it('opens a record after writing a pending save; an encrypted one shows the placeholder', () => {
    const s = build([rec(1), rec(2, { isEncrypted: true, content: 'zvn3:x' })])
    s.actions.editTemplate(s.templates.value[1])
    expect(s.flush).toHaveBeenCalledTimes(1)
    expect([s.activeId.value, s.editTitle.value, s.editContent.value, s.editCategory.value]).toEqual([
      2,
      't2',
      '****** 内容已加密，点击模板需输入密码 ******',
      '提示词',
    ])
    expect(s.editPanelOpen.value).toBe(true)
  })

  it('saves the trimmed title (untitled when blank) and the category; an encrypted content is left alone', () => {
    const s = build([rec(1), rec(2, { isEncrypted: true, content: 'zvn3:x' })])
    s.actions.editTemplate(s.templates.value[0])
    s.editTitle.value = '  spaced  '
    s.editContent.value = 'new text'
    s.actions.saveEdit()
    expect(s.templates.value[0]).toMatchObject({ title: 'spaced', content: 'new text', updatedAt: 50_000 })
    s.editTitle.value = '   '
    s.actions.saveEdit()
    expect(s.templates.value[0].title).toBe('未命名模板')
    expect(s.editTitle.value).toBe('   ')
    expect(s.save).toHaveBeenCalledTimes(2) // debounced; nothing written at once
    expect(s.saveNow).not.toHaveBeenCalled()

    s.actions.editTemplate(s.templates.value[1])
    s.editContent.value = 'typed over the placeholder'
    s.editCategory.value = ''
    s.actions.saveEdit()
    expect(s.templates.value[1]).toMatchObject({ content: 'zvn3:x', category: '' })
  })

  it('closing saves, writes at once and hides; the active template stays', () => {
    const s = build([rec(1)])
    s.actions.editTemplate(s.templates.value[0])
    s.editContent.value = 'last words'
    s.actions.closeEditPanel()
    expect(s.templates.value[0].content).toBe('last words')
    expect(s.flush).toHaveBeenCalledTimes(2)
    expect(s.editPanelOpen.value).toBe(false)
    expect(s.activeId.value).toBe(1)
  })
})

describe('deleting and duplicating', () => {
  it('asks first; deleting the active template closes the panel, another one leaves it open', async () => {
    const s = build([rec(1), rec(2), rec(3)])
    s.actions.editTemplate(s.templates.value[0])
    await s.actions.deleteTemplate(2)
    expect(s.confirm).toHaveBeenCalledWith('删除模板', '确定删除这个模板吗？')
    expect(s.templates.value.map((r) => r.id)).toEqual([1, 3])
    expect([s.activeId.value, s.editPanelOpen.value]).toEqual([1, true])
    await s.actions.deleteTemplate(1)
    expect(s.templates.value.map((r) => r.id)).toEqual([3])
    expect([s.activeId.value, s.editPanelOpen.value]).toEqual([null, false])
    expect(s.saveNow).toHaveBeenCalledTimes(2)
  })

  it('a refused delete changes nothing', async () => {
    const s = build([rec(1)], false)
    await s.actions.deleteTemplate(1)
    expect(s.templates.value).toHaveLength(1)
    expect(s.saveNow).not.toHaveBeenCalled()
  })

  it('a duplicate carries every key, with a new id, the suffix, count 0 and new times, at the front', () => {
    const source = rec(4, { isEncrypted: true, content: 'zvn3:same', passwordHash: 'abc', order: 2, category: 'gone' })
    ;(source as unknown as Record<string, unknown>).extra = 'kept'
    const s = build([rec(7), source])
    s.activeId.value = 7
    s.actions.duplicateTemplate(s.templates.value[1])
    expect(s.templates.value[0]).toEqual({
      ...source,
      id: 8,
      title: 't4 (副本)',
      category: '',
      count: 0,
      createdAt: 50_000,
      updatedAt: 50_000,
    })
    expect(s.activeId.value).toBe(7)
    expect(s.editPanelOpen.value).toBe(false)
    expect(s.saveNow).toHaveBeenCalledTimes(1)
  })
})
