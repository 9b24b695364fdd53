// The application: the error boundary around the shell, with the catalogue. Imported by main.ts once the
// page's storage is there, since modules read it as they load (the catalogue its language, the log
// its entries).
import { createApp, h } from 'vue'
import App from './App.vue'
import ErrorBoundary from './components/ErrorBoundary.vue'
import { DEFAULT_LOCALE, getLocale, i18n, loadLocaleMessages, loadOtherLocales } from './i18n'
import { logger } from './core/log'
import { afterFirstPaint, holdUntilFirstPaint } from './core/firstPaint'
import './styles/theme.css'
import './styles/base.css'

export async function mountApp(): Promise<void> {
  // The log ring was created with its module, before anything could log.
  void logger
  // Start-up work the template list does not need waits until the list is on screen: the other
  // language's messages among it.
  holdUntilFirstPaint()
  void afterFirstPaint().then(loadOtherLocales).catch(() => {})
  // The start language's messages first (a catalogue that cannot be loaded leaves the default language).
  await loadLocaleMessages(getLocale()).catch(() => void (i18n.global.locale.value = DEFAULT_LOCALE))
  createApp({ render: () => h(ErrorBoundary, null, { default: () => h(App) }) })
    .use(i18n)
    .mount('#app')
}
