// The channel to the host: window.webkit.messageHandlers.plenora.postMessage(msg) answers with the
// host's JSON value, or fails with the host's error text. A large answer comes in pieces the page
// fetches and puts together here.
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

/** How the host answers with a large text: the page fetches it in pieces (the host's channel.h). */
interface AnswerPieces {
  id: number
  parts: number
  json: boolean
}

function answerPieces(value: unknown): AnswerPieces | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null
  const p = (value as Record<string, unknown>)['answer:pieces'] as Partial<AnswerPieces> | undefined
  if (!p || !Number.isSafeInteger(p.id) || !Number.isSafeInteger(p.parts)) return null
  return { id: p.id as number, parts: p.parts as number, json: p.json === true }
}

/**
 * Fetches a large answer one piece after the other (each a short turn of the host's main loop) and puts
 * the text together; a JSON text is parsed.
 */
async function fetchPieces(h: MessageHandler, pieces: AnswerPieces): Promise<unknown> {
  const texts: string[] = []
  for (let part = 0; part < pieces.parts; part++) {
    const text = await h.postMessage({ kind: 'op', op: 'answer:piece', args: { id: pieces.id, part } })
    if (typeof text !== 'string') throw 'invalid answer: a piece is not a text'
    texts.push(text)
  }
  const text = texts.join('')
  return pieces.json ? JSON.parse(text) : text
}

/** Sends one message; rejects with a string (never an Error). */
export async function send(msg: InvokeMessage | OperationMessage): Promise<unknown> {
  const h = handler()
  if (!h || typeof h.postMessage !== 'function') throw 'host bridge unavailable'
  try {
    const answer = await h.postMessage(msg)
    const pieces = answerPieces(answer)
    return pieces ? await fetchPieces(h, pieces) : answer
  } catch (e) {
    throw errorText(e)
  }
}

/** A framework operation of the calling window ("window:hide", "clipboard:write-text", ...). */
export function operation<T = unknown>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  return send({ kind: 'op', op, args }) as Promise<T>
}
