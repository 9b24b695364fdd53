import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref, watch } from 'vue'
import {
  backupFileName,
  exportFileName,
  extractImportableTemplates,
  MAX_IMPORT_FILE_BYTES,
  planRestore,
  readJsonFile,
} from '../src/core/transfer'
import { downloadBlob } from '../src/core/download'
import { useDataTransfer } from '../src/composables/useDataTransfer'
import type { HistoryItem, TemplateRecord } from '../src/core/records'
import { i18n } from '../src/i18n'
import { hideToast, showToast, toastState } from '../src/composables/useToast'
import { installFakeHost } from './support/fakeHost'
import { FakeStorage } from './support/fakeStorage'

/** A file field's change event holding one file (its size may be claimed larger than its text). */
function fileEvent(text: string | null, size?: number) {
  const files = text === null ? [] : [new File([text], 'in.json', { type: 'application/json' })]
  if (files[0] && size !== undefined) Object.defineProperty(files[0], 'size', { value: size })
  const input = { files, value: 'C:\\fakepath\\in.json' }
  return { event: { target: input } as unknown as Event, input }
}

const rec = (id: number, title: string, extra: Partial<TemplateRecord> = {}): TemplateRecord => ({
  id,
  title,
  content: `c${id}`,
  category: '',
  count: 0,
  createdAt: 1,
  updatedAt: 1,
  ...extra,
})

let store: FakeStorage
beforeEach(() => {
  store = new FakeStorage()
  vi.stubGlobal('localStorage', store)
  i18n.global.locale.value = 'zh-CN'
})
afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
  i18n.global.locale.value = 'zh-CN'
})

describe('reading an opened file', () => {
  it.each([
    ['a byte-order mark is dropped', '\uFEFF{"a":1}', undefined, { a: 1 }],
    ['a file of exactly 50 MiB passes', '[1]', MAX_IMPORT_FILE_BYTES, [1]],
  ])('%s', async (_name, text, size, value) => {
    await expect(readJsonFile(fileEvent(text, size).event)).resolves.toEqual(value)
  })

  it.each([
    ['no file', null, undefined, 'No file selected'],
    ['one byte over 50 MiB', '[]', MAX_IMPORT_FILE_BYTES + 1, 'File too large (50.0MB), max 50MB'],
    ['80 MiB', '[]', 80 * 1024 * 1024 + 60_000, 'File too large (80.1MB), max 50MB'],
    ['no JSON', '{"a":', undefined, 'JSON parse failed'],
  ])('fails on %s', async (_name, text, size, message) => {
    await expect(readJsonFile(fileEvent(text, size).event)).rejects.toThrow(message)
  })
})

describe('the templates of an import file', () => {
  it('takes a bare array or an object with a templates array; anything else gives none', () => {
    const list = [{ title: 'a', content: 'x' }]
    expect(extractImportableTemplates(list, 5)).toHaveLength(1)
    expect(extractImportableTemplates({ templates: list }, 5)).toHaveLength(1)
    for (const value of [{ templates: {} }, { templates: 'x' }, 'x', null, 3, {}]) {
      expect(extractImportableTemplates(value, 5)).toEqual([])
    }
  })

  it('keeps objects with a title and content, defaults the rest, ignores ids and orders', () => {
    const list = [
      { id: 9, order: 2, title: 'a', content: 'x', category: 'C', count: 3, createdAt: 10, updatedAt: 11, isEncrypted: true, passwordHash: 'h' },
      { title: '  ', content: 'blank title kept' },
      { title: 'no content', content: '' },
      { content: 'no title' },
      null,
      'text',
      [1],
      { title: 'b', content: 'y', category: 5, count: -1, createdAt: 'x', isEncrypted: 'true', passwordHash: 1 },
    ]
    expect(extractImportableTemplates(list, 5)).toEqual([
      { title: 'a', content: 'x', category: 'C', count: 3, createdAt: 10, updatedAt: 11, isEncrypted: true, passwordHash: 'h' },
      { title: '  ', content: 'blank title kept', category: '', count: 0, createdAt: 5, updatedAt: 5, isEncrypted: false },
      { title: 'b', content: 'y', category: '', count: 0, createdAt: 5, updatedAt: 5, isEncrypted: false },
    ])
  })
})

