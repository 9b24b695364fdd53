// The window itself: pin, opacity, the copy-flow switches (hide after copy, paste after copy, delay
// before showing again), minimise and close, the paste sequence, and the window geometry between runs.
//
// The shell calls `useWindowControl()` once in its set-up (its mount and unmount hooks register
// there), optionally passing `{ t }` (the catalogue's translate function; the global catalogue
// otherwise). It hands the returned state and operations on to the title bar, the settings dialog,
// the edit panel, the copy flow (`autoPaste`, `autoHideOnCopy`, `triggerPaste`, `hideWindow`), the
// backup restore (`setPin`, `onOpacityChange`) and the synchronisation modules (`onOpacityChange` as
// `applyOpacity`).
import { getCurrentInstance, onBeforeUnmount, onMounted, ref } from 'vue'
import { getCurrentWindow, hostCapabilities, type HostWindow } from '../host'
import {
  INVOKE_TIMEOUT,
  MIN_SETTING_OPACITY,
  MIN_WINDOW_HEIGHT,
  MIN_WINDOW_WIDTH,
  OPACITY_SAVE_DEBOUNCE_MS,
  PASTE_KEYSTROKE_DELAY_MS,
  SHOW_AT_START_DELAY_MS,
  STORAGE_KEYS,
  WINDOW_GEOMETRY_SAVE_DEBOUNCE_MS,
} from '../core/constants'
import { invokeWithTimeout } from '../core/invoke'
import { logger } from '../core/log'
import { safeGetItem, safeSetItem, saveBoolSetting, saveJsonSetting } from '../core/storage'
import { getErrorMsg, normalizeOpacity } from '../core/util'
import { i18n } from '../i18n'
import { afterFirstPaint } from '../core/firstPaint'
import { showToast } from './useToast'

export type Translate = (key: string, named?: Record<string, unknown>) => string

/** The last geometry of the window, physical pixels, stored under pn-window-state. */
export interface WindowState {
  x: number
  y: number
  width: number
  height: number
}

export interface MonitorRect {
  x: number
  y: number
  width: number
  height: number
}

/** The slider's lower limit: a window below this is hard to find again. */
export const MIN_SLIDER_OPACITY = MIN_SETTING_OPACITY
/** The manifest's window size, used to test a stored position whose size is missing. */
export const DEFAULT_WINDOW_WIDTH = 280
export const DEFAULT_WINDOW_HEIGHT = 540
/** A restored window may stick out of its monitor by this much on each side. */
export const MONITOR_TOLERANCE_PX = 50
/** Seconds before the window shows again after a paste, unless the user chose otherwise. */
export const DEFAULT_AUTO_SHOW_DELAY_S = 3

/** Whether this host can make the window translucent now (X11 with a compositing manager, Windows). */
export async function supportsWindowOpacity(): Promise<boolean> {
  return (await hostCapabilities()).windowOpacity === true
}

/** Whether this host can hide the window at a screen edge. */
export async function supportsEdgeHide(): Promise<boolean> {
  return (await hostCapabilities()).edgeHide === true
}

/** The window's current monitor as a rectangle in physical pixels; null when there is none. */
export async function getMonitorRect(win: HostWindow = getCurrentWindow()): Promise<MonitorRect | null> {
  try {
    const m = await win.currentMonitor()
    if (!m) return null
    return { x: m.position.x, y: m.position.y, width: m.size.width, height: m.size.height }
  } catch {
    return null
  }
}

/** Whether the rectangle lies within the monitor widened by the tolerance on every side. */
export function isRectOnMonitor(x: number, y: number, width: number, height: number, m: MonitorRect): boolean {
  const t = MONITOR_TOLERANCE_PX
  return x >= m.x - t && y >= m.y - t && x + width <= m.x + m.width + t && y + height <= m.y + m.height + t
}

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

// One opacity command per displayed frame; outside a browser (tests without frames) a short timer.
const requestFrame = (cb: () => void): number =>
  typeof requestAnimationFrame === 'function'
    ? requestAnimationFrame(cb)
    : (setTimeout(cb, 16) as unknown as number)
