// The WebDAV backup: the server configuration (kept in local storage without its password, which lives
// in the system's credential store through the host), and the two transfers of the library as one file,
// "plenora-sync.json", started from the WebDAV panel's buttons. Nothing is transferred on its own.
//
// The shell creates it once with the application's context (the same one the cloud sync gets) and
// calls `loadSyncConfig` in its start-up. Sign-out dispatches "pn:logout", which forgets the password
// held in memory.
import { onUnmounted, reactive, ref, type Ref } from 'vue'
import { listen } from '../host/events'
import { commandTimeout, STORAGE_KEYS, SYNC_STATUS_CLEAR_MS } from '../core/constants'
import { InvokeTimeoutError, invokeWithTimeout } from '../core/invoke'
import { logger } from '../core/log'
import type { TemplateRecord } from '../core/records'
import { applySyncedSettings, isPlainObject, type SettingsApplyContext } from '../core/settings'
import { safeGetItem, saveJsonSetting } from '../core/storage'
import { getErrorMsg } from '../core/util'
import { PASTE_TIP_DURATION_MS, showPasteTip } from './usePasteTip'
import { showToast } from './useToast'

type Translate = (key: string, named?: Record<string, unknown>) => string

/** The file in the configured folder. */
export const WEBDAV_FILE_NAME = 'plenora-sync.json'
/** The host's progress event of a running transfer. */
export const WEBDAV_PROGRESS_EVENT = 'webdav:progress'

export interface WebdavConfig {
  url: string
  username: string
  /** Held in memory only; its lasting copy is in the credential store. */
  password: string
  /** Stored and loaded; nothing sets or reads it. */
  enabled: boolean
}

export interface WebdavSyncStatus {
  syncing: boolean
  message: string
  /** true marks `message` as a failure */
  error?: boolean
  /** How far the running transfer has come (0..1), when the host can tell. */
  progress?: number | null
}

/** The backup file: the library and five settings. */
export interface WebdavSyncFile {
  version: '1.0'
  exportedAt: string
  templates: TemplateRecord[]
  settings: { dark: boolean; opacity: number; autoHide: boolean; autoPaste: boolean; pinned: boolean }
}

/** What the module uses of the application (the cloud sync's context has all of it). */
export interface WebdavSyncContext extends SettingsApplyContext {
  templates: Ref<TemplateRecord[]>
  isDark: Ref<boolean>
  opacity: Ref<number>
  isPinned: Ref<boolean>
  /** The library's immediate save. */
  saveToStorage: () => void
  t: Translate
  dialogConfirm: (title: string, message: string) => Promise<boolean>
  sanitizeTemplates: (list: readonly unknown[]) => TemplateRecord[]
  /** Told when the library was replaced as a whole (no edit field may be written into another record). */
  onLibraryReplaced?: () => void
}

interface ProgressEvent {
  direction: 'upload' | 'download'
  done: number
  total: number | null
}

const emptyConfig = (): WebdavConfig => ({ url: '', username: '', password: '', enabled: false })

