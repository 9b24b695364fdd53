import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { watch } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { FakeStorage } from './support/fakeStorage'
import { installFakeHost, type FakeHost } from './support/fakeHost'
import { testI18n } from './support/i18n'
import { logMessages } from './support/composable'
import { ensureDeviceId, randomUuid, useAccount } from '../src/composables/useAccount'
import { useCacheClear } from '../src/composables/useCacheClear'
import { toastState } from '../src/composables/useToast'
import { encodeRemove, HostStorage } from '../src/core/hostStorage'
import { logger } from '../src/core/log'
import { setPageStorage, storageKeys } from '../src/core/storage'
import ProfileModal from '../src/views/ProfileModal.vue'

let host: FakeHost
const i18n = testI18n()
const t = i18n.global.t as unknown as (key: string) => string
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/
let wrappers: VueWrapper[] = []

function account({ syncOn = false, answers = [] as boolean[] } = {}) {
  const questions: string[] = []
  const a = useAccount({
    isCloudSyncEnabled: () => syncOn,
    dialogConfirm: async (_title, message) => (questions.push(message), answers.shift() ?? false),
    t,
  })
  return { a, questions }
}
const stored = (...keys: string[]) => keys.map((k) => localStorage.getItem(k))

beforeEach(() => {
  localStorage.clear()
  host = installFakeHost()
  logger.clear()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrappers.forEach((w) => w.unmount())
  wrappers = []
  vi.useRealTimers()
  vi.unstubAllGlobals()
  host.uninstall()
})

describe('signing in and up', () => {
  it('stores the name as typed and "u_" + name; the device id is made once and outlives the sign-out', async () => {
    const { a } = account()
    Object.assign(a.loginForm, { username: ' alice', password: ' ' }) // blanks count as content
    a.handleLogin()
    expect(stored('pn-user-name', 'pn-user-id')).toEqual([' alice', 'u_ alice'])
    const device = localStorage.getItem('pn-device-id')!
    expect(device).toMatch(UUID)
    expect([a.isLoggedIn.value, a.loginForm.username, toastState.message]).toEqual([true, '', t('auth.loginSuccess')])

    await a.handleLogout()
    Object.assign(a.registerForm, { username: 'bob', password: 'p', confirmPassword: 'p' })
    a.handleRegister()
    expect(stored('pn-user-name', 'pn-user-id', 'pn-device-id')).toEqual(['bob', 'u_bob', device])
  })

  it.each([
    ['login', { username: '', password: 'x' }, 'auth.inputRequired'],
    ['login', { username: 'a', password: '' }, 'auth.inputRequired'],
    ['register', { username: 'a', password: 'secret', confirmPassword: 'secreT' }, 'tip.passwordMismatch'],
  ] as const)('%s with %o: %s, nothing stored', (which, form, notice) => {
    const { a } = account()
    if (which === 'login') Object.assign(a.loginForm, form)
    else Object.assign(a.registerForm, form)
    if (which === 'login') a.handleLogin()
    else a.handleRegister()
    expect([a.isLoggedIn.value, toastState.message, localStorage.length]).toEqual([false, t(notice), 0])
  })

  it('at start the stored name signs in again and a missing user id is written again', () => {
    localStorage.setItem('pn-user-name', 'carol')
    localStorage.setItem('pn-user-avatar', 'data:image/png;base64,AA==')
    const { a } = account()
    a.restoreLoginState()
    expect([a.isLoggedIn.value, a.userName.value, a.userAvatar.value]).toEqual([true, 'carol', 'data:image/png;base64,AA=='])
    expect(localStorage.getItem('pn-user-id')).toBe('u_carol')
  })
})

describe('the device id without randomUUID', () => {
  it('16 random bytes with the version and variant bits; none at all: empty, logged, tried again next time', () => {
    vi.stubGlobal('crypto', { getRandomValues: (b: Uint8Array) => b.fill(0xff) })
    expect(randomUuid()).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff')
    vi.stubGlobal('crypto', { randomUUID: () => { throw new Error('blocked') }, getRandomValues: (b: Uint8Array) => b.fill(0) })
    expect(randomUuid()).toBe('00000000-0000-4000-8000-000000000000')
    vi.stubGlobal('crypto', {})
    expect(ensureDeviceId()).toBe('')
    expect(localStorage.getItem('pn-device-id')).toBeNull()
    expect(logMessages(logger, 'error')).toEqual(['[Auth] 生成设备标识失败，本次跳过: Secure random number generator not available'])
  })
})

