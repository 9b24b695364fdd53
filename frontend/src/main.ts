// The page's entry. Inside the program the page's storage is the host's: it is loaded whole first (one
// call), and only then are the application's modules (and its styles: the page shows its theme once the
// application is there) loaded and mounted.
import { openPageStorage } from './core/storage'

openPageStorage()
  .then(() => import('./mount'))
  .then(({ mountApp }) => mountApp())
  .catch((e) => console.error('[main] the application could not start', e))
