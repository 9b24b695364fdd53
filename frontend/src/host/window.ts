// Operations on the page's own window. Positions and sizes are physical pixels.
import { listen } from './events'
import { operation } from './transport'

export interface PhysicalPosition {
  x: number
  y: number
}

export interface PhysicalSize {
  width: number
  height: number
}

export interface Monitor {
  name: string | null
  position: PhysicalPosition
  size: PhysicalSize
  workArea: { position: PhysicalPosition; size: PhysicalSize }
  scaleFactor: number
}

export interface HostWindow {
  hide(): Promise<void>
  show(): Promise<void>
  minimize(): Promise<void>
  setFocus(): Promise<void>
  setSize(size: PhysicalSize): Promise<void>
  setPosition(position: PhysicalPosition): Promise<void>
  setAlwaysOnTop(onTop: boolean): Promise<void>
  outerPosition(): Promise<PhysicalPosition>
  outerSize(): Promise<PhysicalSize>
  innerSize(): Promise<PhysicalSize>
  scaleFactor(): Promise<number>
  isVisible(): Promise<boolean>
  currentMonitor(): Promise<Monitor | null>
  cursorPosition(): Promise<PhysicalPosition>
  startDragging(): Promise<void>
  toggleMaximize(): Promise<void>
  /** Asks the host to close the window (not granted to our page: it fails with the host's refusal). */
  close(): Promise<void>
  onMoved(cb: (position: PhysicalPosition) => void): Promise<() => void>
  onResized(cb: (size: PhysicalSize) => void): Promise<() => void>
}

const done = (p: Promise<unknown>) => p.then(() => undefined)

const current: HostWindow = {
  hide: () => done(operation('window:hide')),
  show: () => done(operation('window:show')),
  minimize: () => done(operation('window:minimize')),
  setFocus: () => done(operation('window:set-focus')),
  setSize: ({ width, height }) => done(operation('window:set-size', { width, height })),
  setPosition: ({ x, y }) => done(operation('window:set-position', { x, y })),
  setAlwaysOnTop: (value) => done(operation('window:set-always-on-top', { value })),
  outerPosition: () => operation<PhysicalPosition>('window:outer-position'),
  outerSize: () => operation<PhysicalSize>('window:outer-size'),
  innerSize: () => operation<PhysicalSize>('window:inner-size'),
  scaleFactor: () => operation<number>('window:scale-factor'),
  isVisible: () => operation<boolean>('window:is-visible'),
  currentMonitor: () => operation<Monitor | null>('window:current-monitor'),
  cursorPosition: () => operation<PhysicalPosition>('window:cursor-position'),
  startDragging: () => done(operation('window:start-dragging')),
  toggleMaximize: () => done(operation('window:internal-toggle-maximize')),
  close: () => done(operation('window:close')),
  onMoved: (cb) => listen<PhysicalPosition>('window:moved', cb),
  onResized: (cb) => listen<PhysicalSize>('window:resized', cb),
}

/** The window that shows this page. */
export function getCurrentWindow(): HostWindow {
  return current
}
