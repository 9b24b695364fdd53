import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import UpdateModal from '../src/views/UpdateModal.vue'
import { installFakeHost, type FakeHost } from './support/fakeHost'
import { testI18n } from './support/i18n'
import { logMessages } from './support/composable'

let host: FakeHost
let opened: string[]

async function settle() {
  for (let i = 0; i < 30; i++) await Promise.resolve()
}

function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

/** A fresh module graph with the real catalogue (zh-CN), bridge and notices. */
async function start(confirmAnswer = true) {
  vi.resetModules()
  const mod = await import('../src/composables/useUpdates')
  const { logger } = await import('../src/core/log')
  const { toastState } = await import('../src/composables/useToast')
  const t = testI18n().global.t as unknown as (key: string) => string
  const trackEvent = vi.fn()
  const dialogConfirm = vi.fn(async () => confirmAnswer)
  const u = mod.useUpdates({ trackEvent, dialogConfirm, t })
  return { u, logger, toastState, trackEvent, dialogConfirm, warnings: () => logMessages(logger, 'warn') }
}

const PATCH = {
  hasUpdate: true,
  version: '1.4.1',
  type: 'patch',
  url: 'https://api.example.test/p/a.exe',
  sha256: 'ab'.repeat(32),
  size: 100,
  releaseNotes: '',
  minVersion: '1.4.0',
  forceUpdate: false,
}
const VERSION = { hasUpdate: true, version: '2.0.0', url: 'https://example.test/get', size: 0, releaseNotes: '', forceUpdate: false }

const sentArgs = (name: string) => host.sent.filter((m) => m.name === name).map((m) => m.args)
const commands = () => host.names().filter((n) => !n.includes(':'))

beforeEach(() => {
  localStorage.clear()
  host = installFakeHost()
  opened = []
  vi.spyOn(window, 'open').mockImplementation((url) => {
    opened.push(String(url))
    return null
  })
})

afterEach(() => {
  vi.restoreAllMocks()
  host.uninstall()
  document.body.innerHTML = ''
})

describe('the auto-update switch', () => {
  it("shows the host's switch at start; a failing read leaves it off", async () => {
    host.answers.set('get_auto_update_config', true)
    let { u } = await start()
    await u.loadAutoUpdate()
    expect(u.autoUpdateEnabled.value).toBe(true)
    host.failures.set('get_auto_update_config', '获取配置目录失败: no HOME')
    ;({ u } = await start())
    await u.loadAutoUpdate()
    expect(u.autoUpdateEnabled.value).toBe(false)
  })

  it('switching on stores it and runs the automatic update, whose result is a success notice; off only stores', async () => {
    host.answers.set('auto_update', '无可用补丁')
    const { u, toastState } = await start()
    const toggled = u.toggleAutoUpdate()
    expect(u.autoUpdateEnabled.value).toBe(true) // shown at once
    await toggled
    expect(commands()).toEqual(['set_auto_update_config', 'auto_update'])
    expect(sentArgs('set_auto_update_config')).toEqual([{ enabled: true }])
    expect([toastState.message, toastState.type]).toEqual(['无可用补丁', 'success'])
    await u.toggleAutoUpdate()
    expect(commands()).toEqual(['set_auto_update_config', 'auto_update', 'set_auto_update_config'])
    expect(u.autoUpdateEnabled.value).toBe(false)
  })

  it('a refused store puts the switch back and says so; a failing automatic update is only logged', async () => {
    host.failures.set('set_auto_update_config', '保存配置失败: No space left on device')
    let { u, toastState, warnings } = await start()
    await u.toggleAutoUpdate()
    expect(u.autoUpdateEnabled.value).toBe(false)
    expect([toastState.message, toastState.type]).toEqual(['自动更新设置失败，已还原', 'error'])
    expect(warnings()).toEqual(['设置自动更新配置失败，已还原'])
    expect(commands()).toEqual(['set_auto_update_config'])

    host.failures.clear()
    host.failures.set('auto_update', '检查补丁失败: 请求失败: offline')
    ;({ u, toastState, warnings } = await start())
    await u.toggleAutoUpdate()
    expect(u.autoUpdateEnabled.value).toBe(true)
    expect(warnings()).toEqual(['触发自动更新失败'])
    expect(toastState.show).toBe(false)
  })
})

