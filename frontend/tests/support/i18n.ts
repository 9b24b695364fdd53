import { createI18n } from 'vue-i18n'
import { DEFAULT_LOCALE, type Locale } from '../../src/i18n'
import zhCN from '../../src/i18n/zh-CN'
import enUS from '../../src/i18n/en-US'

const messages = { 'zh-CN': zhCN, 'en-US': enUS }

/** A catalogue instance of its own (its own current language) over the program's real messages. */
export function testI18n(locale: Locale = DEFAULT_LOCALE) {
  return createI18n({ legacy: false, locale, fallbackLocale: DEFAULT_LOCALE, messages })
}
