// The page's side of the global hotkey: turns a key press in the settings dialog's hotkey field into a
// HotkeyConfig and has the host register it, resets it to Ctrl+Alt+V, and keeps the hotkey's display
// text ("Ctrl+Alt+V") for the settings and shortcuts dialogs, cached under pn-global-hotkey.
//
// The shell creates it once (`useGlobalHotkey({ t })`) and calls `loadHotkey` during its start-up. The
// settings dialog passes every key-down event of its hotkey field to `onHotkeyCapture` after suppressing
// its default action, every key-up (and the loss of the focus) to `onHotkeyRelease`, and calls
// `resetHotkey` from the button next to it.
//
// The Windows key: WebKitGTK reports it as the key "Super" (code "OSLeft" / "OSRight") and sets no flag
// of the events while it is held (`metaKey` and `getModifierState` say nothing), so the field keeps
// track of it between its key-down and key-up; other engines set `metaKey`. AltGr and Hyper are held
// the same way: a hotkey cannot name them, so a combination pressed with one is refused instead of
// being saved without it.
import { ref } from 'vue'
import { INVOKE_TIMEOUT, STORAGE_KEYS } from '../core/constants'
import { invokeWithTimeout } from '../core/invoke'
import { logger } from '../core/log'
import { safeGetItem, safeSetItem } from '../core/storage'
import { getErrorMsg } from '../core/util'
import { showToast } from './useToast'
import type { Translate } from './useWindowControl'

export const DEFAULT_HOTKEY_DISPLAY = 'Ctrl+Alt+V'
/** The HotkeyConfig of Ctrl+Alt+V, exactly as the host keeps it by default. */
export const DEFAULT_HOTKEY_JSON = '{"modifiers":["Control","Alt"],"key":"KeyV"}'

/** Key values of the modifier keys: pressed on their own they are no capture yet (nor are the held ones below). */
const MODIFIER_KEYS: ReadonlySet<string> = new Set(['Control', 'Alt', 'Shift', 'Meta'])
/** Codes of the Windows keys (the older and the current names). */
const SUPER_CODES: ReadonlySet<string> = new Set(['OSLeft', 'OSRight', 'MetaLeft', 'MetaRight'])
/** Modifier keys that no hotkey can name: a combination pressed with one held is refused. */
const UNNAMED_MODIFIER_KEYS: ReadonlySet<string> = new Set(['AltGraph', 'Hyper', 'ModeChange'])
/** The 51 key codes the host accepts. */
const HOTKEY_CODE = /^(?:Key[A-Z]|Digit[0-9]|F(?:[1-9]|1[0-2])|Space|Enter|Escape)$/
const MODIFIER_DISPLAY: ReadonlyMap<string, string> = new Map([
  ['Control', 'Ctrl'],
  ['Alt', 'Alt'],
  ['Shift', 'Shift'],
  ['Super', 'Win'],
])

/**
 * The display text of a HotkeyConfig text: its modifiers in their order ("Super" shown as "Win", other
 * names as they are) and its key without one leading "Key" and one leading "Digit", joined by "+".
 * Without a modifier or a key, and for text that is not JSON: "Ctrl+Alt+V".
 */
export function hotkeyDisplayFromJson(text: string): string {
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return DEFAULT_HOTKEY_DISPLAY
  }
  if (value === null || value === undefined) return DEFAULT_HOTKEY_DISPLAY
  const { modifiers, key } = value as { modifiers?: unknown; key?: unknown }
  const names = Array.isArray(modifiers) ? modifiers.map((m) => MODIFIER_DISPLAY.get(String(m)) ?? String(m)) : []
  const keyName = (typeof key === 'string' ? key : '').replace(/^Key/, '').replace(/^Digit/, '')
  return names.length > 0 && keyName !== '' ? [...names, keyName].join('+') : DEFAULT_HOTKEY_DISPLAY
}

/** Modifier keys held down beside a key press that its own flags do not show. */
export interface HeldModifiers {
  /** A Windows key: WebKitGTK sets no flag of the event for it (`metaKey` stays false). */
  super?: boolean
  /** A modifier that no hotkey can name (AltGr, Hyper). */
  unnamed?: boolean
}

