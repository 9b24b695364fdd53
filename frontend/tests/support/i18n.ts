import { createI18n } from 'vue-i18n'
import { DEFAULT_LOCALE, messages, type Locale } from '../../src/i18n'

/** A catalogue instance of its own (its own current language) over the program's real messages. */
export function testI18n(locale: Locale = DEFAULT_LOCALE) {
  return createI18n({ legacy: false, locale, fallbackLocale: DEFAULT_LOCALE, messages })
}
