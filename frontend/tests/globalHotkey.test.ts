import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeHost, type FakeHost } from './support/fakeHost'
import { testI18n } from './support/i18n'
import { logMessages } from './support/composable'

let host: FakeHost

async function settle() {
  for (let i = 0; i < 30; i++) await Promise.resolve()
}

/** A fresh module graph with the stored display text, the real catalogue (zh-CN) and bridge. */
async function start(stored?: string) {
  if (stored !== undefined) localStorage.setItem('pn-global-hotkey', stored)
  vi.resetModules()
  const mod = await import('../src/composables/useGlobalHotkey')
  const { logger } = await import('../src/core/log')
  const { toastState } = await import('../src/composables/useToast')
  const t = testI18n().global.t as unknown as (key: string) => string
  const hk = mod.useGlobalHotkey({ t })
  const warnings = () => logMessages(logger, 'warn')
  return { hk, mod, toastState, t, warnings }
}

const key = (code: string, key: string, mods: Partial<Record<'ctrl' | 'alt' | 'shift' | 'meta', boolean>> = {}) =>
  new KeyboardEvent('keydown', {
    code,
    key,
    ctrlKey: !!mods.ctrl,
    altKey: !!mods.alt,
    shiftKey: !!mods.shift,
    metaKey: !!mods.meta,
  })

const registered = () => host.sent.filter((m) => m.name === 'register_global_hotkey').map((m) => m.args.shortcut)

beforeEach(() => {
  localStorage.clear()
  host = installFakeHost()
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
})

afterEach(() => {
  vi.useRealTimers()
  host.uninstall()
})

describe('hotkeyDisplayFromJson', () => {
  it.each([
    ['{"modifiers":["Control","Alt"],"key":"KeyV"}', 'Ctrl+Alt+V'],
    ['{"modifiers":["Shift","Control"],"key":"KeyA"}', 'Shift+Ctrl+A'], // the text's order, unlike the host
    ['{"modifiers":["Super","Shift"],"key":"Digit1"}', 'Win+Shift+1'],
    ['{"modifiers":["Alt"],"key":"F5"}', 'Alt+F5'],
    ['{"modifiers":["Control","Meta"],"key":"KeyA"}', 'Ctrl+Meta+A'], // other names pass through
    ['{"modifiers":["toString"],"key":"KeyKeyA"}', 'toString+KeyA'], // one "Key" removed, no lookup surprises
    ['{"modifiers":[],"key":"KeyV"}', 'Ctrl+Alt+V'], // no modifier
    ['{"modifiers":null,"key":"KeyV"}', 'Ctrl+Alt+V'],
    ['{"modifiers":["Alt"]}', 'Ctrl+Alt+V'], // no key
    ['{"modifiers":["Alt"],"key":""}', 'Ctrl+Alt+V'],
    ['null', 'Ctrl+Alt+V'],
    ['5', 'Ctrl+Alt+V'],
    ['not json', 'Ctrl+Alt+V'],
  ])('%s -> %s', async (text, display) => {
    const { mod } = await start()
    expect(mod.hotkeyDisplayFromJson(text)).toBe(display)
  })
})

