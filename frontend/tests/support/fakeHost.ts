// A fake host behind the page's real bridge, installed the way the browser tests inject one
// (window.webkit.messageHandlers.plenora). It records every message with the (fake) time it arrived
// and answers window operations like an X11 host with one 1280 x 800 monitor.

export interface HostMessage {
  kind: 'invoke' | 'op'
  cmd?: string
  op?: string
  args: Record<string, unknown>
}

export interface SentMessage {
  /** The command or operation name. */
  name: string
  args: Record<string, unknown>
  at: number
}

export interface FakeHost {
  sent: SentMessage[]
  /** Names that fail with the given host text. */
  failures: Map<string, string>
  /** Answers that replace the defaults; a function is called with the arguments for each answer. */
  answers: Map<string, unknown>
  /** Names that are never answered (the caller's time-out ends them). */
  held: Set<string>
  /** Called with every message's name as it arrives (for step-order checks). */
  onMessage?: (name: string) => void
  names(): string[]
  /** Pushes a window event as the host does. */
  emit(event: string, payload: unknown): void
  uninstall(): void
}

const DEFAULTS: Record<string, unknown> = {
  'app:platform': { os: 'linux', windowOpacity: true, edgeHide: true, trayShown: true },
  'window:current-monitor': {
    name: 'screen',
    position: { x: 0, y: 0 },
    size: { width: 1280, height: 800 },
    workArea: { position: { x: 0, y: 0 }, size: { width: 1280, height: 800 } },
    scaleFactor: 1,
  },
  'window:outer-position': { x: 100, y: 120 },
  'window:outer-size': { width: 300, height: 560 },
  send_ctrl_v: true,
}

export function installFakeHost(): FakeHost {
  const host: FakeHost = {
    sent: [],
    failures: new Map(),
    answers: new Map(),
    held: new Set(),
    names: () => host.sent.map((m) => m.name),
    emit: (event, payload) =>
      (globalThis as { __plenoraHostEvent?: (e: unknown) => void }).__plenoraHostEvent?.({
        event,
        window: 'main',
        payload,
      }),
    uninstall: () => {
      delete (globalThis as { webkit?: unknown }).webkit
    },
  }
  ;(globalThis as { webkit?: unknown }).webkit = {
    messageHandlers: {
      plenora: {
        postMessage: async (original: HostMessage) => {
          // The web view's channel clones the message: what cannot be cloned (a reactive proxy) fails.
          const msg = structuredClone(original)
          const name = (msg.kind === 'invoke' ? msg.cmd : msg.op) ?? ''
          host.sent.push({ name, args: msg.args, at: Date.now() })
          host.onMessage?.(name)
          const failure = host.failures.get(name)
          if (failure !== undefined) throw new Error(failure)
          if (host.held.has(name)) return new Promise(() => {})
          if (host.answers.has(name)) {
            const answer = host.answers.get(name)
            return typeof answer === 'function' ? answer(msg.args) : answer
          }
          return name in DEFAULTS ? DEFAULTS[name] : null
        },
      },
    },
  }
  return host
}
