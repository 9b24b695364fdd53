// The page's half of edge hiding. With the switch on, the pointer leaving the page while the window lies
// near the top, left or right border of its monitor has the host park the window beyond that border
// (`hide_to_edge`); while it is parked the pointer is looked at every 250 ms, and touching the monitor's
// border beside the parked window has the host bring it back (`show_from_edge`). The switch itself is
// kept under pn-edge-hide and reported to the host with `set_edge_hide_enabled`.
//
// The shell creates it once in its set-up (`useEdgeHide({ t })`, after the window control); the settings
// dialog toggles it (`toggleEdgeHide`), and the backup restore and synchronisation set it (`setEdgeHide`).
import { getCurrentInstance, onBeforeUnmount, onMounted, ref } from 'vue'
import { getCurrentWindow, type HostWindow, type PhysicalPosition, type PhysicalSize } from '../host'
import { INVOKE_TIMEOUT, STORAGE_KEYS } from '../core/constants'
import { invokeWithTimeout } from '../core/invoke'
import { logger } from '../core/log'
import { loadBoolSetting, saveBoolSetting } from '../core/storage'
import { getErrorMsg } from '../core/util'
import { showToast } from './useToast'
import { supportsEdgeHide, type Translate } from './useWindowControl'

/** Leaving the page this close to an edge (times the monitor's scale factor) parks the window there. */
export const EDGE_HIDE_THRESHOLD_PX = 10
/** The pointer this close to the border beside the parked window (times the scale factor) brings it back. */
export const EDGE_REVEAL_THRESHOLD_PX = 5
/** How often the pointer is looked at while the window is parked. */
export const EDGE_POLL_INTERVAL_MS = 250

/** The `direction` of hide_to_edge; 0: no edge near. */
export const EDGE_NONE = 0
export const EDGE_TOP = 1
export const EDGE_LEFT = 2
export const EDGE_RIGHT = 3
export type EdgeDirection = typeof EDGE_NONE | typeof EDGE_TOP | typeof EDGE_LEFT | typeof EDGE_RIGHT

/** A whole monitor in physical pixels. */
export interface EdgeMonitor {
  x: number
  y: number
  width: number
  height: number
  scaleFactor: number
}

/** The window's current monitor; null when there is none or the query fails (logged). */
export async function getEdgeMonitor(win: HostWindow = getCurrentWindow()): Promise<EdgeMonitor | null> {
  try {
    const m = await win.currentMonitor()
    if (!m) return null
    const { x, y } = m.position
    const { width, height } = m.size
    return { x, y, width, height, scaleFactor: m.scaleFactor || 1 }
  } catch (e) {
    logger.warn(`currentMonitor 获取失败，回退旧逻辑: ${getErrorMsg(e)}`)
    return null
  }
}

/** The screen as the page sees it, in physical pixels: the monitor when the host names none. */
export function getScreenFallback(): EdgeMonitor {
  const ratio = (typeof window !== 'undefined' && window.devicePixelRatio) || 1
  const s = typeof screen !== 'undefined' ? screen : { width: 0, height: 0 }
  return { x: 0, y: 0, width: Math.round(s.width * ratio), height: Math.round(s.height * ratio), scaleFactor: ratio }
}

/** The pointer in physical pixels; the host command when the framework's query fails. */
export async function getCursorPoint(win: HostWindow = getCurrentWindow()): Promise<[number, number]> {
  try {
    const p = await win.cursorPosition()
    return [p.x, p.y]
  } catch (e) {
    logger.warn(`cursorPosition API 失败，回退 get_cursor_position: ${getErrorMsg(e)}`)
    return invokeWithTimeout<[number, number]>('get_cursor_position', undefined, INVOKE_TIMEOUT.SHORT)
  }
}

/** The edge a window at this place would be parked at: top, then left, then right; none when far. */
export function chooseHideEdge(position: PhysicalPosition, width: number, m: EdgeMonitor): EdgeDirection {
  const near = EDGE_HIDE_THRESHOLD_PX * m.scaleFactor
  if (position.y <= m.y + near) return EDGE_TOP
  if (position.x <= m.x + near) return EDGE_LEFT
  if (position.x + width >= m.x + m.width - near) return EDGE_RIGHT
  return EDGE_NONE
}

/**
 * Whether the pointer touches the border beside the parked window. Where the window is parked is read
 * from its position: more than half of it beyond the top, the left or the right border.
 */
export function isCursorAtEdge(
  [x, y]: [number, number],
  position: PhysicalPosition,
  size: PhysicalSize,
  m: EdgeMonitor,
): boolean {
  const near = EDGE_REVEAL_THRESHOLD_PX * m.scaleFactor
  const { x: wx, y: wy } = position
  const { width: ww, height: wh } = size
  const alongX = wx <= x && x <= wx + ww
  const alongY = wy <= y && y <= wy + wh
  if (wy < m.y - wh / 2) return y <= m.y + near && alongX
  if (wx < m.x - ww / 2) return x <= m.x + near && alongY
  if (wx > m.x + m.width - ww / 2) return x >= m.x + m.width - near && alongY
  return false
}

export interface EdgeHideOptions {
  /** The catalogue's translate function. */
  t: Translate
}

