import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { installFakeHost, type FakeHost } from './support/fakeHost'
import { logMessages, mountComposable } from './support/composable'

let host: FakeHost
let wrapper: VueWrapper | undefined

/** Lets the awaited host calls of a step run to their end (fake time does not move). */
async function settle() {
  for (let i = 0; i < 30; i++) await Promise.resolve()
}

/** A fresh module graph, the composable mounted inside a component as the shell does. */
async function start(stored: Record<string, string> = {}) {
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v)
  vi.resetModules()
  const mod = await import('../src/composables/useWindowControl')
  const { logger } = await import('../src/core/log')
  const { toastState } = await import('../src/composables/useToast')
  const mounted = mountComposable(() => mod.useWindowControl())
  wrapper = mounted.wrapper
  const wc = mounted.value
  await settle()
  const logs = (level: string) => logMessages(logger, level)
  return { wc, logs, toastState, mod }
}

beforeEach(() => {
  localStorage.clear()
  host = installFakeHost()
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'Date', 'requestAnimationFrame', 'cancelAnimationFrame'],
  })
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
  host.uninstall()
})

describe('start-up', () => {
  it('without stored settings: pinned, opacity 1 (no command), both switches on, delay 3; shown 300 ms later', async () => {
    const { wc } = await start()
    expect(wc.isPinned.value).toBe(true)
    expect(wc.opacity.value).toBe(1)
    expect(wc.autoHideOnCopy.value).toBe(true)
    expect(wc.autoPaste.value).toBe(true)
    expect(wc.autoShowDelay.value).toBe(3)
    expect(host.names()).not.toContain('set_window_opacity')
    expect(host.names()).not.toContain('window:set-size')
    expect(host.sent.filter((m) => m.name === 'event:listen').map((m) => m.args.event)).toEqual([
      'window:moved',
      'window:resized',
    ])
    expect(host.names()).not.toContain('window:show')
    await vi.advanceTimersByTimeAsync(299)
    expect(host.names()).not.toContain('window:show')
    await vi.advanceTimersByTimeAsync(1)
    expect(host.names().slice(-2)).toEqual(['window:show', 'window:set-focus'])
  })

  it.each([
    // stored values                                      -> opacity, command sent, hide, paste, delay
    [{ 'pn-opacity': '0.15' }, 0.15, true, true, true, 3],
    [{ 'pn-opacity': '0.05' }, 0.1, true, true, true, 3],
    [{ 'pn-opacity': 'abc' }, 1, false, true, true, 3],
    [{ 'pn-autohide': '0', 'pn-autopaste': 'true' }, 1, false, false, false, 3],
    [{ 'pn-autohide': '1', 'pn-auto-show-delay': '0' }, 1, false, true, true, 0],
    [{ 'pn-auto-show-delay': '' }, 1, false, true, true, 3],
    [{ 'pn-auto-show-delay': '10' }, 1, false, true, true, 10],
    [{ 'pn-auto-show-delay': 'abc' }, 1, false, true, true, NaN],
  ])('loads %o', async (stored, opacity, sent, hide, paste, delay) => {
    const { wc, logs } = await start(stored)
    expect(wc.opacity.value).toBe(opacity)
    const cmds = host.sent.filter((m) => m.name === 'set_window_opacity')
    expect(cmds.map((m) => m.args)).toEqual(sent ? [{ opacity }] : [])
    expect(wc.autoHideOnCopy.value).toBe(hide)
    expect(wc.autoPaste.value).toBe(paste)
    expect(wc.autoShowDelay.value).toBe(delay)
    if ((stored as Record<string, string>)['pn-opacity'] === 'abc') expect(logs('warn')).toContain('忽略非法透明度存储值: abc')
    expect(logs('info').some((m) => m.startsWith(`启动加载: autoPaste=${paste} (raw=`))).toBe(true)
  })

  it('the stored opacity is sent at start even where the settings refuse opacity changes', async () => {
    host.answers.set('app:platform', { os: 'other', windowOpacity: false, edgeHide: false })
    const { wc } = await start({ 'pn-opacity': '0.5' })
    expect(wc.opacity.value).toBe(0.5)
    expect(host.sent.filter((m) => m.name === 'set_window_opacity').map((m) => m.args)).toEqual([{ opacity: 0.5 }])
  })
})

