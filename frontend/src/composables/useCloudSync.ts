// Cloud synchronisation of the library: one copy per account at the web service. Uploads the sync payload,
// pulls the stored copy and applies it, asks the account's status, and decides from time stamps and the
// user's answers whether a pulled copy may replace local data. Runs on the profile dialog's buttons, when
// the switch is turned on, and once 3 s after start while the switch is on.
//
// The shell creates it once with the application's state (`SyncAppContext`); `onLibraryReplaced` closes
// the edit panel of a record that a pulled library replaced, as a restored backup does.
import { getCurrentScope, onScopeDispose, reactive, ref, watch, type Ref } from 'vue'
import { commandTimeout, MAX_HISTORY_ITEMS, STORAGE_KEYS, SYNC_STATUS_CLEAR_MS } from '../core/constants'
import { invokeWithTimeout, InvokeTimeoutError } from '../core/invoke'
import { logger } from '../core/log'
import { normalizeHistory, type HistoryItem, type TemplateRecord } from '../core/records'
import { applySyncedSettings, isPlainObject, settingsSnapshot, type SettingsState } from '../core/settings'
import { loadBoolSetting, safeGetItem, safeSetItem, saveBoolSetting, saveJsonSetting } from '../core/storage'
import {
  collectSyncPayload,
  normalizeSyncTimestamp,
  truncatedTemplateTotal,
  type CollectedPayload,
  type SyncPayload,
} from '../core/syncPayload'
import { getErrorMsg } from '../core/util'
import { showToast } from './useToast'

type Translate = (key: string, named?: Record<string, unknown>) => string

export interface SyncAppContext extends SettingsState {
  templates: Ref<TemplateRecord[]>
  categories: Ref<string[]>
  clipboardHistory: Ref<HistoryItem[]>
  /** The template store's immediate save. */
  saveToStorage: () => void
  applyDarkMode: (dark: boolean) => void
  applyOpacity: (opacity: number) => void
  applyEdgeHide: (on: boolean) => Promise<void> | void
  t: Translate
  dialogConfirm: (title: string, message: string) => Promise<boolean>
  sanitizeTemplates: (list: readonly unknown[]) => TemplateRecord[]
  /** The library was replaced as a whole: no edit field may be written into another record. */
  onLibraryReplaced?: () => void
}

/** What the cloud-sync tab of the profile dialog shows (the fields of `cloudSyncState`). */
export interface CloudSyncView {
  cloudSyncEnabled: boolean
  autoSyncEnabled: boolean
  cloudSyncing: boolean
  cloudSyncLastSync: string
  cloudSyncMessage: string
  cloudSyncError: boolean
  cloudSyncDeviceCount: number
}

/** After switching on: the status and a pull this much later. */
export const SWITCH_ON_FOLLOW_UP_MS = 500
/** The start-up sync runs this long after the switch is found or turned on. */
export const STARTUP_SYNC_DELAY_MS = 3_000
/** A notice that says what a cut payload left out stays this long. */
const TRUNCATION_NOTICE_MS = 8_000

/** What a cut upload left out, as the notice counts it. */
type CutCounts = { templates: number; templateTotal: number; history: number; historyTotal: number }
/** A stored upload; `cut` when the payload had to be cut down to fit. */
interface Uploaded {
  cut: CutCounts | null
}

interface DownloadResult {
  hasData?: unknown
  data?: unknown
  lastModified?: unknown
  lastSync?: unknown
}
interface StatusResult {
  deviceCount?: unknown
  devices?: unknown
  lastSync?: unknown
  lastModified?: unknown
}

const nowText = () => new Date().toLocaleString()
const failureText = (e: unknown, t: Translate) => getErrorMsg(e) || t('tip.unknownError')

