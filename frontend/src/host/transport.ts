// The channel to the host: window.webkit.messageHandlers.plenora.postMessage(msg) answers with the
// host's JSON value, or fails with the host's error text.
//
// Tests run the page without the host: they define that object before the page's scripts run, e.g.
//   page.addInitScript(() => { window.webkit = { messageHandlers: { plenora: { postMessage: async (m) => ... } } } })
// A fake may answer a failure by throwing the text itself or an Error carrying it.

export interface InvokeMessage {
  kind: 'invoke'
  cmd: string
  args: Record<string, unknown>
}

export interface OperationMessage {
  kind: 'op'
  op: string
  args: Record<string, unknown>
}

interface MessageHandler {
  postMessage(msg: InvokeMessage | OperationMessage): Promise<unknown>
}

function handler(): MessageHandler | undefined {
  const w = globalThis as { webkit?: { messageHandlers?: { plenora?: MessageHandler } } }
  return w.webkit?.messageHandlers?.plenora
}

/** Whether the page runs inside the host (false in a plain browser). */
export function isHostAvailable(): boolean {
  return typeof handler()?.postMessage === 'function'
}

/** The host's error as a text: the channel rejects with an Error whose message is the host's text. */
function errorText(e: unknown): string {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message
  }
  return String(e)
}

/** Sends one message; rejects with a string (never an Error). */
export async function send(msg: InvokeMessage | OperationMessage): Promise<unknown> {
  const h = handler()
  if (!h || typeof h.postMessage !== 'function') throw 'host bridge unavailable'
  try {
    return await h.postMessage(msg)
  } catch (e) {
    throw errorText(e)
  }
}

/** A framework operation of the calling window ("window:hide", "clipboard:write-text", ...). */
export function operation<T = unknown>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  return send({ kind: 'op', op, args }) as Promise<T>
}