describe('signing out', () => {
  beforeEach(() => {
    for (const [k, v] of Object.entries({
      'pn-user-name': 'alice',
      'pn-user-id': 'u_alice',
      'pn-user-avatar': 'data:x',
      'pn-device-id': 'dev-1',
      'pn-cloud-sync-enabled': '1',
      'pn-cloud-local-last-modified': '5',
      'pn-webdav-config': JSON.stringify({ url: 'https://dav.example', username: 'u', password: 'old' }),
    })) {
      localStorage.setItem(k, v)
    }
  })

  it.each([
    // cloud sync on, answer, delete fails -> questions, delete called
    [false, false, false, 0, false],
    [true, false, false, 1, false],
    [true, true, true, 1, true], // a failed delete is only logged
  ])('sync %s, answered %s, delete failing %s', async (syncOn, answer, fails, asked, deleted) => {
    if (fails) host.failures.set('api_sync_delete', '请求失败: down')
    const { a, questions } = account({ syncOn, answers: [answer] })
    a.restoreLoginState()
    const heard = vi.fn()
    window.addEventListener('pn:logout', heard)
    await a.onLogout()
    window.removeEventListener('pn:logout', heard)
    expect(questions).toHaveLength(asked)
    expect(host.names()).toEqual([...(deleted ? ['api_sync_delete'] : []), 'api_reset_identity', 'delete_webdav_password'])
    if (deleted) expect(host.sent[0].args).toEqual({ userId: 'u_alice' })
    expect(logMessages(logger, 'warn')).toEqual(fails ? ['[Logout] 删除云端同步数据失败: 请求失败: down'] : [])
    expect([a.isLoggedIn.value, toastState.message, heard.mock.calls.length]).toEqual([false, t('auth.loggedOut'), 1])
    expect(stored('pn-user-name', 'pn-user-id', 'pn-user-avatar')).toEqual([null, null, null])
    // Kept: the device, the sync switch and time, and the WebDAV settings without their password.
    expect(stored('pn-device-id', 'pn-cloud-sync-enabled', 'pn-cloud-local-last-modified')).toEqual(['dev-1', '1', '5'])
    expect(JSON.parse(localStorage.getItem('pn-webdav-config')!)).toEqual({ url: 'https://dav.example', username: 'u' })
  })

  it('a failed identity reset is shown, a failed keyring deletion logged, and the sign-out goes on', async () => {
    host.failures.set('api_reset_identity', 'x')
    host.failures.set('delete_webdav_password', 'locked')
    const { a } = account()
    a.restoreLoginState()
    const shown: string[] = []
    const stop = watch(() => toastState.message, (m) => shown.push(m), { flush: 'sync' })
    await a.handleLogout()
    stop()
    expect(shown).toEqual([t('auth.resetIdentityFailed'), t('auth.loggedOut')])
    expect(logMessages(logger, 'warn')).toEqual(['[Auth] 重置身份信息失败: x', '[Auth] 删除系统凭据库中的 WebDAV 密码失败: locked'])
    expect(a.isLoggedIn.value).toBe(false)
  })
})

describe('the avatar', () => {
  function profile() {
    const props = {
      visible: true,
      userName: 'alice',
      avatar: '',
      cloudSyncEnabled: false,
      autoSyncEnabled: false,
      cloudSyncing: false,
      cloudSyncLastSync: '',
      cloudSyncMessage: '',
      cloudSyncError: false,
      cloudSyncDeviceCount: 0,
    }
    const w = mount(ProfileModal, { props, global: { plugins: [i18n] }, attachTo: document.body })
    wrappers.push(w)
    return w
  }
  const el = (selector: string) => document.querySelector(selector) as HTMLElement

  it('a preset is stored as an SVG data URL, not as its path', async () => {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg"><text>客</text></svg>'
    vi.stubGlobal('fetch', vi.fn(async () => new Response(svg)))
    const w = profile()
    el('[data-action="avatar-picker"]').click()
    await flushPromises()
    el('[data-avatar="/avatars/service.svg"]').click()
    await flushPromises()
    const url = w.emitted('selectAvatar')![0][0] as string
    expect(url.startsWith('data:image/svg+xml;base64,')).toBe(true)
    expect(new TextDecoder().decode(Uint8Array.from(atob(url.split(',')[1]), (c) => c.charCodeAt(0)))).toBe(svg)
    expect(document.querySelector('[data-testid="avatar-picker"]')).toBeNull()
  })

  it.each([
    [2_097_152, 1],
    [2_097_153, 0],
  ])('a picture of %i bytes: taken %i times', async (size, taken) => {
    const w = profile()
    el('[data-action="avatar-picker"]').click()
    await flushPromises()
    const field = el('[data-field="avatar-file"]') as HTMLInputElement
    Object.defineProperty(field, 'files', { value: [new File([new Uint8Array(size)], 'a.png', { type: 'image/png' })] })
    field.dispatchEvent(new Event('change'))
    await vi.waitFor(() => expect(w.emitted('uploadAvatar')?.length ?? 0).toBe(taken))
    if (taken) expect((w.emitted('uploadAvatar')![0][0] as string).startsWith('data:image/png;base64,')).toBe(true)
  })
})