/**
 * The HotkeyConfig text of a key press: `modifiers` (Control, Alt, Shift, Super as held) first, then
 * `key` (the event's code). Null when no modifier is held, the key is not one the host accepts, or a
 * modifier is held that a hotkey cannot name (the combination would be saved without it).
 */
export function hotkeyConfigFromEvent(event: KeyboardEvent, held: HeldModifiers = {}): string | null {
  const modifiers: string[] = []
  if (event.ctrlKey) modifiers.push('Control')
  if (event.altKey) modifiers.push('Alt')
  if (event.shiftKey) modifiers.push('Shift')
  if (event.metaKey || held.super) modifiers.push('Super')
  if (modifiers.length === 0 || held.unnamed || !HOTKEY_CODE.test(event.code)) return null
  return JSON.stringify({ modifiers, key: event.code })
}

/** Which kind of held modifier a key is, for those the flags of later events do not show. */
function heldKind(event: KeyboardEvent): keyof HeldModifiers | null {
  if (event.key === 'Super' || event.key === 'OS' || SUPER_CODES.has(event.code)) return 'super'
  if (UNNAMED_MODIFIER_KEYS.has(event.key)) return 'unnamed'
  return null
}

/** One physical key (AltGr and Hyper come without a code of their own). */
const keyId = (event: KeyboardEvent) => (event.code && event.code !== 'Unidentified' ? event.code : event.key)

export interface GlobalHotkeyOptions {
  /** The catalogue's translate function. */
  t: Translate
}

export function useGlobalHotkey({ t }: GlobalHotkeyOptions) {
  const hotkeyDisplay = ref(safeGetItem(STORAGE_KEYS.globalHotkey) || DEFAULT_HOTKEY_DISPLAY)

  function show(display: string): void {
    hotkeyDisplay.value = display
    safeSetItem(STORAGE_KEYS.globalHotkey, display)
  }

  /** Asks the host for the saved hotkey; on failure the display stays as it is. */
  async function loadHotkey(): Promise<void> {
    try {
      const text = await invokeWithTimeout<string>('get_global_hotkey', undefined, INVOKE_TIMEOUT.SHORT)
      show(hotkeyDisplayFromJson(String(text)))
    } catch (e) {
      if (!hotkeyDisplay.value) hotkeyDisplay.value = DEFAULT_HOTKEY_DISPLAY
      logger.debug('读取全局快捷键失败', { error: getErrorMsg(e) })
    }
  }

  async function register(config: string, failure: string): Promise<void> {
    try {
      const display = await invokeWithTimeout<string>(
        'register_global_hotkey',
        { shortcut: config },
        INVOKE_TIMEOUT.SHORT,
      )
      show(String(display))
      showToast(t('settings.hotkeySaved'), 'success')
    } catch (e) {
      // Whatever the host's reason (format, refused, not saved, no answer): the old display stays.
      showToast(t('settings.hotkeyInvalid'), 'error')
      logger.warn(failure, { error: getErrorMsg(e) })
    }
  }

  // The modifier keys down in the hotkey field whose state the events' flags do not carry, by key.
  const held = new Map<string, keyof HeldModifiers>()

  /** A key-down of the hotkey field: a modifier alone waits for the key; a bad combination is refused. */
  async function onHotkeyCapture(event: KeyboardEvent): Promise<void> {
    const kind = heldKind(event)
    if (kind) held.set(keyId(event), kind)
    if (kind || MODIFIER_KEYS.has(event.key)) return
    const kinds = new Set(held.values())
    const config = hotkeyConfigFromEvent(event, { super: kinds.has('super'), unnamed: kinds.has('unnamed') })
    if (config === null) {
      showToast(t('settings.hotkeyInvalid'), 'error')
      return
    }
    await register(config, '注册快捷键失败')
  }

  /** A key-up of the hotkey field; without an event (the field lost the focus) every key counts as up. */
  function onHotkeyRelease(event?: KeyboardEvent): void {
    if (event) held.delete(keyId(event))
    else held.clear()
  }

  async function resetHotkey(): Promise<void> {
    await register(DEFAULT_HOTKEY_JSON, '重置快捷键失败')
  }

  return { hotkeyDisplay, loadHotkey, onHotkeyCapture, onHotkeyRelease, resetHotkey }
}

export type GlobalHotkey = ReturnType<typeof useGlobalHotkey>