export function useCloudSync(ctx: SyncAppContext) {
  const { t } = ctx
  const cloudSyncState = reactive({
    enabled: false,
    autoSync: safeGetItem(STORAGE_KEYS.cloudAutoSync) === 'true',
    syncing: false,
    lastSync: '',
    message: '',
    error: false,
    deviceCount: 0,
    devices: [] as unknown[],
  })
  const autoSyncEnabled = ref(cloudSyncState.autoSync)
  let busy = false
  let messageTimer: ReturnType<typeof setTimeout> | null = null
  let followUpTimer: ReturnType<typeof setTimeout> | null = null
  let startupTimer: ReturnType<typeof setTimeout> | null = null

  const userId = () => safeGetItem(STORAGE_KEYS.userId) ?? ''
  const deviceId = () => safeGetItem(STORAGE_KEYS.deviceId) ?? ''
  const hasSyncIdentity = () => userId() !== '' && deviceId() !== ''

  function getLocalLastModified(): number {
    const n = Number.parseInt(safeGetItem(STORAGE_KEYS.cloudLocalLastModified) ?? '', 10)
    return Number.isFinite(n) ? n : 0
  }
  function setLocalLastModified(ms: number): void {
    safeSetItem(STORAGE_KEYS.cloudLocalLastModified, String(Math.trunc(ms)))
  }

  function cancelMessageClear(): void {
    if (messageTimer !== null) clearTimeout(messageTimer)
    messageTimer = null
  }

  function scheduleMessageClear(): void {
    cancelMessageClear()
    messageTimer = setTimeout(() => {
      messageTimer = null
      cloudSyncState.message = ''
    }, SYNC_STATUS_CLEAR_MS)
  }

  function setStatus(key: string, error: boolean, named?: Record<string, unknown>): void {
    cloudSyncState.message = named ? t(key, named) : t(key)
    cloudSyncState.error = error
  }

  function keptLocal(): void {
    setStatus('sync.keptLocalData', false)
    showToast(t('sync.keptLocalDataTip'), 'info')
  }

  const localTime = (ms: number) => new Date(ms).toLocaleString()

  function confirmCloudOverwrite(local: number | null, server: number | null): Promise<boolean> {
    const message =
      local !== null && server !== null
        ? t('sync.overwriteConfirm', { local: localTime(local), server: localTime(server) })
        : t('sync.cloudNewerConfirm')
    return ctx.dialogConfirm(t('dialog.cloudSync'), message)
  }

  async function shouldApplyCloudData(local: number | null, server: number | null): Promise<boolean> {
    if (local !== null && server !== null) {
      if (local <= server) return true
      if (await confirmCloudOverwrite(local, server)) return true
      keptLocal()
      return false
    }
    if (await confirmCloudOverwrite(local, server)) return true
    keptLocal()
    logger.info('[CloudSync] 时间戳未知，用户取消拉取，保留本地数据')
    return false
  }

  /** The payload of the application's state now, cut down to the size limit when needed. */
  function collect(): CollectedPayload {
    const collected = collectSyncPayload({
      templates: ctx.templates.value,
      categories: ctx.categories.value,
      settings: settingsSnapshot(ctx),
      clipboardHistory: ctx.clipboardHistory.value,
    })
    const cut = collected.truncation
    if (cut) {
      logger.warn(`[CloudSync] 同步数据过大，已截断至 ${cut.templates.kept} 模板 + ${cut.clipboardHistory.kept} 历史`)
    }
    return collected
  }
  const collectSyncData = (): SyncPayload => collect().payload

  async function applyCategories(list: unknown[]): Promise<void> {
    const kept = list.filter((c): c is string => typeof c === 'string')
    if (kept.length > 0) {
      ctx.categories.value = kept
    } else if (list.length > 0) {
      logger.warn('[CloudSync] 云端分类数据全部无效，已保留本地分类')
      return
    } else if (ctx.categories.value.length > 0) {
      if (!(await ctx.dialogConfirm(t('sync.clearLocalCategoriesTitle'), t('sync.clearLocalCategoriesMsg')))) return
      ctx.categories.value = []
    }
    saveJsonSetting(STORAGE_KEYS.categories, ctx.categories.value)
  }

  function replaceLibrary(records: TemplateRecord[]): void {
    ctx.templates.value = records
    ctx.onLibraryReplaced?.()
    ctx.saveToStorage()
  }

  async function applyTemplates(data: Record<string, unknown>, list: unknown[]): Promise<void> {
    const kept = list.filter((v) => isPlainObject(v) && typeof v.title === 'string')
    const local = ctx.templates.value.length
    if (kept.length === 0 && list.length > 0) {
      logger.warn('[CloudSync] 云端模板数据全部无效，已保留本地数据')
      return
    }
    // A copy that was cut to fit the size limit replaces a fuller library only when the user says so.
    const total = truncatedTemplateTotal(data)
    if (total !== null && local > kept.length) {
      const message = t('sync.truncatedCloudConfirm', { kept: kept.length, total, local })
      if (!(await ctx.dialogConfirm(t('dialog.cloudSync'), message))) {
        logger.info(`[CloudSync] 云端数据不完整（${kept.length}/${total}），用户保留本地模板`)
        return
      }
    } else if (kept.length === 0 && local > 0) {
      if (!(await ctx.dialogConfirm(t('sync.clearLocalTemplatesTitle'), t('sync.clearLocalTemplatesMsg')))) return
    }
    replaceLibrary(ctx.sanitizeTemplates(kept.length === list.length ? list : kept))
  }

  /** Applies a pulled payload part by part; a part whose key is not an array (settings: absent) is skipped. */
  async function applySyncData(data: unknown): Promise<void> {
    if (!isPlainObject(data)) return
    if (Array.isArray(data.categories)) await applyCategories(data.categories)
    if (Array.isArray(data.templates)) await applyTemplates(data, data.templates)
    if (data.settings !== undefined) applySyncedSettings(data.settings, ctx)
    if (Array.isArray(data.clipboardHistory)) {
      ctx.clipboardHistory.value = normalizeHistory(data.clipboardHistory).slice(0, MAX_HISTORY_ITEMS)
      saveJsonSetting(STORAGE_KEYS.clipboardHistory, ctx.clipboardHistory.value)
    }
  }

  async function handleUploadConflict(local: number | null, server: number | null): Promise<void> {
    if (!(await confirmCloudOverwrite(local, server))) {
      keptLocal()
      logger.info('[CloudSync] 上传冲突(40901)，用户取消拉取，保留本地数据')
      return
    }
    setStatus('sync.cloudPulling', false)
    showToast(t('sync.cloudPullingTip'), 'info')
    logger.warn('[CloudSync] 上传冲突(40901)，用户确认后拉取云端数据', { local, server })
    try {
      await pullFromCloud({ userConfirmedOverwrite: true })
    } catch (e) {
      setStatus('sync.pullFailed', true)
      showToast(t('sync.pullFailedWithReason', { reason: failureText(e, t) }), 'error')
    }
  }

  /**
   * Says what a cut upload left out. Called when the operation that uploaded ends, so that no later step
   * of it (the pull's notice, "同步完成") takes its place; it stays in the status line until the next
   * operation.
   */
  function reportCut(uploaded: Uploaded | null): void {
    if (!uploaded?.cut) return
    setStatus('sync.uploadTruncated', true, uploaded.cut)
    showToast(t('sync.uploadTruncated', uploaded.cut), 'error', TRUNCATION_NOTICE_MS)
    cancelMessageClear()
  }

  /** Uploads the payload; null when it was not stored. The caller reports a cut with `reportCut`. */
  async function uploadToCloud(): Promise<Uploaded | null> {
    if (!cloudSyncState.enabled) {
      showToast(t('sync.cloudNotEnabled'), 'error')
      return null
    }
    if (!hasSyncIdentity()) {
      logger.info('[CloudSync] 未登录，跳过云端上传')
      return null
    }
    cloudSyncState.syncing = true
    setStatus('sync.syncingUpload', false)
    try {
      const { payload, truncation } = collect()
      const lastModified = Date.now()
      const result = await invokeWithTimeout(
        'api_sync_upload',
        { userId: userId(), deviceId: deviceId(), data: payload, lastModified },
        commandTimeout('api_sync_upload'),
      )
      setLocalLastModified(lastModified)
      cloudSyncState.lastSync = nowText()
      let cut: CutCounts | null = null
      if (truncation) {
        // Stored, but not all of it: never reported as a plain success.
        cut = {
          templates: truncation.templates.kept,
          templateTotal: truncation.templates.total,
          history: truncation.clipboardHistory.kept,
          historyTotal: truncation.clipboardHistory.total,
        }
        setStatus('sync.uploadTruncated', true, cut)
      } else {
        setStatus('sync.uploadSuccess', false)
        showToast(t('sync.cloudUploadSuccess'), 'success')
      }
      logger.info(`[CloudSync] 上传成功: ${JSON.stringify(result)}`)
      return { cut }
    } catch (e) {
      const reason = failureText(e, t)
      if (e instanceof InvokeTimeoutError) {
        setStatus('sync.timeoutUnknownResult', true)
        logger.warn(`[CloudSync] 上传超时，操作结果未知，请稍后手动核对: ${reason}`)
      } else if (reason.includes('40901')) {
        await handleUploadConflict(normalizeSyncTimestamp(getLocalLastModified()), null)
      } else {
        setStatus('sync.uploadFailed', true)
        showToast(t('sync.uploadFailedWithReason', { reason }), 'error')
        logger.error(`[CloudSync] 上传失败: ${reason}`)
      }
      return null
    } finally {
      cloudSyncState.syncing = false
      scheduleMessageClear()
    }
  }

  async function pullFromCloud(options: { userConfirmedOverwrite?: boolean } = {}): Promise<void> {
    if (!cloudSyncState.enabled) {
      showToast(t('sync.cloudNotEnabled'), 'error')
      return
    }
    if (!hasSyncIdentity()) {
      logger.info('[CloudSync] 未登录，跳过云端拉取')
      return
    }
    cloudSyncState.syncing = true
    setStatus('sync.syncingPull', false)
    try {
      const result = (await invokeWithTimeout<DownloadResult | null>(
        'api_sync_download',
        { userId: userId(), deviceId: deviceId() },
        commandTimeout('api_sync_download'),
      )) ?? {}
      if (result.hasData === true && result.data) {
        const server = normalizeSyncTimestamp(result.lastModified)
        const local = normalizeSyncTimestamp(getLocalLastModified())
        if (!options.userConfirmedOverwrite && !(await shouldApplyCloudData(local, server))) return
        await applySyncData(result.data)
        if (server !== null) setLocalLastModified(server)
        cloudSyncState.lastSync = nowText()
        setStatus('sync.pullSuccess', false)
        showToast(t('sync.pullSuccessTip'), 'success')
        logger.info(`[CloudSync] 拉取成功, lastSync: ${String(result.lastSync ?? '')}`)
      } else {
        setStatus('sync.cloudNoData', false)
        showToast(t('sync.cloudNoDataTip'), 'info')
      }
    } catch (e) {
      const reason = failureText(e, t)
      if (e instanceof InvokeTimeoutError) {
        setStatus('sync.timeoutUnknownResult', true)
        logger.warn(`[CloudSync] 拉取超时，操作结果未知，请稍后手动核对: ${reason}`)
      } else {
        setStatus('sync.pullFailed', true)
        showToast(t('sync.pullFailedWithReason', { reason }), 'error')
        logger.error(`[CloudSync] 拉取失败: ${reason}`)
      }
    } finally {
      cloudSyncState.syncing = false
      scheduleMessageClear()
    }
  }

  async function cloudSyncStatus(): Promise<void> {
    if (!cloudSyncState.enabled || !hasSyncIdentity()) return
    try {
      const result =
        (await invokeWithTimeout<StatusResult | null>('api_sync_status', { userId: userId() }, commandTimeout('api_sync_status'))) ?? {}
      cloudSyncState.deviceCount = typeof result.deviceCount === 'number' && result.deviceCount ? result.deviceCount : 0
      cloudSyncState.devices = Array.isArray(result.devices) ? result.devices : []
      if (typeof result.lastSync === 'string' && result.lastSync !== '') cloudSyncState.lastSync = result.lastSync
      logger.info(`[CloudSync] 状态查询: ${cloudSyncState.deviceCount} 台设备`)
    } catch (e) {
      logger.error(`[CloudSync] 状态查询失败: ${getErrorMsg(e)}`)
    }
  }

  /** One user-started operation at a time: a second one meanwhile only says so. */
  async function exclusive(run: () => Promise<void>): Promise<void> {
    if (busy) {
      showToast(t('sync.inProgress'), 'info')
      return
    }
    busy = true
    try {
      await run()
    } finally {
      busy = false
    }
  }

  const cloudSyncUpload = () => exclusive(async () => reportCut(await uploadToCloud()))
  const cloudSyncDownload = () => exclusive(() => pullFromCloud())

  /** Sync Now after its upload: done when the cloud holds nothing later than this device, else a pull. */
  async function pullUnlessCurrent(): Promise<void> {
    if (userId() !== '') {
      try {
        const status = await invokeWithTimeout<StatusResult | null>(
          'api_sync_status',
          { userId: userId() },
          commandTimeout('api_sync_status'),
        )
        const cloud = normalizeSyncTimestamp(status?.lastModified)
        const local = normalizeSyncTimestamp(getLocalLastModified())
        if (cloud !== null && local !== null && cloud <= local) {
          cloudSyncState.lastSync = nowText()
          setStatus('sync.nowDone', false)
          showToast(t('sync.nowDoneTip'), 'success')
          scheduleMessageClear()
          return
        }
      } catch (e) {
        logger.warn(`[CloudSync] 同步状态查询失败，继续拉取: ${getErrorMsg(e)}`)
      }
    }
    await pullFromCloud()
    await cloudSyncStatus()
  }

  const cloudSyncNow = () =>
    exclusive(async () => {
      const uploaded = await uploadToCloud()
      if (!uploaded) return
      try {
        await pullUnlessCurrent()
      } finally {
        reportCut(uploaded)
      }
    })

  async function startupSync(): Promise<void> {
    if (!cloudSyncState.enabled || !hasSyncIdentity()) return
    const uploaded = await uploadToCloud()
    try {
      if (uploaded) await pullFromCloud()
      await cloudSyncStatus()
    } finally {
      reportCut(uploaded)
    }
  }

  function loadCloudSyncConfig(): void {
    cloudSyncState.enabled = loadBoolSetting(STORAGE_KEYS.cloudSyncEnabled)
  }

  function saveCloudSyncEnabled(on: boolean): void {
    cloudSyncState.enabled = on
    saveBoolSetting(STORAGE_KEYS.cloudSyncEnabled, on)
  }

  function cancelFollowUp(): void {
    if (followUpTimer !== null) clearTimeout(followUpTimer)
    followUpTimer = null
  }

  function toggleCloudSync(): void {
    saveCloudSyncEnabled(!cloudSyncState.enabled)
    cancelFollowUp()
    if (!cloudSyncState.enabled) {
      showToast(t('sync.cloudDisabled'), 'info')
      return
    }
    showToast(t('sync.cloudEnabled'), 'success')
    followUpTimer = setTimeout(() => {
      followUpTimer = null
      void cloudSyncStatus()
      void cloudSyncDownload()
    }, SWITCH_ON_FOLLOW_UP_MS)
  }

  function cancelStartupSync(): void {
    if (startupTimer !== null) clearTimeout(startupTimer)
    startupTimer = null
  }

  // The start-up sync: 3 s after the switch is found on at start, or turned on.
  watch(
    () => cloudSyncState.enabled,
    (on) => {
      cancelStartupSync()
      if (!on) return
      startupTimer = setTimeout(() => {
        startupTimer = null
        void startupSync()
      }, STARTUP_SYNC_DELAY_MS)
    },
  )

  function toggleAutoSync(): void {
    autoSyncEnabled.value = !autoSyncEnabled.value
    cloudSyncState.autoSync = autoSyncEnabled.value
    safeSetItem(STORAGE_KEYS.cloudAutoSync, autoSyncEnabled.value ? 'true' : 'false')
    showToast(t(autoSyncEnabled.value ? 'sync.autoSyncEnabled' : 'sync.autoSyncDisabled'), autoSyncEnabled.value ? 'success' : 'info')
  }

  /** The switch is stored and shown; no automatic upload follows template changes. */
  function triggerAutoSync(): void {}

  function dispose(): void {
    cancelMessageClear()
    cancelFollowUp()
    cancelStartupSync()
  }
  if (getCurrentScope()) onScopeDispose(dispose)

  return {
    cloudSyncState,
    autoSyncEnabled,
    getLocalLastModified,
    setLocalLastModified,
    loadCloudSyncConfig,
    saveCloudSyncEnabled,
    toggleCloudSync,
    triggerAutoSync,
    startupSync,
    toggleAutoSync,
    collectSyncData,
    applySyncData,
    cloudSyncUpload,
    cloudSyncDownload,
    cloudSyncStatus,
    cloudSyncNow,
    dispose,
  }
}

export type CloudSync = ReturnType<typeof useCloudSync>