describe('checks', () => {
  it('a manual check that finds a version opens the dialog, a quiet one does not; a running check is not repeated', async () => {
    const answer = deferred<unknown>()
    host.answers.set('api_check_version', answer.promise)
    const { u } = await start()
    const first = u.checkForUpdates(false)
    const second = u.checkForUpdates(false)
    answer.resolve(VERSION)
    await Promise.all([first, second])
    expect(sentArgs('api_check_version')).toHaveLength(1)
    expect(u.showUpdateModal.value).toBe(true)
    expect(u.checkingUpdate.value).toBe(false)

    u.showUpdateModal.value = false
    host.answers.set('api_check_version', VERSION)
    host.answers.set('api_check_patch', PATCH)
    u.quietChecks()
    await settle()
    expect(u.showUpdateModal.value).toBe(false)
    expect(u.patchInfo.value).toEqual(PATCH)
  })

  it('failures are logged only for a manual check, and nothing is shown', async () => {
    host.failures.set('api_check_version', '版本数据为空')
    host.failures.set('api_check_patch', '补丁数据为空')
    const { u, logger, toastState } = await start()
    u.quietChecks()
    await settle()
    expect(logMessages(logger, 'error')).toEqual([])
    await u.checkForUpdates(false)
    await u.checkForPatch(false)
    expect(logMessages(logger, 'error')).toEqual(['检查更新失败', '检查补丁失败'])
    expect(toastState.show).toBe(false)
    expect(u.showUpdateModal.value).toBe(false)
  })
})

describe('the patch flow', () => {
  it('downloads with progress, asks, shows 100 and has the host install the package it returned', async () => {
    const download = deferred<unknown>()
    host.answers.set('download_patch', download.promise)
    const { u, trackEvent, dialogConfirm } = await start()
    u.patchInfo.value = PATCH
    const flow = u.downloadAndApplyPatch()
    await settle()
    expect(u.patchDownloading.value).toBe(true)
    expect(trackEvent).toHaveBeenCalledWith('patch_download', { version: '1.4.1' })
    expect(sentArgs('download_patch')).toEqual([{ url: PATCH.url, sha256: PATCH.sha256 }])
    host.emit('patch:progress', { received: 50, total: 100 })
    expect(u.patchProgress.value).toBe(40)
    host.emit('patch:progress', { received: 100, total: null }) // no declared length: the record's size
    expect(u.patchProgress.value).toBe(79)
    download.resolve('/tmp/plenora-0/patch_abababababababab.exe')
    await flow
    expect(dialogConfirm).toHaveBeenCalledWith('应用补丁', '补丁已下载完成，是否立即应用？\n应用后程序将自动关闭并重启。')
    expect(u.patchProgress.value).toBe(100)
    expect(sentArgs('apply_patch')).toEqual([{ patchPath: '/tmp/plenora-0/patch_abababababababab.exe' }])
    expect(u.patchDownloading.value).toBe(false)
    expect(opened).toEqual([])
    host.emit('patch:progress', { received: 1, total: 100 }) // no longer listened to
    expect(u.patchProgress.value).toBe(100)
  })

  it('declining keeps the package uninstalled and the button usable; a record without a digest sends ""', async () => {
    host.answers.set('download_patch', '/tmp/p.exe')
    const { u } = await start(false)
    u.patchInfo.value = { ...PATCH, sha256: undefined as unknown as string }
    await u.downloadAndApplyPatch()
    expect(sentArgs('download_patch')[0].sha256).toBe('')
    expect([u.patchProgress.value, u.patchDownloading.value]).toEqual([0, false])
    expect(commands()).not.toContain('apply_patch')
  })

  it.each([
    ['download_patch', '下载失败: error sending request for url (https://api.example.test/p/a.exe)', true],
    ['download_patch', '读取数据失败: connection reset', true],
    ['download_patch', '下载失败，HTTP状态: 404 Not Found', true],
    ['apply_patch', '补丁安装进程提前退出（退出码: 3），安装未完成', true],
    ['download_patch', 'SHA256 校验值必须为 64 位十六进制字符串', false],
    ['download_patch', '补丁下载地址主机不在白名单（仅允许 api.example.test）', false],
    ['download_patch', '补丁下载地址必须为 HTTPS 协议', false],
    ['download_patch', '下载失败，HTTP状态: 302 Found', false], // a redirect the host would not follow
    ['download_patch', '补丁文件超过大小上限（524288000 字节）', false],
    ['download_patch', 'SHA256校验失败: 期望 aa, 实际 bb', false],
    ['apply_patch', '补丁文件未经本次下载校验，拒绝安装', false],
    ['apply_patch', '补丁文件校验失败，拒绝安装: 期望 aa, 实际 bb', false],
  ])('%s failing with %s: the browser opens the address: %s', async (command, error, opens) => {
    host.answers.set('download_patch', '/tmp/p.exe')
    host.failures.set(command, error)
    const { u, toastState } = await start()
    u.patchInfo.value = PATCH
    await u.downloadAndApplyPatch()
    expect(toastState.type).toBe('error')
    expect(toastState.message).toBe(opens ? `补丁应用失败，将打开浏览器手动下载：${error}` : error)
    expect(opened).toEqual(opens ? [PATCH.url] : [])
    expect(u.patchDownloading.value).toBe(false)
  })

  it('an address the browser refuses is logged; without an address nothing starts', async () => {
    host.failures.set('download_patch', '下载失败: offline')
    const { u, warnings } = await start()
    u.patchInfo.value = { ...PATCH, url: 'file:///tmp/a.exe' }
    await u.downloadAndApplyPatch()
    expect(opened).toEqual([])
    expect(warnings()).toEqual(['补丁下载失败且更新链接不可用'])
    u.patchInfo.value = { ...PATCH, url: '' }
    await u.downloadAndApplyPatch()
    expect(sentArgs('download_patch')).toHaveLength(1)
  })
})

