// The page's entry. Inside the program the page's storage is the host's: it is loaded whole first (one
// call), and only then are the application's modules (and its styles: the page shows its theme once the
// application is there) loaded and mounted. Vue reads nothing of the storage: its script runs while the
// storage is on its way (with 10,000 templates the storage takes ~130 ms to arrive, Vue's script ~20 ms
// to run).
import { openPageStorage } from './core/storage'

Promise.all([openPageStorage(), import('vue')])
  .then(() => import('./mount'))
  .then(({ mountApp }) => mountApp())
  .catch((e) => console.error('[main] the application could not start', e))
