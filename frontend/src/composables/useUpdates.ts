// The page's side of updates: the auto-update switch kept in step with the host, the quiet version and
// patch checks (at start and every five minutes), the manual check from the settings dialog, and the
// update dialog's two ways on: a new full version opens its download page in the browser (the page never
// installs one itself), a patch is downloaded and verified by the host, confirmed by the user and
// installed by the host, which then ends the program.
//
// The shell creates it once with the telemetry event sender and `dialogConfirm`, hands its state to
// `UpdateModal` and the settings dialog, loads the switch during start-up (`loadAutoUpdate`) and runs
// `quietChecks` at start and every `UPDATE_CHECK_INTERVAL_MS`.
import { ref } from 'vue'
import { INVOKE_TIMEOUT } from '../core/constants'
import { invokeWithTimeout } from '../core/invoke'
import { logger } from '../core/log'
import { getErrorMsg, openExternalUrl } from '../core/util'
import { listen } from '../host/events'
import { showToast } from './useToast'
import type { Translate } from './useWindowControl'

/** The period of the quiet checks. */
export const UPDATE_CHECK_INTERVAL_MS = 5 * 60 * 1000
/** Progress shown once the package is downloaded and verified, and once the user confirmed. */
export const PROGRESS_DOWNLOADED = 80
export const PROGRESS_CONFIRMED = 100

/** A new full version, as the host reads it from the service. */
export interface VersionInfo {
  hasUpdate: boolean
  version: string
  url: string
  size: number
  releaseNotes: string
  forceUpdate: boolean
}

/** A patch package, as the host reads it from the service. */
export interface PatchInfo {
  hasUpdate: boolean
  version: string
  type: string
  url: string
  sha256: string
  size: number
  releaseNotes: string
  minVersion: string
  forceUpdate: boolean
}

/** How far the host's download is (the host event "patch:progress"). */
interface DownloadProgress {
  received: number
  total: number | null
}

/**
 * Beginnings of the host's texts that refuse a package or its address: its digest, its address (scheme,
 * user info, host, port, suffix), a redirect it would not follow, its size or content, and an
 * installation of a package not verified as downloaded. After one of these the browser is not sent to the
 * package's address, which is exactly what was refused.
 */
const PACKAGE_REFUSALS: readonly string[] = [
  'SHA256 校验值必须为',
  '补丁下载地址',
  '下载失败，HTTP状态: 3',
  '补丁文件过大',
  '补丁文件超过大小上限',
  '下载的补丁文件为空',
  'SHA256校验失败',
  '补丁文件未经本次下载校验',
  '补丁文件校验失败',
]

/** Whether a failure of the patch flow refused the package or its address (see PACKAGE_REFUSALS). */
export function isPackageRefusal(error: string): boolean {
  return PACKAGE_REFUSALS.some((start) => error.startsWith(start))
}

export interface UpdatesOptions {
  /** The telemetry event sender; it sends nothing while telemetry is off. */
  trackEvent: (event: string, properties?: Record<string, unknown>) => void
  dialogConfirm: (title: string, message: string) => Promise<boolean>
  t: Translate
}

