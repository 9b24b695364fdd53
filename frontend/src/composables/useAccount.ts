// The account. It is local to this page: signing in or up stores a user name, and nothing else. No
// password is checked, sent or kept, and there is no login at any server. The account gives the cloud
// synchronisation its identity: the user id "u_" + the name, and a device id made once per installation.
import { reactive, ref } from 'vue'
import { commandTimeout, STORAGE_KEYS } from '../core/constants'
import { invokeWithTimeout } from '../core/invoke'
import { logger } from '../core/log'
import { isPlainObject } from '../core/settings'
import { safeGetItem, safeRemoveItem, safeSetItem } from '../core/storage'
import { getErrorMsg } from '../core/util'
import { showToast } from './useToast'

type Translate = (key: string) => string

export interface AccountOptions {
  /** Whether cloud synchronisation is on (sign-out then offers to delete the cloud copy). */
  isCloudSyncEnabled: () => boolean
  dialogConfirm: (title: string, message: string) => Promise<boolean>
  t: Translate
}

/** The window event by which other modules learn of a sign-out. */
export const LOGOUT_EVENT = 'pn:logout'

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')

/** A random UUID (version 4) in its 36-character lower-case form. */
export function randomUuid(): string {
  const c = globalThis.crypto as Crypto | undefined
  if (typeof c?.randomUUID === 'function') {
    try {
      return c.randomUUID()
    } catch (e) {
      logger.warn(`[Auth] crypto.randomUUID 调用失败，改用 getRandomValues: ${getErrorMsg(e)}`)
    }
  }
  if (typeof c?.getRandomValues !== 'function') throw new Error('Secure random number generator not available')
  const b = c.getRandomValues(new Uint8Array(16))
  b[6] = (b[6] & 0x0f) | 0x40
  b[8] = (b[8] & 0x3f) | 0x80
  const h = hex(b)
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`
}

/** The device id, made and stored when missing; empty when no secure random source exists (tried again next time). */
export function ensureDeviceId(): string {
  const stored = safeGetItem(STORAGE_KEYS.deviceId)
  if (stored) return stored
  try {
    const id = randomUuid()
    safeSetItem(STORAGE_KEYS.deviceId, id)
    return id
  } catch (e) {
    logger.error(`[Auth] 生成设备标识失败，本次跳过: ${getErrorMsg(e)}`)
    return ''
  }
}

export function useAccount(options: AccountOptions) {
  const { t } = options
  const isLoggedIn = ref(false)
  const userName = ref('')
  const userAvatar = ref('')
  const showLoginModal = ref(false)
  const showRegisterModal = ref(false)
  const showUserMenu = ref(false)
  const loginForm = reactive({ username: '', password: '' })
  const registerForm = reactive({ username: '', password: '', confirmPassword: '' })

  function signIn(name: string): void {
    isLoggedIn.value = true
    userName.value = name
    safeSetItem(STORAGE_KEYS.userName, name)
    safeSetItem(STORAGE_KEYS.userId, `u_${name}`)
    ensureDeviceId()
  }

  function handleLogin(): void {
    // Blanks count as content; the password is only required, never used.
    if (loginForm.username === '' || loginForm.password === '') {
      showToast(t('auth.inputRequired'), 'error')
      return
    }
    signIn(loginForm.username)
    showLoginModal.value = false
    Object.assign(loginForm, { username: '', password: '' })
    showToast(t('auth.loginSuccess'), 'success')
  }

  function handleRegister(): void {
    if (registerForm.username === '' || registerForm.password === '') {
      showToast(t('auth.inputRequired'), 'error')
      return
    }
    if (registerForm.password !== registerForm.confirmPassword) {
      showToast(t('tip.passwordMismatch'), 'error')
      return
    }
    signIn(registerForm.username)
    showRegisterModal.value = false
    Object.assign(registerForm, { username: '', password: '', confirmPassword: '' })
    showToast(t('auth.registerSuccess'), 'success')
  }

  function setUserAvatar(dataUrl: string): void {
    userAvatar.value = dataUrl
    safeSetItem(STORAGE_KEYS.userAvatar, dataUrl) // too large for the storage: shown until the next start
  }

  /** Removes a password that an older version kept in the WebDAV settings. */
  function dropStoredWebdavPassword(): void {
    const raw = safeGetItem(STORAGE_KEYS.webdavConfig)
    if (raw === null) return
    let config: unknown
    try {
      config = JSON.parse(raw)
    } catch {
      return // not ours to repair
    }
    if (isPlainObject(config) && 'password' in config) {
      delete config.password
      safeSetItem(STORAGE_KEYS.webdavConfig, JSON.stringify(config))
    }
  }

  /** Signs out without asking. Each step's failure is reported and the next step runs. */
  async function handleLogout(): Promise<void> {
    try {
      await invokeWithTimeout('api_reset_identity', undefined, commandTimeout('api_reset_identity'))
    } catch (e) {
      logger.warn(`[Auth] 重置身份信息失败: ${getErrorMsg(e)}`)
      showToast(t('auth.resetIdentityFailed'), 'error')
    }
    isLoggedIn.value = false
    userName.value = ''
    userAvatar.value = ''
    safeRemoveItem(STORAGE_KEYS.userName)
    safeRemoveItem(STORAGE_KEYS.userId)
    safeRemoveItem(STORAGE_KEYS.userAvatar)
    try {
      await invokeWithTimeout('delete_webdav_password', undefined, commandTimeout('delete_webdav_password'))
    } catch (e) {
      logger.warn(`[Auth] 删除系统凭据库中的 WebDAV 密码失败: ${getErrorMsg(e)}`)
    }
    dropStoredWebdavPassword()
    window.dispatchEvent(new CustomEvent(LOGOUT_EVENT))
    showUserMenu.value = false
    showToast(t('auth.loggedOut'), 'info')
  }

  /** The profile dialog's sign-out: first the question whether to delete the cloud copy, when sync is on. */
  async function onLogout(): Promise<void> {
    if (options.isCloudSyncEnabled()) {
      if (await options.dialogConfirm(t('dialog.logoutCloud'), t('auth.confirmDeleteCloud'))) {
        try {
          const userId = safeGetItem(STORAGE_KEYS.userId) ?? ''
          await invokeWithTimeout('api_sync_delete', { userId }, commandTimeout('api_sync_delete'))
          showToast(t('sync.cloudDataDeleted'), 'info')
        } catch (e) {
          logger.warn(`[Logout] 删除云端同步数据失败: ${getErrorMsg(e)}`)
        }
      }
    }
    await handleLogout()
  }

  /** Start-up: the signed-in state as stored. */
  function restoreLoginState(): void {
    const name = safeGetItem(STORAGE_KEYS.userName)
    if (!name) return
    isLoggedIn.value = true
    userName.value = name
    userAvatar.value = safeGetItem(STORAGE_KEYS.userAvatar) ?? ''
    if (!safeGetItem(STORAGE_KEYS.userId)) safeSetItem(STORAGE_KEYS.userId, `u_${name}`)
    ensureDeviceId()
  }

  return {
    isLoggedIn,
    userName,
    userAvatar,
    showLoginModal,
    showRegisterModal,
    showUserMenu,
    loginForm,
    registerForm,
    handleLogin,
    handleRegister,
    setUserAvatar,
    onLogout,
    handleLogout,
    restoreLoginState,
  }
}

export type Account = ReturnType<typeof useAccount>
