import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import type { TemplateRecord } from '../src/core/records'
import { FakeStorage } from './support/fakeStorage'

const KEY = 'plenoras-v1'
const SEEDED = 'pn-presets-seeded'
const BACKUP = 'pn-library-unreadable-backup'
const NOW = 1_700_000_000_000

let storage: FakeStorage

/** Fresh modules over the given storage contents (the catalogue reads its language at import). */
async function setup(stored: Record<string, string> = {}, resolve?: (name: string) => string) {
  storage = new FakeStorage()
  for (const [k, v] of Object.entries(stored)) storage.setItem(k, v)
  storage.writes = []
  vi.stubGlobal('localStorage', storage)
  vi.resetModules()
  const { useTemplateStore } = await import('../src/composables/useTemplateStore')
  const { toastState } = await import('../src/composables/useToast')
  const { logger } = await import('../src/core/log')
  const templates = ref<TemplateRecord[]>([])
  const store = useTemplateStore(templates, resolve)
  return { templates, store, toastState, logger }
}

const libraryWrites = () => storage.writes.filter(([k]) => k === KEY).map(([, v]) => v)

beforeEach(() => vi.useFakeTimers({ now: NOW }))
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('presets', () => {
  it('have 30 entries per language in the same order of categories, with the quoted texts', async () => {
    const { PRESETS_ZH, PRESETS_EN, getPresetTemplates } = await import('../src/core/presets')
    expect(PRESETS_ZH).toHaveLength(30)
    expect(PRESETS_EN).toHaveLength(30)
    const zhCats = ['提示词', '客服话术', '代码片段', '常用信息']
    const enCats = ['Prompts', 'Customer Service', 'Code Snippets', 'Common Info']
    expect(PRESETS_ZH.map((p) => zhCats.indexOf(p.category))).toEqual(PRESETS_EN.map((p) => enCats.indexOf(p.category)))
    expect(PRESETS_ZH[1].content).toBe('请调整页面布局，将 {{元素}} 移到 {{位置}}，并确保响应式适配。')
    expect(PRESETS_EN[1].content).toBe(
      'Please adjust the page layout, move {{element}} to {{position}}, and ensure responsive adaptation.',
    )
    expect(PRESETS_ZH[10].content).toBe('您好，很高兴为您服务！请问有什么可以帮您的？')
    expect(PRESETS_EN[10].content).toBe('Hello, happy to serve you! How can I help you today?')
    expect([PRESETS_ZH[28].content, PRESETS_EN[28].content]).toEqual(['400-xxx-xxxx', '400-xxx-xxxx'])
    expect([PRESETS_ZH[29].content, PRESETS_EN[29].content]).toEqual(['请在此填写公司地址', 'Please fill in company address here'])
    // The variables each row names, per language.
    const vars = (s: string) => [...s.matchAll(/\{\{(.+?)\}\}/g)].map((m) => m[1])
    expect(PRESETS_ZH.slice(0, 10).map((p) => vars(p.content))).toEqual([
      [], ['元素', '位置'], [], ['功能描述'], ['内容'], [], ['错误信息'], ['代码'], ['代码'], ['代码'],
    ])
    expect(PRESETS_EN.slice(0, 10).map((p) => vars(p.content))).toEqual([
      [], ['element', 'position'], [], ['feature'], ['content'], [], ['error'], ['code'], ['code'], ['code'],
    ])
    expect(PRESETS_ZH.slice(10).every((p) => vars(p.content).length === 0)).toBe(true)
    expect(getPresetTemplates('fr-FR')).toBe(PRESETS_ZH)
  })
})

