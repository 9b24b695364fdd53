// The message catalogue: two languages, chosen at start from local storage and switchable at run
// time without a reload. Messages are compiled by vue-i18n's JIT compiler (no eval under our CSP).
import { createI18n } from 'vue-i18n'
import { STORAGE_KEYS } from '../core/constants'
import { safeGetItem, safeSetItem } from '../core/storage'
import zhCN, { type MessageSchema } from './zh-CN'
import enUS from './en-US'

export type Locale = 'zh-CN' | 'en-US'

export const SUPPORTED_LOCALES: readonly Locale[] = ['zh-CN', 'en-US']

export const DEFAULT_LOCALE: Locale = 'zh-CN'

export const messages: Record<Locale, MessageSchema> = {
  'zh-CN': zhCN,
  'en-US': enUS,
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
  messages,
})

/** Makes the language current at once and remembers it; a refused write is ignored. */
export function setLocale(locale: Locale): void {
  i18n.global.locale.value = locale
  safeSetItem(STORAGE_KEYS.locale, locale)
}

export function getLocale(): Locale {
  return i18n.global.locale.value
}

export default i18n
