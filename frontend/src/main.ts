import { createApp, h } from 'vue'
import App from './App.vue'
import ErrorBoundary from './components/ErrorBoundary.vue'
import { DEFAULT_LOCALE, getLocale, i18n, loadLocaleMessages, loadOtherLocales } from './i18n'
import { logger } from './core/log'
import { afterFirstPaint, holdUntilFirstPaint } from './core/firstPaint'
import './styles/theme.css'
import './styles/base.css'

// The log ring is created with this module, before anything can log.
void logger

// Start-up work the template list does not need waits until the list is on screen: the other
// language's messages among it.
holdUntilFirstPaint()
void afterFirstPaint().then(loadOtherLocales).catch(() => {})

// The start language's messages first (a catalogue that cannot be loaded leaves the default language).
void loadLocaleMessages(getLocale())
  .catch(() => void (i18n.global.locale.value = DEFAULT_LOCALE))
  .then(() => {
    createApp({ render: () => h(ErrorBoundary, null, { default: () => h(App) }) })
      .use(i18n)
      .mount('#app')
  })
