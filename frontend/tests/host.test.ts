import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

type Msg = { kind: string; cmd?: string; op?: string; args: Record<string, unknown> }

let sent: Msg[]
let answer: (msg: Msg) => unknown

/** A fake host, installed the way the browser tests inject one. */
function installHost() {
  sent = []
  answer = () => null
  ;(globalThis as any).webkit = {
    messageHandlers: {
      plenora: {
        postMessage: async (msg: Msg) => {
          sent.push(msg)
          return answer(msg)
        },
      },
    },
  }
}

const hostEvent = (e: unknown) => (globalThis as any).__plenoraHostEvent(e)

async function load() {
  vi.resetModules()
  return import('../src/host')
}

beforeEach(installHost)
afterEach(() => {
  delete (globalThis as any).webkit
})

describe('host bridge', () => {
  it('invokes commands with an arguments object and hands back the value', async () => {
    const host = await load()
    answer = () => ({ ok: [1, 2] })
    await expect(host.invoke('get_cursor_position')).resolves.toEqual({ ok: [1, 2] })
    await host.invoke('set_window_opacity', { opacity: 0.5 })
    expect(sent).toEqual([
      { kind: 'invoke', cmd: 'get_cursor_position', args: {} },
      { kind: 'invoke', cmd: 'set_window_opacity', args: { opacity: 0.5 } },
    ])
  })

  it('sends the arguments as plain JSON values, reactive state included', async () => {
    const { reactive } = await import('vue')
    const host = await load()
    const state = reactive({ templates: [{ id: 1, title: 't' }], skip: undefined })
    await host.invoke('api_sync_upload', { data: state, lastModified: 5 })
    expect(structuredClone(sent[0].args)).toEqual({ data: { templates: [{ id: 1, title: 't' }] }, lastModified: 5 })
    const cyclic: Record<string, unknown> = {}
    cyclic.self = cyclic
    await expect(host.invoke('x', cyclic)).rejects.toMatch(/circular/i)
  })

  it('rejects with the host text, whether the channel gives an Error or a string', async () => {
    const host = await load()
    answer = () => {
      throw new Error('Command nope not found')
    }
    await expect(host.invoke('nope')).rejects.toBe('Command nope not found')
    answer = () => {
      throw '设置窗口透明度失败: x'
    }
    await expect(host.getCurrentWindow().hide()).rejects.toBe('设置窗口透明度失败: x')
  })

  it('puts a large answer together from the pieces it fetches in turn, a JSON text parsed', async () => {
    const host = await load()
    const pieces: Record<number, string[]> = { 7: ['中文', '\u{1F642} ab', 'c'], 8: ['{"a":[1,', '"x"]}'] }
    answer = (msg) => {
      if (msg.kind === 'op' && msg.op === 'answer:piece') return pieces[msg.args.id as number][msg.args.part as number]
      return msg.cmd === 'text'
        ? { 'answer:pieces': { id: 7, parts: 3, json: false } }
        : { 'answer:pieces': { id: 8, parts: 2, json: true } }
    }
    await expect(host.invoke('text')).resolves.toBe('中文\u{1F642} abc')
    expect(sent.slice(1)).toEqual([0, 1, 2].map((part) => ({ kind: 'op', op: 'answer:piece', args: { id: 7, part } })))
    await expect(host.invoke('record')).resolves.toEqual({ a: [1, 'x'] })
    // A piece the host no longer has: the call fails with its text.
    answer = (msg) => {
      if (msg.kind === 'op') throw new Error('answer:piece: no such answer or piece')
      return { 'answer:pieces': { id: 9, parts: 2, json: false } }
    }
    await expect(host.invoke('text')).rejects.toBe('answer:piece: no such answer or piece')
  })

  it('knows when there is no host', async () => {
    delete (globalThis as any).webkit
    const host = await load()
    expect(host.isHostAvailable()).toBe(false)
    await expect(host.invoke('x')).rejects.toBe('host bridge unavailable')
    await expect(host.hostCapabilities()).resolves.toEqual({ os: 'unknown', windowOpacity: false, edgeHide: false, trayShown: false })
  })

  it('maps window operations and the clipboard onto framework operations', async () => {
    const host = await load()
    const w = host.getCurrentWindow()
    answer = (m) => (m.op === 'window:outer-position' ? { x: 3, y: 4 } : null)
    await w.setSize({ width: 300, height: 500 })
    await w.setPosition({ x: -10, y: 20 })
    await w.setAlwaysOnTop(false)
    await w.toggleMaximize()
    await host.writeText('模板')
    expect(await w.outerPosition()).toEqual({ x: 3, y: 4 })
    expect(sent.map((m) => [m.op, m.args])).toEqual([
      ['window:set-size', { width: 300, height: 500 }],
      ['window:set-position', { x: -10, y: 20 }],
      ['window:set-always-on-top', { value: false }],
      ['window:internal-toggle-maximize', {}],
      ['clipboard:write-text', { text: '模板' }],
      ['window:outer-position', {}],
    ])
  })

  it('delivers window events to every listener and registers each event once', async () => {
    const host = await load()
    const w = host.getCurrentWindow()
    const a: unknown[] = []
    const b: unknown[] = []
    const stopA = await w.onMoved((p) => a.push(p))
    const stopB = await w.onMoved((p) => b.push(p))
    await w.onResized(() => {})
    hostEvent({ event: 'window:moved', window: 'main', payload: { x: 1, y: 2 } })
    stopA()
    hostEvent({ event: 'window:moved', window: 'main', payload: { x: 5, y: 6 } })
    stopB()
    stopB()
    await Promise.resolve()
    expect(a).toEqual([{ x: 1, y: 2 }])
    expect(b).toEqual([{ x: 1, y: 2 }, { x: 5, y: 6 }])
    expect(sent.map((m) => [m.op, m.args.event])).toEqual([
      ['event:listen', 'window:moved'],
      ['event:listen', 'window:resized'],
      ['event:unlisten', 'window:moved'],
    ])
  })

  it('fails to listen with the host refusal and keeps no listener', async () => {
    const host = await load()
    answer = () => {
      throw new Error('operation event:listen not allowed')
    }
    await expect(host.getCurrentWindow().onResized(() => {})).rejects.toBe('operation event:listen not allowed')
    answer = () => null
    await host.getCurrentWindow().onResized(() => {})
    expect(sent.filter((m) => m.op === 'event:listen')).toHaveLength(2)
  })

  it('asks the host for its capabilities once, and again only when asked for a fresh answer', async () => {
    const host = await load()
    answer = () => ({ os: 'linux', windowOpacity: true, edgeHide: false, trayShown: true })
    expect(await host.hostCapabilities()).toEqual({ os: 'linux', windowOpacity: true, edgeHide: false, trayShown: true })
    await host.hostCapabilities()
    expect(sent.filter((m) => m.op === 'app:platform')).toHaveLength(1)
    answer = () => ({ os: 'linux', windowOpacity: false, edgeHide: false, trayShown: false })
    expect((await host.hostCapabilities({ fresh: true })).trayShown).toBe(false)
    expect((await host.hostCapabilities()).windowOpacity).toBe(false)
    expect(sent.filter((m) => m.op === 'app:platform')).toHaveLength(2)
  })
})