export function useWebdavSync(ctx: WebdavSyncContext) {
  const { t } = ctx
  const syncConfig = ref<WebdavConfig>(emptyConfig())
  const syncStatus = reactive<WebdavSyncStatus>({ syncing: false, message: '' })
  let passwordLoaded = false
  let clearTimer: ReturnType<typeof setTimeout> | null = null

  const call = <T>(command: string, args?: Record<string, unknown>) =>
    invokeWithTimeout<T>(command, args, commandTimeout(command))

  /** The configuration without its password, keys in their order. */
  function persistWebdavConfig(): void {
    const { url, username, enabled } = syncConfig.value
    saveJsonSetting(STORAGE_KEYS.webdavConfig, { url, username, enabled })
  }

  function setStatus(syncing: boolean, message: string, error: boolean): void {
    Object.assign(syncStatus, { syncing, message, error })
  }

  function scheduleWebdavStatusClear(): void {
    if (clearTimer !== null) clearTimeout(clearTimer)
    clearTimer = setTimeout(() => {
      clearTimer = null
      syncStatus.message = ''
    }, SYNC_STATUS_CLEAR_MS)
  }

  /** A password left in local storage by an older version goes to the credential store. */
  async function migratePlainWebdavPassword(): Promise<void> {
    const password = syncConfig.value.password
    if (!password) return
    try {
      await call('save_webdav_password', { password })
      persistWebdavConfig()
      passwordLoaded = true
      logger.info('[CloudSync] WebDAV 密码已迁移至系统凭据库')
    } catch (e) {
      const reason = getErrorMsg(e)
      showToast(t('sync.passwordMigrateFailedWithReason', { reason }), 'error')
      logger.error(`[CloudSync] WebDAV 密码迁移失败: ${reason}`)
    }
  }

  async function loadStoredWebdavPassword(): Promise<void> {
    if (passwordLoaded) return
    try {
      const stored = await call<string | null>('get_webdav_password')
      passwordLoaded = true
      if (typeof stored === 'string') syncConfig.value.password = stored
    } catch (e) {
      logger.warn(`[CloudSync] 读取系统凭据库中的 WebDAV 密码失败: ${getErrorMsg(e)}`)
    }
  }

  async function loadSyncConfig(): Promise<void> {
    const text = safeGetItem(STORAGE_KEYS.webdavConfig)
    if (text !== null) {
      let stored: unknown
      try {
        stored = JSON.parse(text)
      } catch {
        stored = undefined
      }
      if (isPlainObject(stored)) {
        const next = { ...syncConfig.value }
        for (const key of ['url', 'username', 'password'] as const) {
          if (typeof stored[key] === 'string') next[key] = stored[key] as string
        }
        if (typeof stored.enabled === 'boolean') next.enabled = stored.enabled
        syncConfig.value = next
      }
    }
    await migratePlainWebdavPassword()
    if (!syncConfig.value.password) await loadStoredWebdavPassword()
  }

  /** The panel's edited configuration; an emptied password field keeps the password held. */
  async function saveSyncConfig(edited: WebdavConfig): Promise<void> {
    const typed = edited.password
    syncConfig.value = { ...syncConfig.value, ...edited, password: typed || syncConfig.value.password }
    persistWebdavConfig()
    if (!typed) return
    try {
      await call('save_webdav_password', { password: typed })
      passwordLoaded = true
    } catch (e) {
      const reason = getErrorMsg(e)
      showToast(t('sync.passwordSaveFailedWithReason', { reason }), 'error')
      logger.error(`[CloudSync] 保存 WebDAV 密码失败: ${reason}`)
    }
  }

  /** The password for a transfer: the one held, else the stored one, else none (the server decides). */
  async function resolveWebdavPassword(): Promise<string> {
    if (syncConfig.value.password) return syncConfig.value.password
    try {
      const stored = await call<string | null>('get_webdav_password')
      if (typeof stored !== 'string') return ''
      syncConfig.value.password = stored
      passwordLoaded = true
      return stored
    } catch (e) {
      logger.warn(`[CloudSync] 读取系统凭据库中的 WebDAV 密码失败: ${getErrorMsg(e)}`)
      return ''
    }
  }

  function clearWebdavSensitiveCache(): void {
    syncConfig.value.password = ''
    passwordLoaded = false
  }

  /** Runs a transfer while its progress events move `syncStatus.progress`. */
  async function withProgress<T>(direction: ProgressEvent['direction'], work: () => Promise<T>): Promise<T> {
    syncStatus.progress = null
    let stop: (() => void) | undefined
    try {
      stop = await listen<ProgressEvent>(WEBDAV_PROGRESS_EVENT, (p) => {
        if (p?.direction !== direction) return
        syncStatus.progress = p.total ? Math.min(1, p.done / p.total) : null
      })
    } catch {
      // A host that cannot tell the progress: the transfer goes on without it.
    }
    try {
      return await work()
    } finally {
      stop?.()
      syncStatus.progress = null
    }
  }

  function transferFailed(e: unknown, kind: 'upload' | 'download'): void {
    const reason = getErrorMsg(e) || t('tip.unknownError')
    if (e instanceof InvokeTimeoutError) {
      setStatus(false, t('sync.timeoutUnknownResult'), true)
      const what = kind === 'upload' ? '上传' : '下载'
      logger.warn(`[CloudSync] WebDAV ${what}超时，操作结果未知，请稍后手动核对: ${reason}`)
    } else {
      setStatus(false, t(kind === 'upload' ? 'sync.uploadFailed' : 'sync.downloadFailed'), true)
    }
    showPasteTip(`${t(kind === 'upload' ? 'tip.uploadFailed' : 'tip.downloadFailed')}：${reason}`, PASTE_TIP_DURATION_MS, 'error')
  }

  function buildSyncFile(): WebdavSyncFile {
    return {
      version: '1.0',
      exportedAt: new Date().toISOString(),
      templates: ctx.templates.value,
      settings: {
        dark: ctx.isDark.value,
        opacity: ctx.opacity.value,
        autoHide: ctx.autoHideOnCopy.value,
        autoPaste: ctx.autoPaste.value,
        pinned: ctx.isPinned.value,
      },
    }
  }

  async function syncUpload(): Promise<void> {
    if (!syncConfig.value.url) {
      showPasteTip(t('tip.webdavNotConfigured'))
      return
    }
    setStatus(true, t('sync.syncingUpload'), false)
    const content = JSON.stringify(buildSyncFile())
    try {
      const { url, username } = syncConfig.value
      const password = await resolveWebdavPassword()
      await withProgress('upload', () =>
        call('webdav_upload', { url, username, password, filename: WEBDAV_FILE_NAME, content }),
      )
      setStatus(false, t('sync.uploadSuccess'), false)
      showPasteTip(t('tip.uploadSuccess'), PASTE_TIP_DURATION_MS, 'success')
    } catch (e) {
      transferFailed(e, 'upload')
    }
    scheduleWebdavStatusClear()
  }

  async function syncDownload(): Promise<void> {
    if (!syncConfig.value.url) {
      showPasteTip(t('tip.webdavNotConfigured'))
      return
    }
    setStatus(true, t('sync.syncingDownload'), false)
    let text: unknown
    try {
      const { url, username } = syncConfig.value
      const password = await resolveWebdavPassword()
      text = await withProgress('download', () =>
        call<string>('webdav_download', { url, username, password, filename: WEBDAV_FILE_NAME }),
      )
    } catch (e) {
      transferFailed(e, 'download')
      scheduleWebdavStatusClear()
      return
    }

    let data: unknown
    try {
      data = typeof text === 'string' ? JSON.parse(text) : undefined
    } catch {
      data = undefined
    }
    if (!isPlainObject(data)) {
      showToast(t('tip.invalidData'), 'error')
      setStatus(false, '', false)
      return
    }
    const hasTemplates = Array.isArray(data.templates)
    const hasSettings = isPlainObject(data.settings)
    if (!hasTemplates && !hasSettings) {
      setStatus(false, '', false)
      return
    }
    if (await ctx.dialogConfirm(t('dialog.downloadCloud'), t('tip.downloadConfirm'))) {
      if (hasTemplates) {
        ctx.templates.value = ctx.sanitizeTemplates(data.templates as unknown[])
        ctx.onLibraryReplaced?.()
        ctx.saveToStorage()
      }
      if (hasSettings) applySyncedSettings(data.settings, ctx)
      setStatus(false, t('sync.downloadSuccess'), false)
      showPasteTip(t('tip.downloadSuccess'), PASTE_TIP_DURATION_MS, 'success')
    } else {
      setStatus(false, t('sync.canceled'), false)
    }
    scheduleWebdavStatusClear()
  }

  const onLogout = () => clearWebdavSensitiveCache()
  window.addEventListener('pn:logout', onLogout)
  onUnmounted(() => {
    window.removeEventListener('pn:logout', onLogout)
    if (clearTimer !== null) clearTimeout(clearTimer)
    clearTimer = null
  })

  return {
    syncConfig,
    syncStatus,
    loadSyncConfig,
    saveSyncConfig,
    clearWebdavSensitiveCache,
    syncUpload,
    syncDownload,
  }
}
