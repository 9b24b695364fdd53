import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { useWebdavSync, type WebdavConfig } from '../src/composables/useWebdavSync'
import { sanitizeTemplates, type TemplateRecord } from '../src/core/records'
import { logger } from '../src/core/log'
import { pasteTipState } from '../src/composables/usePasteTip'
import { toastState, hideToast } from '../src/composables/useToast'
import { i18n } from '../src/i18n'
import { installFakeHost, type FakeHost } from './support/fakeHost'
import { FakeStorage } from './support/fakeStorage'
import { logMessages, mountComposable } from './support/composable'

const KEY = 'pn-webdav-config'
const rec = (id: number, title: string, category = ''): TemplateRecord => ({
  id,
  title,
  content: `c${id}`,
  category,
  count: 0,
  createdAt: 1,
  updatedAt: 1,
})

let storage: FakeStorage
let host: FakeHost

/** The module over a small application: two templates, the settings as refs, a confirm that answers `confirm`. */
function setup(options: { confirm?: boolean } = {}) {
  const ctx = {
    templates: ref<TemplateRecord[]>([rec(1, 'a'), rec(2, 'b', 'Work')]),
    isDark: ref(false),
    opacity: ref(0.9),
    autoHideOnCopy: ref(true),
    autoPaste: ref(false),
    isPinned: ref(true),
    autoShowDelay: ref(3),
    sortMode: ref('count'),
    currentLocale: ref('zh-CN'),
    saveToStorage: vi.fn(),
    t: i18n.global.t as (key: string, named?: Record<string, unknown>) => string,
    dialogConfirm: vi.fn(async () => options.confirm ?? true),
    sanitizeTemplates: (list: readonly unknown[]) => sanitizeTemplates(list, (name) => (name === 'Work' ? name : '')),
    onLibraryReplaced: vi.fn(),
    applyDarkMode: vi.fn((dark: boolean) => (ctx.isDark.value = dark)),
    applyOpacity: vi.fn((o: number) => (ctx.opacity.value = o)),
    applyEdgeHide: vi.fn(),
  }
  const { value, wrapper } = mountComposable(() => useWebdavSync(ctx))
  return { sync: value, ctx, wrapper }
}

const config = (over: Partial<WebdavConfig> = {}): WebdavConfig => ({
  url: 'https://dav.example/dav',
  username: 'me',
  password: '',
  enabled: false,
  ...over,
})