describe('window geometry', () => {
  const geometry = (g: object) => ({ 'pn-window-state': JSON.stringify(g) })

  it.each([
    ['size and position fit', { x: 100, y: 50, width: 300, height: 600 }, { width: 300, height: 600 }, { x: 100, y: 50 }],
    ['too small: size skipped, position still restored', { x: 10, y: 10, width: 200, height: 300 }, null, { x: 10, y: 10 }],
    ['parked above the top edge', { x: 100, y: -530, width: 280, height: 540 }, { width: 280, height: 540 }, null],
    ['just inside the 50 px tolerance', { x: -50, y: 310, width: 280, height: 540 }, { width: 280, height: 540 }, { x: -50, y: 310 }],
    ['size missing: tested as 280 x 540', { x: 1000, y: 200 }, null, { x: 1000, y: 200 }],
    ['size missing and too far right', { x: 1060, y: 200 }, null, null],
  ])('restore: %s', async (_label, stored, size, position) => {
    await start(geometry(stored))
    const find = (name: string) => host.sent.find((m) => m.name === name)?.args ?? null
    expect(find('window:set-size')).toEqual(size)
    expect(find('window:set-position')).toEqual(position)
  })

  it('an unreadable stored state changes nothing and start-up goes on', async () => {
    const { wc } = await start({ 'pn-window-state': '{not json', 'pn-autopaste': '0' })
    expect(host.names().filter((n) => n.startsWith('window:set-'))).toEqual([])
    expect(wc.autoPaste.value).toBe(false)
  })

  it('moves and resizes save the geometry once, 300 ms after the last event', async () => {
    await start()
    host.emit('window:moved', { x: 1, y: 2 })
    await vi.advanceTimersByTimeAsync(200)
    host.emit('window:resized', { width: 300, height: 560 })
    await vi.advanceTimersByTimeAsync(299)
    expect(localStorage.getItem('pn-window-state')).toBeNull()
    await vi.advanceTimersByTimeAsync(1)
    await settle()
    expect(JSON.parse(localStorage.getItem('pn-window-state')!)).toEqual({ x: 100, y: 120, width: 300, height: 560 })
    expect(host.names().filter((n) => n === 'window:outer-position')).toHaveLength(1)
  })

  it('after unmount the window events are no longer listened to', async () => {
    await start()
    wrapper!.unmount()
    wrapper = undefined
    await settle()
    expect(host.sent.filter((m) => m.name === 'event:unlisten').map((m) => m.args.event).sort()).toEqual([
      'window:moved',
      'window:resized',
    ])
  })
})

describe('title bar close', () => {
  const platform = (trayShown: boolean) => ({ os: 'linux', windowOpacity: true, edgeHide: false, trayShown })

  it.each([
    ['a tray shows the icon: the window hides (the tray brings it back)', true, ['window:hide']],
    ['no tray shows it: the window is minimised (the window list brings it back)', false, ['window:minimize']],
  ])('%s', async (_label, trayShown, ops) => {
    host.answers.set('app:platform', platform(trayShown))
    const { wc } = await start()
    host.sent.length = 0
    await wc.closeWindow()
    expect(host.names().filter((n) => n.startsWith('window:'))).toEqual(ops)
  })

  it('asks at each close: a tray that went away since the start no longer counts', async () => {
    host.answers.set('app:platform', platform(true))
    const { wc } = await start()
    host.answers.set('app:platform', platform(false))
    host.sent.length = 0
    await wc.closeWindow()
    expect(host.names()).toEqual(['app:platform', 'window:minimize'])
  })
})

