import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { installFakeHost, type FakeHost } from './support/fakeHost'
import { testI18n } from './support/i18n'
import { logMessages, mountComposable } from './support/composable'
import {
  chooseHideEdge,
  isCursorAtEdge,
  EDGE_LEFT,
  EDGE_NONE,
  EDGE_RIGHT,
  EDGE_TOP,
  type EdgeMonitor,
} from '../src/composables/useEdgeHide'

let host: FakeHost
let wrapper: VueWrapper | undefined

async function settle() {
  for (let i = 0; i < 40; i++) await Promise.resolve()
}

const screen1: EdgeMonitor = { x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1 }
const screen2: EdgeMonitor = { x: 1920, y: 0, width: 1280, height: 1024, scaleFactor: 1 }
const scaled: EdgeMonitor = { ...screen1, scaleFactor: 1.5 }

describe('which edge a window leaving at this place is parked at', () => {
  it.each([
    // position, width, monitor -> edge
    [{ x: 500, y: 8 }, 280, screen1, EDGE_TOP],
    [{ x: 500, y: 11 }, 280, screen1, EDGE_NONE],
    [{ x: 5, y: 5 }, 280, screen1, EDGE_TOP], // top wins over left
    [{ x: 10, y: 300 }, 280, screen1, EDGE_LEFT],
    [{ x: 1630, y: 300 }, 280, screen1, EDGE_RIGHT], // 1630 + 280 >= 1920 - 10
    [{ x: 1629, y: 300 }, 280, screen1, EDGE_NONE],
    [{ x: 500, y: 15 }, 280, scaled, EDGE_TOP], // 10 x 1.5
    [{ x: 500, y: 16 }, 280, scaled, EDGE_NONE],
    [{ x: 1925, y: 300 }, 280, screen2, EDGE_LEFT], // the second monitor's own left border
    [{ x: 2910, y: 300 }, 280, screen2, EDGE_RIGHT],
    [{ x: 2500, y: -3 }, 280, screen2, EDGE_TOP],
  ])('%o, %i wide, on %o -> %i', (position, width, monitor, edge) => {
    expect(chooseHideEdge(position, width, monitor)).toBe(edge)
  })
})

describe('whether the pointer touches the border beside the parked window', () => {
  const size = { width: 280, height: 540 }
  const top = { x: 100, y: -538 } // parked at the top of screen1
  const left = { x: -278, y: 200 }
  const right2 = { x: 3198, y: 200 } // parked at the right of the second monitor
  it.each([
    [[150, 5], top, screen1, true],
    [[150, 6], top, screen1, false],
    [[99, 0], top, screen1, false], // on the border, beside the window's extent
    [[380, 0], top, screen1, true],
    [[150, 7], top, scaled, true], // 5 x 1.5 = 7.5
    [[150, 8], top, scaled, false],
    [[0, 400], left, screen1, true],
    [[6, 400], left, screen1, false],
    [[0, 750], left, screen1, false],
    [[3195, 300], right2, screen2, true],
    [[3194, 300], right2, screen2, false],
    [[150, 0], { x: 100, y: 200 }, screen1, false], // not parked
  ] as const)('pointer %o, window at %o -> %s', (cursor, position, monitor, hit) => {
    expect(isCursorAtEdge([...cursor], position, size, monitor)).toBe(hit)
  })
})

// ---------------------------------------------------------------------------------------------------

async function start(stored: Record<string, string> = {}) {
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v)
  vi.resetModules()
  const mod = await import('../src/composables/useEdgeHide')
  const { logger } = await import('../src/core/log')
  const { toastState } = await import('../src/composables/useToast')
  const t = testI18n().global.t as unknown as (key: string) => string
  const mounted = mountComposable(() => mod.useEdgeHide({ t }))
  wrapper = mounted.wrapper
  const eh = mounted.value
  await settle()
  const logs = (level: string) => logMessages(logger, level)
  return { eh, logs, toastState, t }
}

const count = (name: string) => host.names().filter((n) => n === name).length
const leave = () => document.documentElement.dispatchEvent(new MouseEvent('mouseleave'))
const at = (x: number, y: number) => host.answers.set('window:outer-position', { x, y })
const pointer = (x: number, y: number) => host.answers.set('window:cursor-position', { x, y })

