// The message catalogue: two languages, chosen at start from local storage and switchable at run
// time without a reload. Messages are compiled by vue-i18n's JIT compiler (no eval under our CSP).
//
// zh-CN, the default language and the fallback of every key, is part of the page's script. The other
// catalogue is a script of its own, loaded when it is needed: before the application mounts when it is
// the start language (`loadLocaleMessages`), otherwise once the list has been painted, so that a
// switch in the settings is immediate; a switch before that takes effect as soon as it has loaded.
import { createI18n } from 'vue-i18n'
import { STORAGE_KEYS } from '../core/constants'
import { safeGetItem, safeSetItem } from '../core/storage'
import zhCN, { type MessageSchema } from './zh-CN'

export type Locale = 'zh-CN' | 'en-US'

export const SUPPORTED_LOCALES: readonly Locale[] = ['zh-CN', 'en-US']

export const DEFAULT_LOCALE: Locale = 'zh-CN'

const loaders: Partial<Record<Locale, () => Promise<{ default: MessageSchema }>>> = {
  'en-US': () => import('./en-US'),
}

function isLocale(value: unknown): value is Locale {
  return (SUPPORTED_LOCALES as readonly unknown[]).includes(value)
}

/** The language stored under pn-locale when it is exactly a supported one, else zh-CN. Never throws. */
export function readInitialLocale(): Locale {
  const stored = safeGetItem(STORAGE_KEYS.locale)
  return isLocale(stored) ? stored : DEFAULT_LOCALE
}

export const i18n = createI18n<[MessageSchema], Locale, false>({
  legacy: false,
  locale: readInitialLocale(),
  fallbackLocale: DEFAULT_LOCALE,
  messages: { [DEFAULT_LOCALE]: zhCN } as Record<Locale, MessageSchema>,
})

const loading = new Map<Locale, Promise<void>>()

/** Whether the language's messages are there (a switch to it is immediate). */
export function isLocaleLoaded(locale: Locale): boolean {
  return i18n.global.availableLocales.includes(locale)
}

/** Loads the language's messages once; a failed load can be tried again. */
export function loadLocaleMessages(locale: Locale): Promise<void> {
  const loader = loaders[locale]
  if (isLocaleLoaded(locale) || !loader) return Promise.resolve()
  const pending = loading.get(locale)
  if (pending) return pending
  const load = loader().then((m) => i18n.global.setLocaleMessage(locale, m.default))
  loading.set(locale, load)
  load.catch(() => loading.delete(locale))
  return load
}

/** Loads every catalogue not loaded yet (after the start, so that a later switch is immediate). */
export function loadOtherLocales(): Promise<void> {
  return Promise.all(SUPPORTED_LOCALES.map(loadLocaleMessages)).then(() => undefined)
}

let wanted: Locale | null = null

/**
 * Makes the language current and remembers it; a refused write is ignored. The switch is immediate
 * when its messages are loaded, else as soon as they are (unless another language was chosen since);
 * the promise settles then, rejected when they could not be loaded.
 */
export function setLocale(locale: Locale): Promise<void> {
  wanted = locale
  safeSetItem(STORAGE_KEYS.locale, locale)
  if (isLocaleLoaded(locale)) {
    i18n.global.locale.value = locale
    return Promise.resolve()
  }
  return loadLocaleMessages(locale).then(() => {
    if (wanted === locale) i18n.global.locale.value = locale
  })
}

export function getLocale(): Locale {
  return i18n.global.locale.value
}

export default i18n