describe('triggerPaste', () => {
  it('hides, waits 300 ms, sends Ctrl+V, shows and focuses again after the delay', async () => {
    const { wc } = await start({ 'pn-auto-show-delay': '5' })
    await vi.advanceTimersByTimeAsync(300) // the start-up show
    host.sent.length = 0
    const t0 = Date.now()
    const done = wc.triggerPaste()
    await settle()
    expect(host.names()).toEqual(['window:hide'])
    await vi.advanceTimersByTimeAsync(299)
    expect(host.names()).toEqual(['window:hide'])
    await vi.advanceTimersByTimeAsync(1)
    await done
    expect(host.sent.map((m) => [m.name, m.at - t0])).toEqual([
      ['window:hide', 0],
      ['send_ctrl_v', 300],
    ])
    await vi.advanceTimersByTimeAsync(4_999)
    expect(host.names()).not.toContain('window:show')
    await vi.advanceTimersByTimeAsync(1)
    await settle()
    expect(host.names().slice(2)).toEqual(['window:show', 'window:set-focus'])
  })

  it('a false answer (own window in front) still schedules the show; delay 0 or NaN stays hidden', async () => {
    host.answers.set('send_ctrl_v', false)
    const { wc, logs } = await start({ 'pn-auto-show-delay': '1' })
    await vi.advanceTimersByTimeAsync(300)
    host.sent.length = 0
    const p = wc.triggerPaste()
    await vi.advanceTimersByTimeAsync(300)
    await p
    expect(logs('info')).toContain('triggerPaste: send_ctrl_v 返回 false')
    await vi.advanceTimersByTimeAsync(1_000)
    expect(host.names()).toContain('window:show')

    for (const delay of [0, NaN]) {
      wc.autoShowDelay.value = delay
      host.sent.length = 0
      const q = wc.triggerPaste()
      await vi.advanceTimersByTimeAsync(300)
      await q
      await vi.advanceTimersByTimeAsync(60_000)
      expect(host.names()).toEqual(['window:hide', 'send_ctrl_v'])
    }
    expect(logs('info')).toContain('triggerPaste: 保持隐藏（autoShowDelay=0），可按 Ctrl+Alt+V 唤出')
  })

  it('a second paste replaces the pending show: the window comes back once, after the later delay', async () => {
    const { wc } = await start({ 'pn-auto-show-delay': '3' })
    await vi.advanceTimersByTimeAsync(300)
    host.sent.length = 0
    let p = wc.triggerPaste()
    await vi.advanceTimersByTimeAsync(300)
    await p
    await vi.advanceTimersByTimeAsync(2_000)
    p = wc.triggerPaste()
    await vi.advanceTimersByTimeAsync(300)
    await p
    await vi.advanceTimersByTimeAsync(2_999)
    expect(host.names()).not.toContain('window:show')
    await vi.advanceTimersByTimeAsync(1)
    await settle()
    expect(host.names().filter((n) => n === 'window:show')).toHaveLength(1)
  })

  it.each([
    ['window:hide', ['window:hide']],
    ['send_ctrl_v', ['window:hide', 'send_ctrl_v']],
  ])('a failing %s is logged and ends the sequence without a show', async (failing, expected) => {
    host.failures.set(failing, 'refused')
    const { wc, logs } = await start()
    await vi.advanceTimersByTimeAsync(300)
    host.sent.length = 0
    const p = wc.triggerPaste()
    await vi.advanceTimersByTimeAsync(300)
    await p
    await vi.advanceTimersByTimeAsync(10_000)
    expect(host.names()).toEqual(expected)
    expect(logs('error')).toContain('triggerPaste 失败: refused')
  })

  it('a send_ctrl_v that never answers times out after 10 s and schedules no show', async () => {
    const { wc, logs } = await start()
    await vi.advanceTimersByTimeAsync(300)
    ;(globalThis as any).webkit.messageHandlers.plenora.postMessage = async (m: { cmd?: string; op?: string }) =>
      m.cmd === 'send_ctrl_v' ? new Promise(() => {}) : null
    const p = wc.triggerPaste()
    await vi.advanceTimersByTimeAsync(300 + 10_000)
    await p
    expect(logs('error')).toContain('triggerPaste 失败: invoke("send_ctrl_v") 超时 (10000ms)')
  })
})