describe('capture', () => {
  it('Ctrl, then Alt, then Q: the modifiers alone wait, Q registers Ctrl+Alt+Q and stores its display', async () => {
    host.answers.set('register_global_hotkey', 'Ctrl+Alt+Q')
    const { hk, toastState, t } = await start()
    await hk.onHotkeyCapture(key('ControlLeft', 'Control', { ctrl: true }))
    await hk.onHotkeyCapture(key('AltLeft', 'Alt', { ctrl: true, alt: true }))
    expect(host.sent).toEqual([])
    expect(toastState.show).toBe(false)
    await hk.onHotkeyCapture(key('KeyQ', 'q', { ctrl: true, alt: true }))
    expect(registered()).toEqual(['{"modifiers":["Control","Alt"],"key":"KeyQ"}'])
    expect(hk.hotkeyDisplay.value).toBe('Ctrl+Alt+Q')
    expect(localStorage.getItem('pn-global-hotkey')).toBe('Ctrl+Alt+Q')
    expect([toastState.message, toastState.type]).toEqual([t('settings.hotkeySaved'), 'success'])
  })

  it.each([
    ['Q alone', key('KeyQ', 'q'), null],
    ['Ctrl+Tab', key('Tab', 'Tab', { ctrl: true }), null],
    ['Ctrl+F13', key('F13', 'F13', { ctrl: true }), null],
    ['Ctrl+Numpad1', key('Numpad1', '1', { ctrl: true }), null],
    ['Ctrl+Shift+1', key('Digit1', '!', { ctrl: true, shift: true }), '{"modifiers":["Control","Shift"],"key":"Digit1"}'],
    ['all four with F12', key('F12', 'F12', { ctrl: true, alt: true, shift: true, meta: true }),
      '{"modifiers":["Control","Alt","Shift","Super"],"key":"F12"}'],
    ['Win+Space', key('Space', ' ', { meta: true }), '{"modifiers":["Super"],"key":"Space"}'],
  ])('%s', async (_label, event, sent) => {
    const { hk, toastState, t } = await start()
    await hk.onHotkeyCapture(event)
    expect(registered()).toEqual(sent === null ? [] : [sent])
    if (sent === null) expect([toastState.message, toastState.type]).toEqual([t('settings.hotkeyInvalid'), 'error'])
  })

  it('a refusal of the host keeps the display and says the combination is invalid', async () => {
    host.failures.set('register_global_hotkey', '快捷键注册失败: Ctrl+Alt+Q is already in use by another application')
    const { hk, toastState, t, warnings } = await start('Ctrl+Alt+X')
    await hk.onHotkeyCapture(key('KeyQ', 'q', { ctrl: true, alt: true }))
    expect(hk.hotkeyDisplay.value).toBe('Ctrl+Alt+X')
    expect(localStorage.getItem('pn-global-hotkey')).toBe('Ctrl+Alt+X')
    expect([toastState.message, toastState.type]).toEqual([t('settings.hotkeyInvalid'), 'error'])
    expect(warnings()).toContain('注册快捷键失败')
  })

  it('a host that does not answer: refused after the 10 s time-out', async () => {
    host.answers.set('register_global_hotkey', new Promise(() => {}))
    const { hk, toastState } = await start()
    const done = hk.onHotkeyCapture(key('KeyQ', 'q', { alt: true }))
    await vi.advanceTimersByTimeAsync(9_999)
    expect(toastState.show).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    await done
    expect(toastState.type).toBe('error')
    expect(hk.hotkeyDisplay.value).toBe('Ctrl+Alt+V')
  })
})

