import { createApp, h } from 'vue'
import App from './App.vue'
import ErrorBoundary from './components/ErrorBoundary.vue'
import { i18n } from './i18n'
import { logger } from './core/log'
import { holdUntilFirstPaint } from './core/firstPaint'
import './styles/theme.css'
import './styles/base.css'

// The log ring is created with this module, before anything can log.
void logger

// Start-up work the template list does not need waits until the list is on screen.
holdUntilFirstPaint()

createApp({ render: () => h(ErrorBoundary, null, { default: () => h(App) }) })
  .use(i18n)
  .mount('#app')