describe('settings operations', () => {
  it('dragging the slider sends one command per frame (last value wins) and stores once, 300 ms after the last move', async () => {
    const { wc } = await start()
    for (const v of [0.9, 0.8, 0.7]) wc.onOpacityChange(v)
    await settle()
    expect(wc.opacity.value).toBe(0.7)
    await vi.advanceTimersToNextFrame()
    await settle()
    for (const v of [0.6, 0.2]) wc.onOpacityChange(v)
    await settle()
    await vi.advanceTimersToNextFrame()
    await settle()
    expect(host.sent.filter((m) => m.name === 'set_window_opacity').map((m) => m.args.opacity)).toEqual([0.7, 0.3])
    expect(localStorage.getItem('pn-opacity')).toBeNull()
    await vi.advanceTimersByTimeAsync(300)
    expect(localStorage.getItem('pn-opacity')).toBe('0.3')
  })

  it.each([
    [5, 1],
    [0.2, 0.3],
    ['0.5', null],
    [NaN, null],
  ])('onOpacityChange(%s) sets %s', async (input, expected) => {
    const { wc, logs } = await start()
    wc.onOpacityChange(input)
    await settle()
    await vi.advanceTimersByTimeAsync(300)
    expect(wc.opacity.value).toBe(expected ?? 1)
    expect(localStorage.getItem('pn-opacity')).toBe(expected === null ? null : String(expected))
    if (expected === null) expect(logs('warn')).toContain(`忽略非法透明度值，状态保持不变: ${input}`)
  })

  it('a host without window opacity refuses changes with the notice', async () => {
    host.answers.set('app:platform', { os: 'other', windowOpacity: false, edgeHide: false })
    const { wc, toastState, mod } = await start()
    expect(await mod.supportsWindowOpacity()).toBe(false)
    wc.onOpacityChange(0.5)
    await settle()
    await vi.advanceTimersByTimeAsync(1_000)
    expect(wc.opacity.value).toBe(1)
    expect(host.names()).not.toContain('set_window_opacity')
    expect(toastState).toMatchObject({ show: true, type: 'info', message: '窗口透明度调节仅支持 Windows' })
  })

  it('unmount writes a pending opacity at once', async () => {
    const { wc } = await start()
    wc.onOpacityChange(0.45)
    await settle()
    wrapper!.unmount()
    wrapper = undefined
    expect(localStorage.getItem('pn-opacity')).toBe('0.45')
  })

  it('a refused pin toggle restores the state and shows the error notice', async () => {
    const { wc, toastState } = await start()
    await wc.togglePin()
    expect(wc.isPinned.value).toBe(false)
    expect(host.sent.find((m) => m.name === 'window:set-always-on-top')?.args).toEqual({ value: false })
    host.failures.set('window:set-always-on-top', 'no')
    await wc.setPin(true)
    expect(wc.isPinned.value).toBe(false)
    expect(toastState).toMatchObject({ show: true, type: 'error', message: '置顶设置失败，请重试' })
    host.sent.length = 0
    await wc.setPin(false) // already so: nothing asked
    expect(host.names()).toEqual([])
  })

  it('switches and the delay are stored as the keys expect', async () => {
    const { wc } = await start()
    wc.toggleAutoHide()
    wc.toggleAutoPaste()
    wc.toggleAutoPaste()
    wc.setAutoShowDelay(10)
    expect([localStorage.getItem('pn-autohide'), localStorage.getItem('pn-autopaste')]).toEqual(['0', '1'])
    expect(localStorage.getItem('pn-auto-show-delay')).toBe('10')
    expect(wc.autoShowDelay.value).toBe(10)
  })
})