describe('the shape of a backup file', () => {
  const resolve = (name: string) => (name === '提示词' ? name : '')
  it.each([
    ['an array', []],
    ['null', null],
    ['templates no array', { templates: {} }],
    ['templates null', { templates: null }],
    ['history no array', { clipboardHistory: 'x' }],
    ['settings an array', { settings: [] }],
    ['settings null', { settings: null }],
  ])('refuses %s', (_name, value) => {
    expect(planRestore(value, resolve)).toBeNull()
  })

  it('an object with none of the keys changes nothing; each present part is repaired', () => {
    expect(planRestore({ version: 'x' }, resolve)).toEqual({})
    const history = Array.from({ length: 50 }, (_, i) => ({ id: i + 1, content: `h${i}`, title: 't', time: i }))
    const plan = planRestore(
      {
        templates: [rec(4, 'kept', { category: '提示词' }), rec(4, 'gone category', { category: '已删除' })],
        settings: { opacity: 0.1, autoShowDelay: -1, locale: 'fr-FR', dark: true },
        clipboardHistory: history,
      },
      resolve,
    )!
    expect(plan.templates!.map((r) => [r.id, r.category])).toEqual([
      [4, '提示词'],
      [5, ''],
    ])
    expect(plan.settings).toEqual({ dark: true, opacity: 0.3 })
    expect(plan.history).toHaveLength(30)
    expect(plan.history![0]).toEqual({ ...history[0], pinned: false })
  })
})

describe('file names', () => {
  it('carry the UTC date, which may be the day before the local one', () => {
    const earlyInBeijing = new Date('2025-03-01T23:30:00Z') // already 2 March at UTC+8
    expect(exportFileName(earlyInBeijing)).toBe('plenoras-2025-03-01.json')
    expect(backupFileName(earlyInBeijing)).toBe('plenora-backup-2025-03-01.json')
  })
})

describe('saving through the host', () => {
  it('waits for the host to report how the save dialog ended; releases the address afterwards', async () => {
    const host = installFakeHost()
    try {
      vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:plenora://localhost/1')
      const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
      vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {})
      const cases: [Record<string, unknown>, unknown][] = [
        [{ status: 'saved' }, { status: 'saved' }],
        [{ status: 'cancelled' }, { status: 'cancelled' }],
        [{ status: 'failed', error: 'Permission denied' }, { status: 'failed', error: 'Permission denied' }],
      ]
      for (const [report, outcome] of cases) {
        const saving = downloadBlob('x', 'a.json')
        await vi.waitFor(() => expect(host.names()).toContain('event:listen'))
        host.emit('download:finished', { uri: 'blob:plenora://localhost/other', status: 'failed' }) // not ours
        expect(revoke).not.toHaveBeenCalled()
        host.emit('download:finished', { uri: 'blob:plenora://localhost/1', ...report })
        await expect(saving).resolves.toEqual(outcome)
        expect(revoke).toHaveBeenCalledTimes(1)
        revoke.mockClear()
        host.sent.length = 0
      }
    } finally {
      host.uninstall()
    }
  })
})

