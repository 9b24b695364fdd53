// The application: the error boundary around the shell, with the catalogue. Imported by main.ts once the
// page's storage is there, since modules read it as they load (the catalogue its language, the log
// its entries).
import { createApp, h } from 'vue'
import App from './App.vue'
import ErrorBoundary from './components/ErrorBoundary.vue'
import { i18n } from './i18n'
import { logger } from './core/log'
import './styles/theme.css'
import './styles/base.css'

export function mountApp(): void {
  // The log ring was created with its module, before anything could log.
  void logger
  createApp({ render: () => h(ErrorBoundary, null, { default: () => h(App) }) })
    .use(i18n)
    .mount('#app')
}