describe('loadFromStorage', () => {
  it.each([
    ['zh-CN', '界面优化', '提示词'],
    ['en-US', 'UI Optimization', 'Prompts'],
  ])('first start in %s seeds the presets once, stored at once', async (locale, firstTitle, firstCategory) => {
    // The resolver knows every default name but "常用信息"/"Common Info": those presets are uncategorized.
    const known = ['提示词', '客服话术', '代码片段', 'Prompts', 'Customer Service', 'Code Snippets']
    const { templates, store } = await setup({ 'pn-locale': locale }, (n) => (known.includes(n) ? n : ''))
    store.loadFromStorage()
    const lib = templates.value
    expect(lib).toHaveLength(30)
    expect(lib.map((r) => r.id)).toEqual(Array.from({ length: 30 }, (_, i) => NOW + i + 1))
    expect(lib[0]).toMatchObject({ title: firstTitle, category: firstCategory, count: 0, createdAt: NOW, updatedAt: NOW })
    expect(lib.slice(27).map((r) => r.category)).toEqual(['', '', ''])
    expect(libraryWrites()).toEqual([JSON.stringify(lib)])
    expect(storage.getItem(SEEDED)).toBe('1')
  })

  it.each<[string, Record<string, string>, unknown[] | number, string[]]>([
    // name, stored, library after load (or its length), keys written
    ['absent library, already seeded: empty and nothing written', { [SEEDED]: '1' }, [], []],
    ['stored empty array: no presets, the flag is written', { [KEY]: '[]' }, [], [SEEDED]],
    [
      'a stored array keeps its records as they are, other keys and all',
      { [KEY]: '[{"id":3,"title":"","extra":true}]', [SEEDED]: '1' },
      [{ id: 3, title: '', extra: true }],
      [],
    ],
    ['a flag other than "1" counts as not seeded', { [SEEDED]: 'true' }, 30, [KEY, SEEDED]],
  ])('%s', async (_name, stored, expected, written) => {
    const { templates, store } = await setup(stored)
    store.loadFromStorage()
    if (typeof expected === 'number') expect(templates.value).toHaveLength(expected)
    else expect(templates.value).toEqual(expected)
    expect(storage.writes.map(([k]) => k)).toEqual(written)
  })

  it.each([
    ['broken text', '{"id":', '模板数据解析失败，已回退为空模板列表'],
    ['a JSON object', '{"id":1}', '模板数据格式异常（期望数组），已回退为空模板列表'],
    ['JSON null', 'null', '模板数据格式异常（期望数组），已回退为空模板列表'],
  ])('an unreadable library (%s) is backed up, announced, and kept until the user changes the library', async (_n, raw, warning) => {
    const { templates, store, toastState, logger } = await setup({ [KEY]: raw })
    store.loadFromStorage()
    expect(templates.value).toEqual([])
    expect(logger.getLogsByLevel('warn').map((e) => e.message)).toContain(warning)
    expect(storage.getItem(BACKUP)).toBe(raw)
    expect(toastState).toMatchObject({ show: true, type: 'error' })
    expect(toastState.message).toContain(BACKUP)
    expect(templates.value).toHaveLength(0) // no presets: something was stored

    // Start-up saves with nothing changed leave the stored text alone.
    store.saveToStorageImmediate()
    store.saveToStorage()
    vi.advanceTimersByTime(1_000)
    store.flushPendingSave()
    expect(storage.getItem(KEY)).toBe(raw)

    // The user's first change is written.
    templates.value.push({ id: 1, title: 'a', content: 'a', category: '', count: 0, createdAt: 1, updatedAt: 1 })
    store.saveToStorageImmediate()
    expect(JSON.parse(storage.getItem(KEY)!)).toHaveLength(1)
    expect(storage.getItem(BACKUP)).toBe(raw)
  })

  // Ids must be unique: a click on a row copies and counts the record with that id.
  it.each<[string, unknown[], unknown[]]>([
    [
      'a repeated id: the later record gets a new one, every key kept',
      [{ id: 5, title: 'a', extra: 1 }, { id: 5, title: 'b' }, { id: 2, title: 'c' }],
      [{ id: 5, title: 'a', extra: 1 }, { id: 6, title: 'b' }, { id: 2, title: 'c' }],
    ],
    ['an id that is no number', [{ id: 'x', title: 'a' }, { id: 4 }], [{ id: 5, title: 'a' }, { id: 4 }]],
    ['ids at 2^53', [{ id: 2 ** 53 }, { id: 2 ** 53 }], [{ id: 2 ** 53 }, { id: Number.MAX_SAFE_INTEGER }]],
  ])('a library with unusable ids is repaired on load: %s', async (_name, library, expected) => {
    const { templates, store, toastState, logger } = await setup({ [KEY]: JSON.stringify(library), [SEEDED]: '1' })
    store.loadFromStorage()
    expect(templates.value).toEqual(expected)
    expect(toastState.show).toBe(false)
    expect(logger.getLogsByLevel('warn').map((e) => e.message)).toContain('模板 id 重复或无效，已重新编号')
    expect(storage.writes).toEqual([]) // written with the next change
  })

  it.each<[string, unknown[], unknown[]]>([
    ['only null', [null], []],
    [
      'values that are no records among records',
      [null, { id: 1, title: 'a' }, 5, 'text', [], { id: 1, title: 'b' }],
      [{ id: 1, title: 'a' }, { id: 2, title: 'b' }],
    ],
  ])('a library holding %s: the records are kept, the stored text backed up and announced', async (_n, library, expected) => {
    const raw = JSON.stringify(library)
    const { templates, store, toastState, logger } = await setup({ [KEY]: raw })
    store.loadFromStorage()
    expect(templates.value).toEqual(expected)
    expect(logger.getLogsByLevel('warn').map((e) => e.message)).toContain('模板数据含无法读取的条目，已跳过')
    expect(storage.getItem(BACKUP)).toBe(raw)
    expect(toastState).toMatchObject({ show: true, type: 'error' })
    expect(toastState.message).toContain(BACKUP)
    expect(toastState.message).toContain(String(library.length - expected.length))

    store.saveToStorageImmediate() // nothing changed: the stored text stays
    expect(storage.getItem(KEY)).toBe(raw)
    templates.value.push({ id: 9, title: 'n', content: '', category: '', count: 0, createdAt: 1, updatedAt: 1 })
    store.saveToStorageImmediate()
    expect(JSON.parse(storage.getItem(KEY)!)).toHaveLength(expected.length + 1)
  })

  it('never overwrites an older, different backup', async () => {
    const { store } = await setup({ [KEY]: 'new junk', [BACKUP]: 'old junk' })
    store.loadFromStorage()
    expect(storage.getItem(BACKUP)).toBe('old junk')
    expect(storage.getItem(`${BACKUP}-${NOW}`)).toBe('new junk')
  })
})