describe('clearing the cache', () => {
  const keys = {
    'plenoras-v1': '[]',
    'pn-dark': '1',
    'pn-consent-accepted': 'true',
    'pn-user-name': 'alice',
    'pn-user-id': 'u_alice',
    'pn-device-id': 'dev-1',
    'pn-settings-version': 'v4',
  }

  it.each([
    [true, ['pn-device-id', 'pn-settings-version', 'pn-user-id', 'pn-user-name'], 1],
    [false, Object.keys(keys).sort(), 0],
  ])('answered %s: keys left %o, reloads %i', async (answer, left, reloads) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    for (const [k, v] of Object.entries(keys)) localStorage.setItem(k, v)
    const reload = vi.fn()
    const flushPending = vi.fn()
    const { clearCache } = useCacheClear({ t, dialogConfirm: async () => answer, flushPending, reload })
    await clearCache()
    const remaining = Array.from({ length: localStorage.length }, (_, i) => localStorage.key(i)!).sort()
    expect(remaining).toEqual(left)
    expect(flushPending).toHaveBeenCalledTimes(reloads) // pending writes are written before the keys go
    await vi.advanceTimersByTimeAsync(999)
    expect(reload).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(reload).toHaveBeenCalledTimes(reloads)
    if (reloads) expect(toastState.message).toBe(t('tip.cacheCleared'))
  })

  it('the log goes too: nothing of it is written back when the page goes away for the reload', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    for (const [k, v] of Object.entries(keys)) localStorage.setItem(k, v)
    logger.error('before the clear', { secret: 'old entry' })
    logger.flush()
    expect(localStorage.getItem('pn-logs')).toContain('before the clear')
    const { clearCache } = useCacheClear({ t, dialogConfirm: async () => true, flushPending: () => {}, reload: vi.fn() })
    await clearCache()
    expect(localStorage.getItem('pn-logs')).toBeNull()
    expect(logger.getLogs()).toEqual([])
    window.dispatchEvent(new Event('pagehide'))
    expect(localStorage.getItem('pn-logs') ?? '[]').not.toContain('before the clear')
    expect(JSON.parse(localStorage.getItem('pn-logs') ?? '[]')).toEqual([])
  })

  it("inside the program it clears the host's store and leaves the web view's own storage alone", async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const sent: unknown[][] = []
    setPageStorage(new HostStorage(keys, async (command, args) => void sent.push([command, args]), () => {}))
    // The web view's own storage: an earlier version's data, which the first start took over.
    localStorage.setItem('plenoras-v1', '[{"id":1}]')
    localStorage.setItem('pn-dark', '1')
    const reload = vi.fn()
    try {
      const { clearCache } = useCacheClear({ t, dialogConfirm: async () => true, flushPending: () => {}, reload })
      await clearCache()
      expect(storageKeys().sort()).toEqual(['pn-device-id', 'pn-settings-version', 'pn-user-id', 'pn-user-name'])
      expect(sent).toEqual(
        ['plenoras-v1', 'pn-dark', 'pn-consent-accepted'].map((key) => [
          'storage_write',
          { text: encodeRemove(key) },
        ]),
      )
      expect([localStorage.getItem('plenoras-v1'), localStorage.getItem('pn-dark')]).toEqual(['[{"id":1}]', '1'])
      await vi.advanceTimersByTimeAsync(1_000)
      expect(reload).toHaveBeenCalledTimes(1)
    } finally {
      setPageStorage(null)
    }
  })

  it('a failure is shown with its reason and nothing reloads', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const refusing = new FakeStorage()
    refusing.setItem('pn-dark', '1')
    refusing.refuseAll = true
    vi.stubGlobal('localStorage', refusing)
    const reload = vi.fn()
    const { clearCache } = useCacheClear({ t, dialogConfirm: async () => true, flushPending: () => {}, reload })
    await clearCache()
    await vi.advanceTimersByTimeAsync(2_000)
    expect(reload).not.toHaveBeenCalled()
    expect(toastState.message).toBe(i18n.global.t('tip.cacheClearFailed', { reason: 'denied' }))
    expect(refusing.getItem('pn-dark')).toBe('1')
  })
})
