// Window events the host pushes to the page: it calls window.__plenoraHostEvent({event, window, payload})
// for each event the page listens to ("event:listen"). One host registration per event name, however
// many callbacks the page holds.
import { operation } from './transport'

export interface HostEvent<T = unknown> {
  event: string
  window: string
  payload: T
}

type Callback = (payload: unknown) => void

const listeners = new Map<string, Set<Callback>>()

function dispatch(e: HostEvent) {
  for (const cb of [...(listeners.get(e?.event) ?? [])]) {
    try {
      cb(e.payload)
    } catch (err) {
      console.error(`[host] listener of ${e.event} failed`, err)
    }
  }
}

;(globalThis as { __plenoraHostEvent?: (e: HostEvent) => void }).__plenoraHostEvent = dispatch

/** Listens to a host event; resolves with the function that stops listening. */
export async function listen<T>(event: string, cb: (payload: T) => void): Promise<() => void> {
  let set = listeners.get(event)
  const first = !set
  if (!set) {
    set = new Set()
    listeners.set(event, set)
  }
  const entry = cb as Callback
  set.add(entry)
  if (first) {
    try {
      await operation('event:listen', { event })
    } catch (e) {
      set.delete(entry)
      if (set.size === 0) listeners.delete(event)
      throw e
    }
  }
  let done = false
  return () => {
    if (done) return
    done = true
    const current = listeners.get(event)
    if (!current) return
    current.delete(entry)
    if (current.size === 0) {
      listeners.delete(event)
      operation('event:unlisten', { event }).catch(() => {})
    }
  }
}
