// Anonymous telemetry, decided here and only here: the user's answer to the consent dialog, the
// settings switch, the host told of both, analytics events, and the window's error hooks that report
// uncaught errors. Nothing is tracked or reported while the switch is off; the host tests its own flag
// again before it sends anything.
import { ref } from 'vue'
import { commandTimeout, STORAGE_KEYS } from '../core/constants'
import { invokeWithTimeout } from '../core/invoke'
import { logger } from '../core/log'
import { safeGetItem, safeSetItem } from '../core/storage'
import { getErrorMsg } from '../core/util'
import { downloadLogs } from './useLogExport'
import { showToast } from './useToast'

type Translate = (key: string, named?: Record<string, unknown>) => string

/** The arguments of `api_report_error`. */
export interface ErrorReport {
  message: string
  stack: string
  errorType: string
  page: string
}

const TRUE = 'true'
const storedSwitch = () => safeGetItem(STORAGE_KEYS.telemetryEnabled) === TRUE

function tellHost(enabled: boolean): Promise<unknown> {
  return invokeWithTimeout('set_telemetry_consent', { enabled }, commandTimeout('set_telemetry_consent'))
}

const errorOf = (e: unknown) => ({ error: getErrorMsg(e) })
const stackOf = (v: unknown) => (v instanceof Error && typeof v.stack === 'string' ? v.stack : '')
const pagePath = () => (typeof location === 'undefined' ? '' : location.pathname)

export function useTelemetry(t: Translate) {
  const telemetryEnabled = ref(storedSwitch())
  const showConsentModal = ref(false)
  let reportInFlight = false

  /** Start-up: ask on a first start, else tell the host the stored answer (and wait for it). */
  async function initConsent(): Promise<void> {
    if (safeGetItem(STORAGE_KEYS.consentAccepted) === null) {
      showConsentModal.value = true
      return
    }
    telemetryEnabled.value = storedSwitch()
    try {
      await tellHost(telemetryEnabled.value)
    } catch (e) {
      logger.warn('遥测同意状态同步失败', errorOf(e))
    }
  }

  async function initAfterConsent(): Promise<void> {
    try {
      await invokeWithTimeout('api_report_event', { event: 'consent_accepted', properties: {} }, commandTimeout('api_report_event'))
    } catch (e) {
      logger.warn('遥测操作失败', errorOf(e))
    }
  }

  function storeSwitch(on: boolean): void {
    telemetryEnabled.value = on
    safeSetItem(STORAGE_KEYS.telemetryEnabled, on ? TRUE : 'false')
  }

  /** The dialog's answer: stored, the dialog closed at once, the host told (and waited for). */
  async function answer(enabled: boolean): Promise<void> {
    safeSetItem(STORAGE_KEYS.consentAccepted, TRUE)
    storeSwitch(enabled)
    showConsentModal.value = false
    try {
      await tellHost(enabled)
    } catch (e) {
      logger.warn('遥测同意同步失败', errorOf(e))
    }
  }

  async function handleConsentAccept(): Promise<void> {
    await answer(true)
    // The host's flag is on by now, so the event is sent.
    try {
      await initAfterConsent()
    } catch (e) {
      logger.warn('同意后初始化失败', errorOf(e))
    }
  }

  const handleConsentDecline = (): Promise<void> => answer(false)

  /**
   * The settings switch. Turned on, it stays on even when the host could not be told (the host then
   * sends nothing). Turned off while the host could not be told, it goes back on and says so: the host
   * may still be sending.
   */
  async function toggleTelemetry(): Promise<void> {
    const on = !telemetryEnabled.value
    storeSwitch(on)
    try {
      await tellHost(on)
    } catch (e) {
      logger.warn('遥测操作失败', errorOf(e))
      if (!on) {
        storeSwitch(true)
        showToast(t('settings.telemetryOffFailed'), 'error')
        return
      }
    }
    showToast(t(on ? 'settings.telemetryOn' : 'settings.telemetryOff'), 'info')
  }

  /** Sends an analytics event while the switch is on; does not wait, and a failure is dropped. */
  function trackEvent(event: string, properties: Record<string, unknown> = {}): void {
    if (!telemetryEnabled.value) return
    invokeWithTimeout('api_report_event', { event, properties }, commandTimeout('api_report_event')).catch(() => {})
  }

  /** Sends an error report while the switch is on; while one is on its way, others are dropped. */
  function reportError(report: ErrorReport): void {
    if (!telemetryEnabled.value || reportInFlight) return
    reportInFlight = true
    invokeWithTimeout('api_report_error', { ...report }, commandTimeout('api_report_error'))
      .catch(() => {})
      .finally(() => {
        reportInFlight = false
      })
  }

  function setupErrorTracking(): void {
    window.onerror = (message, _source, _line, _column, error) => {
      const text = String(message)
      logger.error('全局错误', { message: text, stack: error?.stack })
      reportError({ message: text, stack: stackOf(error), errorType: error?.name || 'Error', page: pagePath() })
      return false // the web view's own handling still takes place
    }
    window.onunhandledrejection = (event: PromiseRejectionEvent) => {
      const reason: unknown = event.reason
      const text = getErrorMsg(reason)
      logger.error('未处理的 Promise 拒绝', { reason: text })
      reportError({ message: text, stack: stackOf(reason), errorType: 'UnhandledRejection', page: pagePath() })
    }
  }

  function cleanupErrorTracking(): void {
    window.onerror = null
    window.onunhandledrejection = null
  }

  return {
    telemetryEnabled,
    showConsentModal,
    initConsent,
    handleConsentAccept,
    handleConsentDecline,
    initAfterConsent,
    toggleTelemetry,
    trackEvent,
    reportError,
    setupErrorTracking,
    cleanupErrorTracking,
    exportLogs: () => downloadLogs(t),
  }
}

export type Telemetry = ReturnType<typeof useTelemetry>