const cancelFrame = (id: number): void =>
  typeof cancelAnimationFrame === 'function' ? cancelAnimationFrame(id) : clearTimeout(id)

const globalTranslate: Translate = (key, named) =>
  (named ? i18n.global.t(key as never, named as never) : i18n.global.t(key as never)) as string

export interface WindowControlOptions {
  t?: Translate
}

export function useWindowControl(options: WindowControlOptions = {}) {
  const t = options.t ?? globalTranslate
  const win = getCurrentWindow()

  const isPinned = ref(true) // the manifest creates the window always on top
  const opacity = ref(1)
  const autoHideOnCopy = ref(true)
  const autoPaste = ref(true)
  const autoShowDelay = ref(DEFAULT_AUTO_SHOW_DELAY_S)

  let opacityFrame: number | null = null
  let opacitySaveTimer: ReturnType<typeof setTimeout> | null = null
  let geometryTimer: ReturnType<typeof setTimeout> | null = null
  let autoShowTimer: ReturnType<typeof setTimeout> | null = null
  let firstShowTimer: ReturnType<typeof setTimeout> | null = null
  let unlisteners: (() => void)[] = []
  let disposed = false

  // Asked once; until the answer is in, opacity changes wait for it.
  let opacitySupported: boolean | null = null
  const opacitySupportKnown = supportsWindowOpacity().then(
    (v) => {
      opacitySupported = v
    },
    () => {
      opacitySupported = false
    },
  )

  async function togglePin(): Promise<void> {
    const next = !isPinned.value
    isPinned.value = next
    try {
      await win.setAlwaysOnTop(next)
    } catch (e) {
      isPinned.value = !next
      logger.warn('置顶设置失败', { error: getErrorMsg(e) })
      showToast(t('tip.pinToggleFailed'), 'error')
    }
  }

  async function setPin(pinned: boolean): Promise<void> {
    if (isPinned.value !== pinned) await togglePin()
  }

  function storeOpacity(): void {
    if (opacitySaveTimer !== null) clearTimeout(opacitySaveTimer)
    opacitySaveTimer = null
    safeSetItem(STORAGE_KEYS.opacity, String(opacity.value))
  }

  function onOpacityChange(value: unknown): void {
    if (opacitySupported === null) {
      void opacitySupportKnown.then(() => onOpacityChange(value))
      return
    }
    if (!opacitySupported) {
      showToast(t('tip.opacityWindowsOnly'), 'info')
      return
    }
    const normalized = normalizeOpacity(value)
    if (normalized === null) {
      logger.warn(`忽略非法透明度值，状态保持不变: ${String(value)}`)
      return
    }
    const next = Math.max(MIN_SLIDER_OPACITY, normalized)
    opacity.value = next
    if (opacityFrame !== null) cancelFrame(opacityFrame)
    opacityFrame = requestFrame(() => {
      opacityFrame = null
      invokeWithTimeout('set_window_opacity', { opacity: next }, INVOKE_TIMEOUT.SHORT).catch((e) =>
        logger.warn('设置窗口透明度失败', { error: getErrorMsg(e) }),
      )
    })
    if (opacitySaveTimer !== null) clearTimeout(opacitySaveTimer)
    opacitySaveTimer = setTimeout(storeOpacity, OPACITY_SAVE_DEBOUNCE_MS)
  }

  function toggleAutoHide(): void {
    autoHideOnCopy.value = !autoHideOnCopy.value
    saveBoolSetting(STORAGE_KEYS.autoHide, autoHideOnCopy.value)
  }

  function toggleAutoPaste(): void {
    autoPaste.value = !autoPaste.value
    saveBoolSetting(STORAGE_KEYS.autoPaste, autoPaste.value)
  }

  function setAutoShowDelay(seconds: number): void {
    autoShowDelay.value = seconds
    safeSetItem(STORAGE_KEYS.autoShowDelay, String(seconds))
    logger.info(`设置自动显示延迟: ${seconds}秒`)
  }

  async function hideWindow(): Promise<void> {
    try {
      await win.hide()
    } catch (e) {
      logger.debug('隐藏窗口失败', { error: getErrorMsg(e) })
    }
  }

  async function minimizeWindow(): Promise<void> {
    try {
      await win.minimize()
    } catch {
      /* the title bar button has nothing to say */
    }
  }

  async function closeWindow(): Promise<void> {
    try {
      // The program keeps running in the tray. Without a tray showing its icon a hidden window could
      // never come back: it is minimised instead, and the window list brings it back.
      const { trayShown } = await hostCapabilities({ fresh: true })
      await (trayShown ? win.hide() : win.minimize())
    } catch {
      /* the title bar button has nothing to say */
    }
  }

  function cancelAutoShow(): void {
    if (autoShowTimer !== null) clearTimeout(autoShowTimer)
    autoShowTimer = null
  }

  /** Hides the window, lets the previous application take the focus back, then types Ctrl+V there. */
  async function triggerPaste(): Promise<void> {
    logger.info('triggerPaste: 开始自动粘贴流程')
    try {
      await win.hide()
      logger.info(`triggerPaste: 窗口已隐藏，等待 ${PASTE_KEYSTROKE_DELAY_MS}ms 让焦点切换`)
      await sleep(PASTE_KEYSTROKE_DELAY_MS)
      const sent = await invokeWithTimeout<boolean>('send_ctrl_v', undefined, INVOKE_TIMEOUT.SHORT)
      // false: our own window was still in front and nothing was typed; the sequence goes on alike.
      logger.info(`triggerPaste: send_ctrl_v 返回 ${sent}`)
    } catch (e) {
      logger.error(`triggerPaste 失败: ${getErrorMsg(e)}`)
      return
    }
    const delay = autoShowDelay.value
    if (delay > 0) {
      logger.info(`triggerPaste: ${delay}秒后自动显示窗口`)
      cancelAutoShow()
      if (disposed) return
      autoShowTimer = setTimeout(async () => {
        autoShowTimer = null
        try {
          await win.show()
          await win.setFocus()
          logger.info('triggerPaste: 窗口已自动重新显示')
        } catch (e) {
          logger.error(`triggerPaste: 自动显示窗口失败: ${getErrorMsg(e)}`)
        }
      }, delay * 1_000)
    } else {
      // 0, or a stored delay that is not a number: the hotkey or the tray brings the window back.
      logger.info('triggerPaste: 保持隐藏（autoShowDelay=0），可按 Ctrl+Alt+V 唤出')
    }
  }

  async function saveWindowState(): Promise<void> {
    geometryTimer = null
    try {
      const [pos, size] = await Promise.all([win.outerPosition(), win.outerSize()])
      const state: WindowState = { x: pos.x, y: pos.y, width: size.width, height: size.height }
      saveJsonSetting(STORAGE_KEYS.windowState, state)
    } catch (e) {
      logger.warn('保存窗口状态失败', { error: getErrorMsg(e) })
    }
  }

  function scheduleSaveWindowState(): void {
    if (geometryTimer !== null) clearTimeout(geometryTimer)
    geometryTimer = setTimeout(() => void saveWindowState(), WINDOW_GEOMETRY_SAVE_DEBOUNCE_MS)
  }

  async function restoreWindowState(): Promise<void> {
    const raw = safeGetItem(STORAGE_KEYS.windowState)
    if (raw === null) return
    try {
      const s = JSON.parse(raw) as Partial<Record<keyof WindowState, unknown>> | null
      if (s === null || typeof s !== 'object') throw new Error('not an object')
      const { x, y, width, height } = s
      if (isNumber(width) && isNumber(height) && width >= MIN_WINDOW_WIDTH && height >= MIN_WINDOW_HEIGHT) {
        await win.setSize({ width, height })
      }
      if (isNumber(x) && isNumber(y)) {
        const monitor = await getMonitorRect(win)
        const w = isNumber(width) && width > 0 ? width : DEFAULT_WINDOW_WIDTH
        const h = isNumber(height) && height > 0 ? height : DEFAULT_WINDOW_HEIGHT
        // A position off this monitor (another monitor, or parked at an edge) is not restored.
        if (monitor && isRectOnMonitor(x, y, w, h, monitor)) await win.setPosition({ x, y })
      }
    } catch (e) {
      logger.debug('恢复窗口状态失败', { error: getErrorMsg(e) })
    }
  }

  async function loadOpacity(): Promise<void> {
    const raw = safeGetItem(STORAGE_KEYS.opacity)
    if (raw === null) return
    const value = normalizeOpacity(Number.parseFloat(raw))
    if (value === null) {
      logger.warn(`忽略非法透明度存储值: ${raw}`)
      return
    }
    // The stored value is applied as it is (no slider limit) and on every host.
    opacity.value = value
    try {
      await invokeWithTimeout('set_window_opacity', { opacity: value }, INVOKE_TIMEOUT.SHORT)
    } catch (e) {
      logger.warn(`设置窗口透明度失败: ${getErrorMsg(e)}`)
    }
  }

  function loadSwitches(): void {
    const rawHide = safeGetItem(STORAGE_KEYS.autoHide)
    const rawPaste = safeGetItem(STORAGE_KEYS.autoPaste)
    const rawDelay = safeGetItem(STORAGE_KEYS.autoShowDelay)
    autoHideOnCopy.value = rawHide === null ? true : rawHide === '1'
    autoPaste.value = rawPaste === null ? true : rawPaste === '1'
    // "abc" gives NaN, which the paste sequence treats like 0 (stay hidden).
    autoShowDelay.value = rawDelay ? Number.parseInt(rawDelay, 10) : DEFAULT_AUTO_SHOW_DELAY_S
    logger.info(
      `启动加载: autoPaste=${autoPaste.value} (raw=${rawPaste ?? 'null'}), ` +
        `autoHide=${autoHideOnCopy.value} (raw=${rawHide ?? 'null'}), autoShowDelay=${autoShowDelay.value}s`,
    )
  }

  async function listenToGeometry(): Promise<void> {
    try {
      const stops = await Promise.all([win.onMoved(scheduleSaveWindowState), win.onResized(scheduleSaveWindowState)])
      if (disposed) stops.forEach((stop) => stop())
      else unlisteners.push(...stops)
    } catch (e) {
      logger.debug('窗口事件监听注册失败', { error: getErrorMsg(e) })
    }
  }

  async function mount(): Promise<void> {
    await restoreWindowState()
    await loadOpacity()
    loadSwitches()
    await listenToGeometry()
    await afterFirstPaint() // the timer starts once the list is on screen
    if (disposed) return
    firstShowTimer = setTimeout(async () => {
      firstShowTimer = null
      try {
        await win.show()
        await win.setFocus()
      } catch (e) {
        logger.debug('启动窗口显示失败', { error: getErrorMsg(e) })
      }
    }, SHOW_AT_START_DELAY_MS)
  }

  function unmount(): void {
    disposed = true
    if (opacitySaveTimer !== null) storeOpacity()
    if (opacityFrame !== null) cancelFrame(opacityFrame)
    opacityFrame = null
    unlisteners.forEach((stop) => stop())
    unlisteners = []
    if (geometryTimer !== null) clearTimeout(geometryTimer)
    geometryTimer = null
    cancelAutoShow()
    if (firstShowTimer !== null) clearTimeout(firstShowTimer)
    firstShowTimer = null
  }

  if (getCurrentInstance()) {
    onMounted(() => mount())
    onBeforeUnmount(unmount)
  }

  return {
    isPinned,
    opacity,
    autoHideOnCopy,
    autoPaste,
    autoShowDelay,
    togglePin,
    setPin,
    onOpacityChange,
    toggleAutoHide,
    toggleAutoPaste,
    setAutoShowDelay,
    hideWindow,
    minimizeWindow,
    closeWindow,
    triggerPaste,
    saveWindowState,
    scheduleSaveWindowState,
    restoreWindowState,
  }
}

export type WindowControl = ReturnType<typeof useWindowControl>