beforeEach(() => {
  localStorage.clear()
  host = installFakeHost()
  host.answers.set('window:outer-size', { width: 280, height: 540 })
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
  host.uninstall()
})

describe('start-up', () => {
  it.each([
    [{ 'pn-edge-hide': '1' }, true],
    [{ 'pn-edge-hide': 'true' }, false], // only "1" is on
    [{}, false],
  ])('reports the stored switch %o to the host', async (stored, on) => {
    const { eh } = await start(stored)
    expect(eh.edgeHideEnabled.value).toBe(on)
    expect(host.sent.filter((m) => m.name === 'set_edge_hide_enabled').map((m) => m.args)).toEqual([{ enabled: on }])
  })

  it('a host that cannot hide at an edge: the switch is forced off with a notice, nothing is sent', async () => {
    host.answers.set('app:platform', { os: 'other', windowOpacity: false, edgeHide: false })
    const { eh, toastState, t } = await start({ 'pn-edge-hide': '1' })
    expect(eh.edgeHideEnabled.value).toBe(false)
    expect(localStorage.getItem('pn-edge-hide')).toBe('0')
    expect([toastState.message, toastState.type]).toEqual([t('tip.edgeHideWindowsOnly'), 'info'])
    expect(count('set_edge_hide_enabled')).toBe(0)
  })
})

describe('hiding and revealing', () => {
  it('leaving near the top parks the window; the pointer at the border beside it brings it back', async () => {
    at(500, 8)
    const { eh } = await start({ 'pn-edge-hide': '1' })
    leave()
    leave() // a second leave while the first hide runs starts no other
    await settle()
    expect(host.sent.filter((m) => m.name === 'hide_to_edge').map((m) => m.args)).toEqual([{ direction: EDGE_TOP }])
    expect(eh.isEdgeHidden.value).toBe(true)

    at(500, -538) // where the host parked it
    pointer(400, 300)
    await vi.advanceTimersByTimeAsync(250)
    expect(count('window:cursor-position')).toBe(1)
    expect(count('show_from_edge')).toBe(0)
    leave() // parked: leaving again does nothing
    pointer(400, 5) // at the top border, but beside the window (500..780)
    await vi.advanceTimersByTimeAsync(250)
    expect(count('show_from_edge')).toBe(0)
    pointer(600, 5)
    await vi.advanceTimersByTimeAsync(250)
    expect(count('show_from_edge')).toBe(1)
    expect(eh.isEdgeHidden.value).toBe(false)
    expect(count('hide_to_edge')).toBe(1)

    const polls = count('window:cursor-position')
    await vi.advanceTimersByTimeAsync(2_000)
    expect(count('window:cursor-position')).toBe(polls) // the polling ended
  })

  it('the switch off: leaving never hides; on, far from every edge: the page only looks', async () => {
    at(500, 8)
    const { eh } = await start()
    leave()
    await settle()
    expect(count('window:outer-position')).toBe(0)
    await eh.setEdgeHide(true)
    at(500, 300)
    leave()
    await settle()
    expect(count('window:outer-position')).toBe(1)
    expect(count('hide_to_edge')).toBe(0)
  })

  it('a failed hide leaves the page believing the window is on screen', async () => {
    at(5, 300)
    host.failures.set('hide_to_edge', '获取窗口位置失败: gone')
    const { eh, logs } = await start({ 'pn-edge-hide': '1' })
    leave()
    await settle()
    expect(eh.isEdgeHidden.value).toBe(false)
    expect(logs('warn')).toContain('贴边隐藏失败')
    await vi.advanceTimersByTimeAsync(1_000)
    expect(count('window:cursor-position')).toBe(0)
  })

  it('a reveal that times out keeps the window parked and the polling going, one poll at a time', async () => {
    at(1630, 300)
    const { eh } = await start({ 'pn-edge-hide': '1' })
    leave()
    await settle()
    expect(host.sent.find((m) => m.name === 'hide_to_edge')?.args).toEqual({ direction: EDGE_RIGHT })
    at(1278, 300)
    host.answers.set('window:current-monitor', {
      name: null,
      position: { x: 0, y: 0 },
      size: { width: 1280, height: 800 },
      workArea: { position: { x: 0, y: 0 }, size: { width: 1280, height: 800 } },
      scaleFactor: 1,
    })
    pointer(1279, 500)
    host.answers.set('show_from_edge', new Promise(() => {}))
    await vi.advanceTimersByTimeAsync(250)
    expect(count('show_from_edge')).toBe(1)
    await vi.advanceTimersByTimeAsync(9_750) // ticks meanwhile skip: the poll is still in flight
    expect(count('show_from_edge')).toBe(1)
    await vi.advanceTimersByTimeAsync(250) // timed out at 10 s; the next tick asks again
    await settle()
    await vi.advanceTimersByTimeAsync(250)
    expect(eh.isEdgeHidden.value).toBe(true)
    expect(count('show_from_edge')).toBe(2)
  })

  it('while the page is not visible the ticks look at nothing', async () => {
    at(500, 0)
    await start({ 'pn-edge-hide': '1' })
    leave()
    await settle()
    const hidden = vi.spyOn(document, 'hidden', 'get').mockReturnValue(true)
    await vi.advanceTimersByTimeAsync(1_000)
    expect(count('window:cursor-position')).toBe(0)
    hidden.mockRestore()
    await vi.advanceTimersByTimeAsync(250)
    expect(count('window:cursor-position')).toBe(1)
  })

  it('the framework cannot give the pointer: the host command is asked instead', async () => {
    at(500, 0)
    const { eh, logs } = await start({ 'pn-edge-hide': '1' })
    leave()
    await settle()
    at(500, -538)
    host.failures.set('window:cursor-position', 'not granted')
    host.answers.set('get_cursor_position', [600, 0])
    await vi.advanceTimersByTimeAsync(250)
    expect(logs('warn')).toContain('cursorPosition API 失败，回退 get_cursor_position: not granted')
    expect(eh.isEdgeHidden.value).toBe(false)
  })

  it('no monitor from the framework: the screen as the page sees it', async () => {
    host.failures.set('window:current-monitor', 'gone')
    at(500, 300)
    const { logs } = await start({ 'pn-edge-hide': '1' })
    vi.stubGlobal('screen', { width: 1024, height: 768 })
    at(1024 - 280, 300) // touches the right border of the 1024-wide screen
    leave()
    await settle()
    expect(host.sent.find((m) => m.name === 'hide_to_edge')?.args).toEqual({ direction: EDGE_RIGHT })
    expect(logs('warn')).toContain('currentMonitor 获取失败，回退旧逻辑: gone')
    vi.unstubAllGlobals()
  })
})