describe('Update Now', () => {
  it.each([
    ['https://example.test/get', true],
    ['file:///etc/passwd', false],
    ['not an address', false],
  ])('%s opens: %s', async (url, opens) => {
    const { u, trackEvent, toastState, warnings } = await start()
    u.versionInfo.value = { ...VERSION, url }
    u.openUpdateUrl()
    expect(trackEvent).toHaveBeenCalledWith('update_click', { version: '2.0.0' })
    expect(opened).toEqual(opens ? [url] : [])
    expect(toastState.show ? toastState.message : null).toBe(opens ? null : '无法打开链接：地址无效或协议不受支持')
    expect(warnings()).toEqual(opens ? [] : ['拒绝打开非法更新链接'])
  })
})

describe('UpdateModal', () => {
  let wrapper: VueWrapper | null = null
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
  })
  function show(props: Record<string, unknown>) {
    wrapper = mount(UpdateModal as never, {
      attachTo: document.body,
      props: { visible: true, versionInfo: null, patchInfo: null, patchDownloading: false, patchProgress: 0, ...props } as never,
      global: { plugins: [testI18n()] },
    })
    return wrapper
  }
  const q = <E extends HTMLElement = HTMLElement>(sel: string) => document.querySelector<E>(sel)
  const text = (sel: string) => q(sel)?.textContent?.trim() ?? null

  it.each([
    [1_572_864, 1536, '大小：1.5 MB', '大小：2 KB'],
    [undefined, 0, '大小：0.0 MB', '大小：0 KB'],
    [-5, 'abc', '大小：0.0 MB', '大小：0 KB'],
    [Infinity, NaN, '大小：0.0 MB', '大小：0 KB'],
  ])('sizes %s and %s read %s and %s', (versionSize, patchSize, mb, kb) => {
    show({ versionInfo: { ...VERSION, size: versionSize }, patchInfo: { ...PATCH, size: patchSize } })
    expect(text('[data-section="version"] .section__size')).toBe(mb)
    expect(text('[data-section="patch"] .section__size')).toBe(kb)
  })

  it('offers Update Now for a version alone, Download Patch once a patch is there, and nothing without either', async () => {
    const w = show({ versionInfo: { ...VERSION, releaseNotes: 'a\nb' } })
    expect(text('[data-section="version"] .section__version')).toBe('v2.0.0')
    expect(q('[data-section="version"] .section__notes')?.textContent).toBe('a\nb')
    q('[data-action="update-now"]')?.click()
    expect(w.emitted('openUrl')).toHaveLength(1)

    await w.setProps({ patchInfo: PATCH } as never)
    expect(q('[data-action="update-now"]')).toBeNull()
    expect(text('[data-section="patch"] .section__version')).toBe('v1.4.1 (patch)')
    expect(text('[data-section="patch"] .section__notes')).toBe('暂无更新说明')
    q('[data-action="download-patch"]')?.click()
    expect(w.emitted('downloadPatch')).toHaveLength(1)

    await w.setProps({ patchDownloading: true, patchProgress: 40 } as never)
    expect(q<HTMLButtonElement>('[data-action="download-patch"]')?.hasAttribute('disabled')).toBe(true)
    expect(text('[data-action="download-patch"]')).toBe('下载中...')
    expect(text('[data-testid="patch-progress"]')).toBe('40%')

    await w.setProps({ versionInfo: { ...VERSION, hasUpdate: false }, patchInfo: { ...PATCH, hasUpdate: false } } as never)
    expect(text('.no-update')).toBe('当前已是最新版本')
    expect(document.querySelectorAll('.btn--primary')).toHaveLength(0)
    await w.setProps({ visible: false } as never)
    expect(q('[data-testid="update-overlay"]')).toBeNull()
  })

  it('a forced update disables Later and says so; the overlay still closes it', async () => {
    const w = show({ versionInfo: { ...VERSION, forceUpdate: true } })
    expect(text('.section__force')).toBe('强制更新')
    const later = q<HTMLButtonElement>('[data-action="later"]')
    expect(later?.disabled).toBe(true)
    q('.modal')?.click() // inside the dialog: no close
    expect(w.emitted('close')).toBeUndefined()
    q('[data-testid="update-overlay"]')?.click()
    await nextTick()
    expect(w.emitted('close')).toHaveLength(1)
  })
})
