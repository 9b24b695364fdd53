// Test set-up: the shared catalogue holds both languages, as the page's does once it has started (it
// loads its second language after the list is painted). Tests that load the catalogue module afresh
// load what they need themselves.
import { loadOtherLocales } from '../../src/i18n'

await loadOtherLocales()