describe('the switch', () => {
  it('off while parked: polling ends and the window is asked back; on again does not hide', async () => {
    at(500, 0)
    const { eh } = await start({ 'pn-edge-hide': '1' })
    leave()
    await settle()
    at(500, -538)
    pointer(0, 400)
    await eh.toggleEdgeHide()
    expect(eh.edgeHideEnabled.value).toBe(false)
    expect(localStorage.getItem('pn-edge-hide')).toBe('0')
    expect(host.names().slice(-2)).toEqual(['set_edge_hide_enabled', 'show_from_edge'])
    expect(eh.isEdgeHidden.value).toBe(false)
    const polls = count('window:cursor-position')
    await vi.advanceTimersByTimeAsync(1_000)
    expect(count('window:cursor-position')).toBe(polls)

    await eh.setEdgeHide(true)
    expect(localStorage.getItem('pn-edge-hide')).toBe('1')
    expect(count('hide_to_edge')).toBe(1)
  })

  it('a refused change is reverted, in the switch and in storage, with a notice', async () => {
    const { eh, toastState, t, logs } = await start()
    host.failures.set('set_edge_hide_enabled', 'busy')
    await eh.setEdgeHide(true)
    expect(eh.edgeHideEnabled.value).toBe(false)
    expect(localStorage.getItem('pn-edge-hide')).toBe('0')
    expect([toastState.message, toastState.type]).toEqual([t('tip.edgeHideToggleFailed'), 'error'])
    expect(logs('warn')).toContain('设置贴边隐藏失败，已还原: busy')
  })

  it('after unmount nothing listens or polls', async () => {
    at(500, 0)
    await start({ 'pn-edge-hide': '1' })
    leave()
    await settle()
    wrapper!.unmount()
    wrapper = undefined
    const before = host.sent.length
    leave()
    await vi.advanceTimersByTimeAsync(1_000)
    expect(host.sent.length).toBe(before)
  })
})
