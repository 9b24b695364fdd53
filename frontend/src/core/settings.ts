// The user's preferences as one object (`SettingsSnapshot`), carried by the full backup and by the
// synchronisation payloads, and the rules by which a received one is put into effect. Each setting is
// owned by its own module (window behaviour, edge hiding, sort mode, language, theme); this file only
// says what a valid value is and hands it to the owner.
import type { Ref } from 'vue'
import { MAX_AUTO_SHOW_DELAY_S, MIN_SETTING_OPACITY, STORAGE_KEYS } from './constants'
import { logger } from './log'
import { safeSetItem, saveBoolSetting } from './storage'
import { getErrorMsg } from './util'
import { getLocale, setLocale, SUPPORTED_LOCALES, type Locale } from '../i18n'

/** The nine settings, keys in the order writers put them. */
export interface SettingsSnapshot {
  dark: boolean
  opacity: number
  autoHide: boolean
  autoPaste: boolean
  pinned: boolean
  edgeHide: boolean
  autoShowDelay: number
  sortMode: string
  locale: string
}

export type SortMode = 'count' | 'custom'
const SORT_MODES: readonly string[] = ['count', 'custom']

/** An object that is not null and not an array. */
export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
}

const isBool = (v: unknown): v is boolean => typeof v === 'boolean'
const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

/**
 * The keys of a received settings value that pass the value rules, in snapshot order, the opacity
 * limited to 0.3..1; every other key is left out on its own. Anything but a plain object gives {}.
 */
export function acceptedSettings(value: unknown): Partial<SettingsSnapshot> {
  if (!isPlainObject(value)) return {}
  const out: Partial<SettingsSnapshot> = {}
  if (isBool(value.dark)) out.dark = value.dark
  if (isFiniteNumber(value.opacity)) out.opacity = Math.min(1, Math.max(MIN_SETTING_OPACITY, value.opacity))
  if (isBool(value.autoHide)) out.autoHide = value.autoHide
  if (isBool(value.autoPaste)) out.autoPaste = value.autoPaste
  if (isBool(value.pinned)) out.pinned = value.pinned
  if (isBool(value.edgeHide)) out.edgeHide = value.edgeHide
  const delay = value.autoShowDelay
  if (isFiniteNumber(delay) && delay >= 0 && delay <= MAX_AUTO_SHOW_DELAY_S) out.autoShowDelay = delay
  if (typeof value.sortMode === 'string' && SORT_MODES.includes(value.sortMode)) out.sortMode = value.sortMode
  if ((SUPPORTED_LOCALES as readonly unknown[]).includes(value.locale)) out.locale = value.locale as Locale
  return out
}

/** The state the snapshot is read from. */
export interface SettingsState {
  isDark: Ref<boolean>
  opacity: Ref<number>
  autoHideOnCopy: Ref<boolean>
  autoPaste: Ref<boolean>
  isPinned: Ref<boolean>
  edgeHideEnabled: Ref<boolean>
  autoShowDelay: Ref<number>
  sortMode: Ref<string>
  currentLocale: Ref<string>
}

/** All nine settings from the current state, in their order. */
export function settingsSnapshot(s: SettingsState): SettingsSnapshot {
  return {
    dark: s.isDark.value,
    opacity: s.opacity.value,
    autoHide: s.autoHideOnCopy.value,
    autoPaste: s.autoPaste.value,
    pinned: s.isPinned.value,
    edgeHide: s.edgeHideEnabled.value,
    autoShowDelay: s.autoShowDelay.value,
    sortMode: s.sortMode.value,
    locale: s.currentLocale.value,
  }
}

/** A setting kept as "1"/"0": the state and its stored form. */
export function setStoredSwitch(state: Ref<boolean>, key: string, on: boolean): void {
  state.value = on
  saveBoolSetting(key, on)
}

export function setSortMode(state: Ref<string>, mode: string): void {
  state.value = mode
  safeSetItem(STORAGE_KEYS.sortMode, mode)
}

/**
 * The shell's copy of the language and the catalogue's (which stores it). A catalogue that cannot be
 * loaded leaves the language as it was.
 */
export function setLanguage(state: Ref<string>, locale: string): void {
  state.value = locale
  setLocale(locale as Locale).catch((e) => {
    logger.warn('语言包加载失败', { locale, error: getErrorMsg(e) })
    state.value = getLocale()
  })
}

/** What the applier needs of the application (the synchronisation modules' context has these). */
export interface SettingsApplyContext {
  applyDarkMode: (dark: boolean) => void
  applyOpacity: (opacity: number) => void
  autoHideOnCopy: Ref<boolean>
  autoPaste: Ref<boolean>
  /** Sets the switch, stores it and tells the host; restores the old value itself when refused. */
  applyEdgeHide: (on: boolean) => Promise<void> | void
  autoShowDelay: Ref<number>
  sortMode: Ref<string>
  currentLocale: Ref<string>
}

/**
 * Puts a received settings object into effect, key by key; a value that is not a plain object, and
 * every key that breaks its rule, changes nothing. The pin is never applied here. Shows nothing.
 */
export function applySyncedSettings(settings: unknown, ctx: SettingsApplyContext): void {
  const s = acceptedSettings(settings)
  if (s.dark !== undefined) ctx.applyDarkMode(s.dark)
  if (s.opacity !== undefined) {
    ctx.applyOpacity(s.opacity)
    safeSetItem(STORAGE_KEYS.opacity, String(s.opacity))
  }
  if (s.autoHide !== undefined) setStoredSwitch(ctx.autoHideOnCopy, STORAGE_KEYS.autoHide, s.autoHide)
  if (s.autoPaste !== undefined) setStoredSwitch(ctx.autoPaste, STORAGE_KEYS.autoPaste, s.autoPaste)
  if (s.edgeHide !== undefined) {
    // Not awaited: a refusal is the edge-hiding module's to report.
    const failed = (e: unknown) => logger.warn('应用贴边隐藏设置失败', { error: getErrorMsg(e) })
    try {
      void Promise.resolve(ctx.applyEdgeHide(s.edgeHide)).catch(failed)
    } catch (e) {
      failed(e)
    }
  }
  if (s.autoShowDelay !== undefined) {
    ctx.autoShowDelay.value = s.autoShowDelay
    safeSetItem(STORAGE_KEYS.autoShowDelay, String(s.autoShowDelay))
  }
  if (s.sortMode !== undefined) setSortMode(ctx.sortMode, s.sortMode)
  if (s.locale !== undefined) setLanguage(ctx.currentLocale, s.locale)
}