beforeEach(() => {
  storage = new FakeStorage()
  vi.stubGlobal('localStorage', storage)
  host = installFakeHost()
  logger.clear()
  hideToast()
  i18n.global.locale.value = 'zh-CN'
})
afterEach(() => {
  host.uninstall()
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('the configuration and its password', () => {
  it('a plain password left in storage moves to the credential store and out of storage', async () => {
    storage.setItem(KEY, JSON.stringify({ url: 'u', username: 'n', password: 'old pw', enabled: true, extra: 1 }))
    const { sync } = setup()
    await sync.loadSyncConfig()
    expect(host.sent.filter((m) => m.name === 'save_webdav_password').map((m) => m.args)).toEqual([{ password: 'old pw' }])
    expect(host.names()).not.toContain('get_webdav_password')
    expect(storage.getItem(KEY)).toBe('{"url":"u","username":"n","enabled":true}')
    expect(sync.syncConfig.value).toEqual({ url: 'u', username: 'n', password: 'old pw', enabled: true })
    expect(logMessages(logger, 'info')).toContain('[CloudSync] WebDAV 密码已迁移至系统凭据库')
  })

  it('a failed move keeps the plain password and says why', async () => {
    storage.setItem(KEY, JSON.stringify({ url: 'u', password: 'old pw' }))
    host.failures.set('save_webdav_password', '打开系统凭据库失败: no service')
    const { sync } = setup()
    await sync.loadSyncConfig()
    expect(JSON.parse(storage.getItem(KEY)!).password).toBe('old pw')
    expect(sync.syncConfig.value.password).toBe('old pw')
    expect(toastState).toMatchObject({ show: true, type: 'error', message: 'WebDAV 密码迁移到系统凭据库失败：打开系统凭据库失败: no service' })
    expect(logMessages(logger, 'error')).toEqual(['[CloudSync] WebDAV 密码迁移失败: 打开系统凭据库失败: no service'])
  })

  it.each([
    ['a stored password', 'pw', 'pw'],
    ['none stored', null, ''],
  ])('without a plain password the stored one is read: %s', async (_name, stored, expected) => {
    storage.setItem(KEY, JSON.stringify({ url: 7, username: 'n', enabled: 'yes' }))
    host.answers.set('get_webdav_password', stored)
    const { sync } = setup()
    await sync.loadSyncConfig()
    expect(sync.syncConfig.value).toEqual({ url: '', username: 'n', password: expected, enabled: false })
  })

  it('unreadable text is ignored and a failed read only logs', async () => {
    storage.setItem(KEY, '{"url":')
    host.failures.set('get_webdav_password', 'dbus down')
    const { sync } = setup()
    await sync.loadSyncConfig()
    expect(sync.syncConfig.value).toEqual(config({ url: '', username: '' }))
    expect(logMessages(logger, 'warn')).toEqual(['[CloudSync] 读取系统凭据库中的 WebDAV 密码失败: dbus down'])
  })

  it('an emptied password field keeps the password; a typed one goes to the store, never to storage', async () => {
    const { sync } = setup()
    await sync.saveSyncConfig(config({ password: 'typed' }))
    await sync.saveSyncConfig(config({ url: 'https://other/dav', password: '' }))
    expect(sync.syncConfig.value).toEqual(config({ url: 'https://other/dav', password: 'typed' }))
    expect(host.sent.filter((m) => m.name === 'save_webdav_password').map((m) => m.args.password)).toEqual(['typed'])
    expect(storage.getItem(KEY)).toBe('{"url":"https://other/dav","username":"me","enabled":false}')

    host.failures.set('save_webdav_password', 'refused')
    await sync.saveSyncConfig(config({ password: 'second' }))
    expect(sync.syncConfig.value.password).toBe('second')
    expect(toastState.message).toBe('保存 WebDAV 密码到系统凭据库失败：refused')
    expect(logMessages(logger, 'error')).toEqual(['[CloudSync] 保存 WebDAV 密码失败: refused'])
  })

  it('sign-out forgets the password held; the next transfer asks the store again', async () => {
    const { sync } = setup()
    await sync.saveSyncConfig(config({ password: 'typed' }))
    window.dispatchEvent(new Event('pn:logout'))
    expect(sync.syncConfig.value).toEqual(config())
    host.answers.set('get_webdav_password', null)
    await sync.syncUpload()
    const upload = host.sent.find((m) => m.name === 'webdav_upload')!
    expect(upload.args.password).toBe('')
    expect(host.names()).toContain('get_webdav_password')
  })
})

describe('upload', () => {
  it('without an address only the tip shows', async () => {
    const { sync } = setup()
    await sync.syncUpload()
    await sync.syncDownload()
    expect(host.names()).toEqual([])
    expect(pasteTipState).toMatchObject({ show: true, text: '请先配置 WebDAV', variant: 'success' })
  })

  it('sends the library and five settings as one file, telling its progress, then clears its message', async () => {
    vi.useFakeTimers()
    const { sync } = setup()
    await sync.saveSyncConfig(config({ password: 'pw' }))
    let finish!: () => void
    host.answers.set('webdav_upload', new Promise<null>((resolve) => (finish = () => resolve(null))))
    const running = sync.syncUpload()
    await vi.waitFor(() => expect(host.names()).toContain('webdav_upload'))
    expect(sync.syncStatus).toMatchObject({ syncing: true, message: '正在上传...', error: false })
    host.emit('webdav:progress', { direction: 'upload', done: 50, total: 200 })
    host.emit('webdav:progress', { direction: 'download', done: 10, total: 10 })
    expect(sync.syncStatus.progress).toBe(0.25)
    finish()
    await running

    const { args } = host.sent.find((m) => m.name === 'webdav_upload')!
    expect(Object.keys(args)).toEqual(['url', 'username', 'password', 'filename', 'content'])
    expect(args).toMatchObject({ url: 'https://dav.example/dav', username: 'me', password: 'pw', filename: 'plenora-sync.json' })
    const file = JSON.parse(args.content as string)
    expect(Object.keys(file)).toEqual(['version', 'exportedAt', 'templates', 'settings'])
    expect(file.version).toBe('1.0')
    expect(file.exportedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/)
    expect(file.templates).toEqual([rec(1, 'a'), rec(2, 'b', 'Work')])
    expect(JSON.stringify(file.settings)).toBe('{"dark":false,"opacity":0.9,"autoHide":true,"autoPaste":false,"pinned":true}')
    expect(sync.syncStatus).toMatchObject({ syncing: false, message: '上传成功', error: false, progress: null })
    expect(pasteTipState).toMatchObject({ text: '云同步上传成功', variant: 'success' })
    vi.advanceTimersByTime(3_000)
    expect(sync.syncStatus.message).toBe('')
  })

  it('a refusal and a time-out are told apart', async () => {
    vi.useFakeTimers()
    const { sync } = setup()
    await sync.saveSyncConfig(config({ password: 'pw' }))
    host.failures.set('webdav_upload', '服务器错误: HTTP status client error (401 Unauthorized)')
    await sync.syncUpload()
    expect(sync.syncStatus).toMatchObject({ syncing: false, message: '上传失败', error: true })
    expect(pasteTipState).toMatchObject({ text: '上传失败：服务器错误: HTTP status client error (401 Unauthorized)', variant: 'error' })

    host.failures.clear()
    host.answers.set('webdav_upload', new Promise(() => {}))
    const running = sync.syncUpload()
    await vi.advanceTimersByTimeAsync(120_000)
    await running
    expect(sync.syncStatus).toMatchObject({ syncing: false, message: '操作结果未知，请稍后手动核对', error: true })
    expect(logMessages(logger, 'warn')[0]).toMatch(/^\[CloudSync\] WebDAV 上传超时，操作结果未知，请稍后手动核对: invoke\("webdav_upload"\) 超时/)
  })
})

describe('download', () => {
  async function downloaded(text: unknown, confirm = true) {
    const app = setup({ confirm })
    await app.sync.saveSyncConfig(config({ password: 'pw' }))
    host.answers.set('webdav_download', text)
    await app.sync.syncDownload()
    return app
  }

  it.each([
    ['not JSON', '{"templates":'],
    ['a byte-order mark first', '\uFEFF{"templates":[]}'],
    ['an array', '[]'],
    ['a number', '3'],
    ['null', 'null'],
  ])('%s: the data is refused and nothing changes', async (_name, text) => {
    const { sync, ctx } = await downloaded(text)
    expect(toastState).toMatchObject({ show: true, message: '数据格式错误', type: 'error' })
    expect(sync.syncStatus).toMatchObject({ syncing: false, message: '' })
    expect(ctx.dialogConfirm).not.toHaveBeenCalled()
    expect(ctx.templates.value).toHaveLength(2)
  })

  it('an object with neither templates nor settings ends silently', async () => {
    const { sync, ctx } = await downloaded('{"templates":{},"settings":[]}')
    expect(toastState.show).toBe(false)
    expect(sync.syncStatus.message).toBe('')
    expect(ctx.dialogConfirm).not.toHaveBeenCalled()
  })

  it('confirmed, the library is replaced and saved and the settings applied, but the pin', async () => {
    const file = {
      templates: [{ ...rec(7, 'x', 'Work'), extra: 'kept' }, rec(7, 'y', 'Gone')],
      settings: { dark: true, opacity: 0.5, autoPaste: true, pinned: false, sortMode: 'custom' },
    }
    const { sync, ctx } = await downloaded(JSON.stringify(file))
    expect(ctx.dialogConfirm).toHaveBeenCalledWith('下载云端数据', '下载将覆盖本地模板，确定继续吗？')
    expect(ctx.templates.value.map((r) => [r.title, r.category])).toEqual([
      ['x', 'Work'],
      ['y', ''],
    ])
    expect(new Set(ctx.templates.value.map((r) => r.id)).size).toBe(2)
    expect(ctx.onLibraryReplaced).toHaveBeenCalled()
    expect(ctx.saveToStorage).toHaveBeenCalledTimes(1)
    expect([ctx.isDark.value, ctx.opacity.value, ctx.autoPaste.value, ctx.isPinned.value, ctx.sortMode.value]).toEqual([
      true,
      0.5,
      true,
      true,
      'custom',
    ])
    expect(sync.syncStatus).toMatchObject({ syncing: false, message: '下载成功', error: false })
    expect(pasteTipState.text).toBe('云同步下载成功')
  })

  it('settings alone leave the library; an empty library empties it; declined changes nothing', async () => {
    let app = await downloaded('{"settings":{"dark":true}}')
    expect(app.ctx.templates.value).toHaveLength(2)
    expect(app.ctx.isDark.value).toBe(true)
    expect(app.ctx.saveToStorage).not.toHaveBeenCalled()

    app = await downloaded('{"templates":[]}')
    expect(app.ctx.templates.value).toEqual([])

    app = await downloaded('{"templates":[],"settings":{"dark":true}}', false)
    expect(app.ctx.templates.value).toHaveLength(2)
    expect(app.ctx.isDark.value).toBe(false)
    expect(app.sync.syncStatus.message).toBe('已取消')
  })

  it('a failed download says why and keeps the library', async () => {
    const app = setup()
    await app.sync.saveSyncConfig(config({ password: 'pw' }))
    host.failures.set('webdav_download', '下载内容过大（104857601 字节，上限 104857600 字节）')
    await app.sync.syncDownload()
    expect(app.sync.syncStatus).toMatchObject({ message: '下载失败', error: true })
    expect(pasteTipState.text).toBe('下载失败：下载内容过大（104857601 字节，上限 104857600 字节）')
    expect(app.ctx.templates.value).toHaveLength(2)
  })

  it('what one profile uploads, another downloads as the same library', async () => {
    const first = setup()
    await first.sync.saveSyncConfig(config({ password: 'pw' }))
    await first.sync.syncUpload()
    const content = host.sent.find((m) => m.name === 'webdav_upload')!.args.content

    const second = setup()
    second.ctx.templates.value = []
    await second.sync.saveSyncConfig(config({ password: 'pw' }))
    host.answers.set('webdav_download', content)
    await second.sync.syncDownload()
    expect(second.ctx.templates.value).toEqual(first.ctx.templates.value)
  })
})