export function useEdgeHide({ t }: EdgeHideOptions) {
  const win = getCurrentWindow()
  const edgeHideEnabled = ref(loadBoolSetting(STORAGE_KEYS.edgeHide))
  const isEdgeHidden = ref(false)

  let pollTimer: ReturnType<typeof setInterval> | null = null
  let pollInFlight = false
  let hideInFlight = false
  let disposed = false

  const monitorOf = async () => (await getEdgeMonitor(win)) ?? getScreenFallback()

  function stopPolling(): void {
    if (pollTimer !== null) clearInterval(pollTimer)
    pollTimer = null
  }

  function startPolling(): void {
    if (!edgeHideEnabled.value || pollTimer !== null || disposed) return
    pollTimer = setInterval(() => {
      if (!edgeHideEnabled.value || !isEdgeHidden.value) {
        stopPolling()
        return
      }
      if (document.hidden || pollInFlight) return
      pollInFlight = true
      void pollEdgeReveal().finally(() => {
        pollInFlight = false
      })
    }, EDGE_POLL_INTERVAL_MS)
  }

  async function tryHideToEdge(): Promise<void> {
    if (hideInFlight) return
    hideInFlight = true
    try {
      const [position, size] = await Promise.all([win.outerPosition(), win.outerSize()])
      const edge = chooseHideEdge(position, size.width, await monitorOf())
      if (edge !== EDGE_NONE) {
        await invokeWithTimeout('hide_to_edge', { direction: edge }, INVOKE_TIMEOUT.SHORT)
        isEdgeHidden.value = true
        startPolling()
      }
    } catch (e) {
      logger.warn('贴边隐藏失败', { error: getErrorMsg(e) })
    } finally {
      hideInFlight = false
    }
  }

  async function isCursorAtHiddenEdge(cursor: [number, number]): Promise<boolean> {
    try {
      const [position, size] = await Promise.all([win.outerPosition(), win.outerSize()])
      return isCursorAtEdge(cursor, position, size, await monitorOf())
    } catch (e) {
      logger.debug('边缘检测失败', { error: getErrorMsg(e) })
      return false
    }
  }

  async function pollEdgeReveal(): Promise<void> {
    try {
      if (await isCursorAtHiddenEdge(await getCursorPoint(win))) {
        await invokeWithTimeout('show_from_edge', undefined, INVOKE_TIMEOUT.SHORT)
        isEdgeHidden.value = false
        stopPolling()
      }
    } catch (e) {
      logger.debug('贴边轮询失败', { error: getErrorMsg(e) }) // the next tick tries again
    }
  }

  function onMouseLeave(): void {
    if (!edgeHideEnabled.value || isEdgeHidden.value) return
    void tryHideToEdge()
  }

  /** Reads the switch again and reports it to the host; polls when the window is parked already. */
  async function initEdgeHide(): Promise<void> {
    edgeHideEnabled.value = loadBoolSetting(STORAGE_KEYS.edgeHide)
    try {
      await invokeWithTimeout('set_edge_hide_enabled', { enabled: edgeHideEnabled.value }, INVOKE_TIMEOUT.SHORT)
    } catch (e) {
      logger.debug('贴边隐藏初始化 IPC 失败', { error: getErrorMsg(e) })
    }
    if (edgeHideEnabled.value && isEdgeHidden.value) startPolling()
  }

  /** Sets the switch, stores it and tells the host; a refusal restores the old value and says so. */
  async function setEdgeHide(on: boolean): Promise<void> {
    const old = edgeHideEnabled.value
    edgeHideEnabled.value = on
    saveBoolSetting(STORAGE_KEYS.edgeHide, on)
    try {
      await invokeWithTimeout('set_edge_hide_enabled', { enabled: on }, INVOKE_TIMEOUT.SHORT)
    } catch (e) {
      edgeHideEnabled.value = old
      saveBoolSetting(STORAGE_KEYS.edgeHide, old)
      showToast(t('tip.edgeHideToggleFailed'), 'error')
      logger.warn(`设置贴边隐藏失败，已还原: ${getErrorMsg(e)}`)
      return
    }
    if (on) {
      // Switching on never hides the window: the next time the pointer leaves near an edge does.
      if (isEdgeHidden.value) startPolling()
      return
    }
    stopPolling()
    if (isEdgeHidden.value) {
      // The host has moved the window back already when it got the switch; this goes to the same place.
      try {
        await invokeWithTimeout('show_from_edge', undefined, INVOKE_TIMEOUT.SHORT)
      } catch (e) {
        logger.debug('边缘唤出失败', { error: getErrorMsg(e) })
      }
      isEdgeHidden.value = false
    }
  }

  function toggleEdgeHide(): Promise<void> {
    return setEdgeHide(!edgeHideEnabled.value)
  }

  async function mount(): Promise<void> {
    // The root element hears the pointer leave the page (and with it the frameless window); the document
    // itself gets no mouseleave in WebKitGTK.
    document.documentElement.addEventListener('mouseleave', onMouseLeave)
    if (!(await supportsEdgeHide())) {
      if (edgeHideEnabled.value) {
        edgeHideEnabled.value = false
        saveBoolSetting(STORAGE_KEYS.edgeHide, false)
        showToast(t('tip.edgeHideWindowsOnly'), 'info')
      }
      return
    }
    if (!disposed) await initEdgeHide()
  }

  function unmount(): void {
    disposed = true
    stopPolling()
    document.documentElement.removeEventListener('mouseleave', onMouseLeave)
  }

  if (getCurrentInstance()) {
    onMounted(() => mount())
    onBeforeUnmount(unmount)
  }

  return { edgeHideEnabled, isEdgeHidden, initEdgeHide, setEdgeHide, toggleEdgeHide }
}

export type EdgeHide = ReturnType<typeof useEdgeHide>