export function useUpdates({ trackEvent, dialogConfirm, t }: UpdatesOptions) {
  const versionInfo = ref<VersionInfo | null>(null)
  const showUpdateModal = ref(false)
  const checkingUpdate = ref(false)
  const patchInfo = ref<PatchInfo | null>(null)
  const patchDownloading = ref(false)
  const patchProgress = ref(0)
  const autoUpdateEnabled = ref(false)

  /** The host's switch, at start; a failure leaves it off. */
  async function loadAutoUpdate(): Promise<void> {
    try {
      autoUpdateEnabled.value =
        (await invokeWithTimeout<boolean>('get_auto_update_config', undefined, INVOKE_TIMEOUT.SHORT)) === true
    } catch {
      // the switch shows off
    }
  }

  /** Flips the switch at once and stores it; switching on also runs the automatic update right away. */
  async function toggleAutoUpdate(): Promise<void> {
    const previous = autoUpdateEnabled.value
    const next = !previous
    autoUpdateEnabled.value = next
    try {
      await invokeWithTimeout('set_auto_update_config', { enabled: next }, INVOKE_TIMEOUT.SHORT)
    } catch (e) {
      autoUpdateEnabled.value = previous
      showToast(t('tip.autoUpdateToggleFailed'), 'error')
      logger.warn('设置自动更新配置失败，已还原', { error: getErrorMsg(e) })
      return
    }
    if (!next) return
    try {
      const result = await invokeWithTimeout<string>('auto_update')
      showToast(String(result), 'success')
    } catch (e) {
      logger.warn('触发自动更新失败', { error: getErrorMsg(e) })
    }
  }

  /** Asks for a new version; the manual form opens the dialog when there is one. */
  async function checkForUpdates(silent = true): Promise<void> {
    if (checkingUpdate.value) return
    checkingUpdate.value = true
    try {
      const info = await invokeWithTimeout<VersionInfo>('api_check_version', undefined, INVOKE_TIMEOUT.MEDIUM)
      versionInfo.value = info
      if (info?.hasUpdate === true && !silent) showUpdateModal.value = true
    } catch (e) {
      if (!silent) logger.error('检查更新失败', { error: getErrorMsg(e) })
    } finally {
      checkingUpdate.value = false
    }
  }

  /** Asks for a new patch; it is offered in the dialog when that opens for a new version. */
  async function checkForPatch(silent = true): Promise<void> {
    try {
      const info = await invokeWithTimeout<PatchInfo>('api_check_patch', undefined, INVOKE_TIMEOUT.MEDIUM)
      patchInfo.value = info
      if (info?.hasUpdate === true && !silent) showUpdateModal.value = true
    } catch (e) {
      if (!silent) logger.error('检查补丁失败', { error: getErrorMsg(e) })
    }
  }

  /** The shell's quiet checks: both at once, neither waiting for the other. */
  function quietChecks(): void {
    checkForUpdates(true).catch((e) => logger.warn('版本检查失败', { error: getErrorMsg(e) }))
    checkForPatch(true).catch((e) => logger.warn('补丁检查失败', { error: getErrorMsg(e) }))
  }

  /** The download's progress from the host, shown on the way to PROGRESS_DOWNLOADED. */
  function onProgress(payload: DownloadProgress, declaredSize: number): void {
    const total = payload?.total ?? (declaredSize > 0 ? declaredSize : 0)
    if (!patchDownloading.value || !(total > 0) || !(payload?.received >= 0)) return
    const shown = Math.floor((Math.min(payload.received, total) / total) * PROGRESS_DOWNLOADED)
    patchProgress.value = Math.max(patchProgress.value, Math.min(shown, PROGRESS_DOWNLOADED - 1))
  }

  /** Downloads the patch, asks, and has the host install it (which ends the program). */
  async function downloadAndApplyPatch(): Promise<void> {
    const patch = patchInfo.value
    if (!patch?.url || patchDownloading.value) return
    patchDownloading.value = true
    patchProgress.value = 0
    let stopListening: (() => void) | null = null
    try {
      trackEvent('patch_download', { version: patch.version })
      try {
        stopListening = await listen<DownloadProgress>('patch:progress', (p) => onProgress(p, patch.size))
      } catch {
        // the progress is then shown only at the end
      }
      const path = await invokeWithTimeout<string>(
        'download_patch',
        { url: patch.url, sha256: patch.sha256 || '' },
        INVOKE_TIMEOUT.PACKAGE,
      )
      stopListening?.()
      stopListening = null
      patchProgress.value = PROGRESS_DOWNLOADED
      if (!(await dialogConfirm(t('dialog.applyPatch'), t('patch.applyConfirm')))) {
        patchProgress.value = 0
        return
      }
      patchProgress.value = PROGRESS_CONFIRMED
      await invokeWithTimeout('apply_patch', { patchPath: path }, INVOKE_TIMEOUT.LONG)
    } catch (e) {
      const error = getErrorMsg(e)
      if (isPackageRefusal(error)) {
        // The package or its address was refused: the browser is not sent there, and the notice does not
        // say it would be; the host's text says what was refused.
        showToast(error, 'error')
      } else {
        showToast(`${t('tip.patchApplyFailed')}：${error}`, 'error')
        if (patch.url && !openExternalUrl(patch.url)) logger.warn('补丁下载失败且更新链接不可用', { url: patch.url })
      }
    } finally {
      stopListening?.()
      patchDownloading.value = false
    }
  }

  /** Opens the new version's download page in the browser. */
  function openUpdateUrl(): void {
    const info = versionInfo.value
    if (!info?.url) return
    trackEvent('update_click', { version: info.version })
    if (!openExternalUrl(info.url)) {
      showToast(t('tip.openUrlFailed'), 'error')
      logger.warn('拒绝打开非法更新链接', { url: info.url })
    }
  }

  return {
    versionInfo,
    showUpdateModal,
    checkingUpdate,
    patchInfo,
    patchDownloading,
    patchProgress,
    autoUpdateEnabled,
    loadAutoUpdate,
    toggleAutoUpdate,
    checkForUpdates,
    checkForPatch,
    quietChecks,
    downloadAndApplyPatch,
    openUpdateUrl,
  }
}