describe('capture of the Windows key and other modifiers the event flags do not show', () => {
  // Key events as WebKitGTK delivers them under X11 (recorded with xdotool): the Windows key is the key
  // "Super" with the code "OSLeft" / "OSRight", and no flag of any event says it is held; AltGr is the
  // key "AltGraph" without a code. A step: key down, key up, or the field losing the focus.
  type Step = ['down' | 'up', string, string, Parameters<typeof key>[2]?] | ['blur']
  const SUPER = ['OSLeft', 'Super'] as const
  it.each<[string, Step[], string | null]>([
    ['Super alone: waits, nothing said', [['down', ...SUPER], ['up', ...SUPER]], 'silent'],
    ['Super+Q', [['down', ...SUPER], ['down', 'KeyQ', 'q']], '{"modifiers":["Super"],"key":"KeyQ"}'],
    [
      'Ctrl+Super+Q',
      [['down', 'ControlLeft', 'Control', { ctrl: true }], ['down', ...SUPER, { ctrl: true }], ['down', 'KeyQ', 'q', { ctrl: true }]],
      '{"modifiers":["Control","Super"],"key":"KeyQ"}',
    ],
    [
      'the right Super key with Ctrl+Shift+1',
      [['down', 'OSRight', 'Super'], ['down', 'Digit1', '!', { ctrl: true, shift: true }]],
      '{"modifiers":["Control","Shift","Super"],"key":"Digit1"}',
    ],
    ['Super let go before Q', [['down', ...SUPER], ['up', ...SUPER], ['down', 'KeyQ', 'q']], null],
    [
      'Super let go outside the field, then Ctrl+Q',
      [['down', ...SUPER], ['blur'], ['down', 'KeyQ', 'q', { ctrl: true }]],
      '{"modifiers":["Control"],"key":"KeyQ"}',
    ],
    [
      'Ctrl+AltGr+Q: refused, never saved as Ctrl+Q',
      [['down', 'ControlLeft', 'Control', { ctrl: true }], ['down', 'Unidentified', 'AltGraph', { ctrl: true }], ['down', 'KeyQ', 'q', { ctrl: true }]],
      null,
    ],
  ])('%s', async (_label, steps, sent) => {
    const { hk, toastState, t } = await start()
    for (const step of steps) {
      if (step[0] === 'blur') hk.onHotkeyRelease()
      else if (step[0] === 'up') hk.onHotkeyRelease(new KeyboardEvent('keyup', { code: step[1], key: step[2] }))
      else await hk.onHotkeyCapture(key(step[1], step[2], step[3]))
    }
    if (sent === 'silent') {
      expect([registered(), toastState.show]).toEqual([[], false])
    } else {
      expect(registered()).toEqual(sent === null ? [] : [sent])
      if (sent === null) expect([toastState.message, toastState.type]).toEqual([t('settings.hotkeyInvalid'), 'error'])
    }
  })
})

describe('reset', () => {
  it('sends exactly the default text; its failure is logged as a reset', async () => {
    host.answers.set('register_global_hotkey', 'Ctrl+Alt+V')
    const { hk, warnings } = await start('Ctrl+Alt+Q')
    await hk.resetHotkey()
    expect(registered()).toEqual(['{"modifiers":["Control","Alt"],"key":"KeyV"}'])
    expect(hk.hotkeyDisplay.value).toBe('Ctrl+Alt+V')

    host.failures.set('register_global_hotkey', 'no')
    await hk.resetHotkey()
    expect(warnings()).toContain('重置快捷键失败')
  })
})

describe('loadHotkey', () => {
  it.each([
    ['the stored text before the host answers', 'Ctrl+Alt+Q', 'Ctrl+Alt+Q'],
    ['the default when nothing is stored', undefined, 'Ctrl+Alt+V'],
    ['the default when an empty text is stored', '', 'Ctrl+Alt+V'],
  ])('display at creation: %s', async (_label, stored, display) => {
    const { hk } = await start(stored)
    expect(hk.hotkeyDisplay.value).toBe(display)
  })

  it('shows and stores the display of the saved text', async () => {
    host.answers.set('get_global_hotkey', '{"modifiers":["Control","Shift"],"key":"Digit5"}\n')
    const { hk } = await start('Ctrl+Alt+V')
    await hk.loadHotkey()
    expect(hk.hotkeyDisplay.value).toBe('Ctrl+Shift+5')
    expect(localStorage.getItem('pn-global-hotkey')).toBe('Ctrl+Shift+5')
  })

  it('a saved bare key (no modifier) shows Ctrl+Alt+V', async () => {
    host.answers.set('get_global_hotkey', '{"modifiers":[],"key":"KeyV"}')
    const { hk } = await start()
    await hk.loadHotkey()
    expect(hk.hotkeyDisplay.value).toBe('Ctrl+Alt+V')
  })

  it('a failure keeps the cached display and stores nothing', async () => {
    host.failures.set('get_global_hotkey', 'folder unknown')
    const { hk } = await start('Ctrl+Alt+Q')
    await hk.loadHotkey()
    await settle()
    expect(hk.hotkeyDisplay.value).toBe('Ctrl+Alt+Q')
    expect(localStorage.getItem('pn-global-hotkey')).toBe('Ctrl+Alt+Q')
  })
})
