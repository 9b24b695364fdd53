// The page-side bridge to the host: program commands, the page's own window, the clipboard, and what
// this host supports. Every failure is the host's error text (a string).
import { isHostAvailable, operation, send } from './transport'

export { getCurrentWindow } from './window'
export type { HostWindow, Monitor, PhysicalPosition, PhysicalSize } from './window'
export { isHostAvailable }

/**
 * Calls a program command; resolves with its JSON value, rejects with its error text. The arguments go
 * as their JSON form: the web view's channel clones plain data only, and a part of the page's reactive
 * state among them (a proxy) would never reach the host.
 */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  let plain: Record<string, unknown>
  try {
    plain = args === undefined ? {} : (JSON.parse(JSON.stringify(args)) as Record<string, unknown>)
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e))
  }
  return send({ kind: 'invoke', cmd, args: plain }) as Promise<T>
}

/** Writes plain text to the system clipboard (the host's clipboard plug-in). */
export async function writeText(text: string): Promise<void> {
  await operation('clipboard:write-text', { text })
}

/** Window features of the host the page runs in, as the desktop offers them when asked. */
export interface HostCapabilities {
  os: string
  windowOpacity: boolean
  edgeHide: boolean
  /** A tray shows the program's icon (it can bring a hidden window back). */
  trayShown: boolean
}

const NONE: HostCapabilities = { os: 'unknown', windowOpacity: false, edgeHide: false, trayShown: false }
let capabilities: Promise<HostCapabilities> | undefined

/**
 * What the host supports; outside the host, or when the host cannot say, nothing. Asked once; `fresh`
 * asks again (what the desktop offers, a tray or a compositor, may change while the page runs).
 */
export function hostCapabilities(options: { fresh?: boolean } = {}): Promise<HostCapabilities> {
  if (!isHostAvailable()) return Promise.resolve(NONE)
  if (options.fresh) capabilities = undefined
  capabilities ??= operation<HostCapabilities>('app:platform').then(
    (c) => ({ ...NONE, ...c }),
    () => NONE,
  )
  return capabilities
}