describe('saves', () => {
  it('debounce to one write 500 ms after the last call; flush writes only a pending save', async () => {
    const { templates, store } = await setup({ [SEEDED]: '1' })
    store.flushPendingSave()
    expect(libraryWrites()).toEqual([])

    for (let i = 0; i < 3; i++) {
      templates.value = [{ id: i, title: '', content: '', category: '', count: 0, createdAt: 0, updatedAt: 0 }]
      store.saveToStorage()
      vi.advanceTimersByTime(100)
    }
    vi.advanceTimersByTime(399)
    expect(libraryWrites()).toEqual([])
    vi.advanceTimersByTime(1)
    expect(libraryWrites()).toHaveLength(1)
    expect(JSON.parse(libraryWrites()[0])[0].id).toBe(2)

    store.saveToStorage()
    store.handleBeforeUnload()
    expect(libraryWrites()).toHaveLength(2)
    vi.advanceTimersByTime(1_000)
    expect(libraryWrites()).toHaveLength(2) // the flush cancelled the timer
    store.flushPendingSave()
    expect(libraryWrites()).toHaveLength(2)
  })

  it('keep the notice that saving failed up until a save succeeds; the library stays and every save tries', async () => {
    const { templates, store, logger } = await setup({ [SEEDED]: '1' })
    const { storageNoticeState } = await import('../src/composables/useStorageNotice')
    const settle = () => Promise.resolve()
    templates.value = [{ id: 1, title: 'x', content: 'x', category: '', count: 0, createdAt: 0, updatedAt: 0 }]

    storage.refuseAll = true
    store.saveToStorageImmediate()
    await settle()
    expect(storageNoticeState.saveFailed).toBe(true)
    vi.advanceTimersByTime(60_000) // no time-out: it stays while the data is only in memory
    store.saveToStorageImmediate()
    await settle()
    expect(storageNoticeState.saveFailed).toBe(true)
    expect(templates.value).toHaveLength(1)
    // Each save tried, and the library handed over once more on its own after the first failure.
    expect(logger.getLogsByLevel('error').filter((e) => e.message === '模板保存失败（localStorage 写入异常）')).toHaveLength(3)

    storage.refuseAll = false
    store.saveToStorageImmediate()
    logger.flush() // the log's own writes failed meanwhile too
    await settle()
    expect(storageNoticeState.saveFailed).toBe(false)
    expect(JSON.parse(storage.getItem(KEY)!)).toHaveLength(1)
  })
})