describe('export, import, backup and restore', () => {
  const library = () => [
    rec(41, 'newest', { category: '提示词', count: 2 }),
    rec(3, 'legacy', { content: 'b64', isEncrypted: true, passwordHash: '-1a2b', order: 0, extra: 'kept' } as Partial<TemplateRecord>),
  ]
  const historyOf = (n: number): HistoryItem[] =>
    Array.from({ length: n }, (_, i) => ({ id: n - i, content: `h${i}`, title: `t${i}`, time: 1000 + i, pinned: false }))

  function setup(confirms: boolean[] = []) {
    const saved: string[] = []
    vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
      void (b as Blob).text().then((t) => saved.push(t))
      return 'blob:x'
    })
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download)
    })
    const names: string[] = []
    const deps = {
      templates: ref<TemplateRecord[]>(library()),
      saveToStorageImmediate: vi.fn(),
      clipboardHistory: ref<HistoryItem[]>(historyOf(2)),
      saveHistory: vi.fn(),
      resolveCategory: (n: string) => (['提示词', '代码片段'].includes(n) ? n : ''),
      applyDarkMode: vi.fn(),
      onOpacityChange: vi.fn(),
      setPin: vi.fn(),
      setEdgeHide: vi.fn(async () => {}),
      setAutoShowDelay: vi.fn(),
      dialogConfirm: vi.fn(async () => confirms.shift() ?? false),
      showPasteTip: vi.fn(),
      onLibraryReplaced: vi.fn(),
      t: i18n.global.t as unknown as (k: string, p?: Record<string, unknown>) => string,
      isDark: ref(false),
      opacity: ref(0.8),
      autoHideOnCopy: ref(false),
      autoPaste: ref(true),
      isPinned: ref(true),
      edgeHideEnabled: ref(false),
      autoShowDelay: ref(3),
      sortMode: ref('count'),
      currentLocale: ref('zh-CN'),
    }
    return { deps, transfer: useDataTransfer(deps), saved, names, click }
  }
  const tip = (deps: ReturnType<typeof setup>['deps']) => deps.showPasteTip.mock.calls.at(-1)

  it('export: the library exactly as held, every key kept, two-space JSON', async () => {
    const { deps, transfer, saved, names } = setup()
    await transfer.exportTemplates()
    await vi.waitFor(() => expect(saved).toHaveLength(1))
    expect(saved[0]).toBe(JSON.stringify(library(), null, 2))
    expect(names[0]).toMatch(/^plenoras-\d{4}-\d{2}-\d{2}\.json$/)
    expect(tip(deps)).toEqual(['已导出模板'])
  })

  it('backup: version, time, library with legacy hashes, the nine settings, the history; restored elsewhere it brings all back', async () => {
    const { deps, transfer, saved, names } = setup()
    await transfer.backupAll()
    await vi.waitFor(() => expect(saved).toHaveLength(1))
    const backup = JSON.parse(saved[0])
    expect(Object.keys(backup)).toEqual(['version', 'exportedAt', 'templates', 'settings', 'clipboardHistory'])
    expect(backup.version).toBe('1.0')
    expect(backup.exportedAt).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/)
    expect(backup.templates[1].passwordHash).toBe('-1a2b')
    expect(backup.settings).toEqual({
      dark: false,
      opacity: 0.8,
      autoHide: false,
      autoPaste: true,
      pinned: true,
      edgeHide: false,
      autoShowDelay: 3,
      sortMode: 'count',
      locale: 'zh-CN',
    })
    expect(Object.keys(backup.settings)).toEqual(['dark', 'opacity', 'autoHide', 'autoPaste', 'pinned', 'edgeHide', 'autoShowDelay', 'sortMode', 'locale'])
    expect(names[0]).toMatch(/^plenora-backup-\d{4}-\d{2}-\d{2}\.json$/)
    expect(tip(deps)).toEqual(['已备份全部数据'])

    // The round trip: another state, confirmed, gets the library (repaired), settings and history.
    const other = setup([true])
    other.deps.templates.value = []
    other.deps.clipboardHistory.value = []
    const { event, input } = fileEvent(saved[0])
    await other.transfer.restoreBackup(event)
    expect(other.deps.templates.value).toEqual(
      library().map(({ extra: _drop, ...r }: TemplateRecord & { extra?: string }) => r),
    )
    expect(other.deps.clipboardHistory.value).toEqual(historyOf(2))
    expect(other.deps.onOpacityChange).toHaveBeenCalledWith(0.8)
    expect(other.deps.setPin).toHaveBeenCalledWith(true)
    expect(other.deps.onLibraryReplaced).toHaveBeenCalled()
    expect(other.deps.saveToStorageImmediate).toHaveBeenCalledTimes(1)
    expect(other.deps.saveHistory).toHaveBeenCalledTimes(1)
    expect(tip(other.deps)).toEqual(['已恢复备份'])
    expect(input.value).toBe('')
  })

  it('restore: settings by their rules, in their order; the history cut to 30; {} changes nothing', async () => {
    const { deps, transfer } = setup([true, true])
    const order: string[] = []
    for (const k of ['applyDarkMode', 'onOpacityChange', 'setPin', 'setEdgeHide', 'setAutoShowDelay'] as const) {
      deps[k].mockImplementation(async () => void order.push(k))
    }
    const file = {
      settings: { locale: 'fr-FR', autoShowDelay: 60001, opacity: 0.1, pinned: false, dark: true, edgeHide: true, autoHide: true, sortMode: 'custom' },
      clipboardHistory: historyOf(50),
    }
    await transfer.restoreBackup(fileEvent(JSON.stringify(file)).event)
    expect(order).toEqual(['applyDarkMode', 'onOpacityChange', 'setPin', 'setEdgeHide'])
    expect(deps.onOpacityChange).toHaveBeenCalledWith(0.3)
    expect(deps.setPin).toHaveBeenCalledWith(false)
    expect([deps.autoHideOnCopy.value, deps.sortMode.value, deps.currentLocale.value]).toEqual([true, 'custom', 'zh-CN'])
    expect(store.getItem('pn-sort-mode')).toBe('custom')
    expect(deps.clipboardHistory.value).toHaveLength(30)
    expect(deps.templates.value).toEqual(library()) // no templates key: the library stays

    await transfer.restoreBackup(fileEvent('{}').event)
    expect(tip(deps)).toEqual(['已恢复备份'])
    expect(deps.saveToStorageImmediate).not.toHaveBeenCalled()
  })

  it('restore: a wrong shape, broken JSON or a file over 50 MiB changes nothing; declining asks nothing more', async () => {
    const bad: [string, number?][] = [
      ['{"templates":[],"settings":[]}'],
      ['[{"title":"a","content":"b"}]'],
      ['{"templates":'],
      ['{"templates":[]}', MAX_IMPORT_FILE_BYTES + 1],
    ]
    for (const [text, size] of bad) {
      const { deps, transfer } = setup([true])
      const { event, input } = fileEvent(text, size)
      await transfer.restoreBackup(event)
      expect(deps.templates.value).toEqual(library())
      expect(deps.saveToStorageImmediate).not.toHaveBeenCalled()
      expect(deps.applyDarkMode).not.toHaveBeenCalled()
      expect(tip(deps)).toEqual(['恢复失败：文件格式错误', 2500, 'error'])
      expect(input.value).toBe('')
    }
    const { deps, transfer } = setup([false])
    const { event, input } = fileEvent('{"templates":[]}')
    await transfer.restoreBackup(event)
    expect(deps.templates.value).toEqual(library())
    expect(deps.showPasteTip).not.toHaveBeenCalled()
    expect(input.value).toBe('')
    await transfer.restoreBackup(fileEvent(null).event) // no file: not even a question
    expect(deps.dialogConfirm).toHaveBeenCalledTimes(1)
  })

  it('restore: {"templates": []} empties the library and closes what edited the old one', async () => {
    const { deps, transfer } = setup([true])
    await transfer.restoreBackup(fileEvent('{"templates":[]}').event)
    expect(deps.templates.value).toEqual([])
    expect(deps.onLibraryReplaced).toHaveBeenCalled()
  })

  const importFile = JSON.stringify({
    templates: [
      { id: 1, title: 'A', content: 'x', category: '代码片段', passwordHash: 'h', isEncrypted: true },
      { title: 'B', content: 'y', category: '不存在' },
      { title: '', content: 'skipped' },
    ],
  })

  it('import, merge: appended at the end with the ids after the largest, categories resolved', async () => {
    const { deps, transfer } = setup([true])
    const { event, input } = fileEvent(importFile)
    await transfer.importTemplates(event)
    expect(deps.dialogConfirm).toHaveBeenCalledWith('导入模板', expect.stringContaining('检测到 2 个模板'))
    const added = deps.templates.value.slice(2)
    expect(deps.templates.value.slice(0, 2)).toEqual(library())
    expect(added.map((r) => [r.id, r.title, r.category, r.isEncrypted, r.passwordHash])).toEqual([
      [42, 'A', '代码片段', true, 'h'],
      [43, 'B', '', false, undefined],
    ])
    expect('passwordHash' in added[1]).toBe(false)
    expect(deps.saveToStorageImmediate).toHaveBeenCalledTimes(1)
    expect(deps.onLibraryReplaced).not.toHaveBeenCalled()
    expect(toastState).toMatchObject({ show: true, message: '已合并导入 2 个模板', type: 'success' })
    expect(input.value).toBe('')

    // The same file again is added again (no duplicate check).
    const again = setup([true])
    again.deps.templates.value = deps.templates.value
    await again.transfer.importTemplates(fileEvent(importFile).event)
    expect(again.deps.templates.value.map((r) => r.id)).toEqual([41, 3, 42, 43, 44, 45])
  })

  it('import, overwrite: the second question confirmed empties the library first; declining both changes nothing', async () => {
    const { deps, transfer } = setup([false, true])
    i18n.global.locale.value = 'en-US'
    await transfer.importTemplates(fileEvent(importFile).event)
    expect(deps.templates.value.map((r) => [r.id, r.title])).toEqual([
      [1, 'A'],
      [2, 'B'],
    ])
    expect(deps.onLibraryReplaced).toHaveBeenCalled()
    expect(toastState.message).toBe('overwritten 2 templates imported')

    const declined = setup([false, false])
    await declined.transfer.importTemplates(fileEvent(importFile).event)
    expect(declined.deps.dialogConfirm).toHaveBeenCalledTimes(2)
    expect(declined.deps.templates.value).toEqual(library())
    expect(declined.deps.saveToStorageImmediate).not.toHaveBeenCalled()
  })

  it('import: no usable template or an unreadable file is reported without a question', async () => {
    const cases: [string, string, number?][] = [
      ['{"templates":{}}', '导入已中止：文件中没有可用的模板'],
      ['[{"title":"no content"}]', '导入已中止：文件中没有可用的模板'],
      ['not json', '导入失败：文件格式错误'],
      ['[]', '导入失败：文件格式错误', MAX_IMPORT_FILE_BYTES + 1],
    ]
    for (const [text, message, size] of cases) {
      const { deps, transfer } = setup([true])
      const { event, input } = fileEvent(text, size)
      await transfer.importTemplates(event)
      expect(toastState).toMatchObject({ show: true, message, type: 'error' })
      expect(deps.dialogConfirm).not.toHaveBeenCalled()
      expect(deps.templates.value).toEqual(library())
      expect(input.value).toBe('')
    }
  })

  it('a file over 50 MiB is refused before any reading progress is shown (import and restore)', async () => {
    const shown: string[] = []
    showToast('')
    hideToast()
    const stop = watch(() => toastState.message, (m) => shown.push(m), { flush: 'sync' })
    const { deps, transfer } = setup([true])
    await transfer.importTemplates(fileEvent('[]', MAX_IMPORT_FILE_BYTES + 1).event)
    await transfer.restoreBackup(fileEvent('{}', MAX_IMPORT_FILE_BYTES + 1).event)
    stop()
    expect(shown).toEqual(['导入失败：文件格式错误'])
    expect(tip(deps)).toEqual(['恢复失败：文件格式错误', 2500, 'error'])
  })

  it('a large file shows its reading progress until it is read', async () => {
    const { transfer } = setup([true])
    const { event } = fileEvent('[]', 2 * 1024 * 1024)
    const reading = transfer.importTemplates(event)
    expect(toastState).toMatchObject({ show: true, message: '正在读取文件… 0%', type: 'info' })
    await reading
    expect(toastState.message).toBe('导入已中止：文件中没有可用的模板')
  })
})
