// Clearing the local cache (the profile dialog's "clear cache"): after the user confirms, every key of the
// page's storage but the sign-in, the device id and the settings layout is removed, and the page starts
// again with the defaults a second later. The page's storage is the one it really keeps its data in
// (core/storage: the host's store inside the program); the web view's own local storage there holds an
// earlier version's data, which the program took over once and leaves as it is. The host's files and the
// keyring are not touched. The page's log is emptied in memory as well, or it would write its entries
// back when the page goes away for the reload.
import { CACHE_CLEAR_RELOAD_DELAY_MS, CACHE_KEEP_KEYS, STORAGE_KEYS } from '../core/constants'
import { logger } from '../core/log'
import { pageStorage } from '../core/storage'
import { getErrorMsg, selectCacheKeysToRemove } from '../core/util'
import { showToast } from './useToast'

type Translate = (key: string, named?: Record<string, unknown>) => string

export interface CacheClearDeps {
  t: Translate
  dialogConfirm: (title: string, message: string) => Promise<boolean>
  /** Writes what is waiting to be written, so that nothing pending brings a removed key back. */
  flushPending: () => void
  /** Starts the page again (a reload). */
  reload?: () => void
}

export function useCacheClear(deps: CacheClearDeps) {
  const { t } = deps
  let reloadTimer: ReturnType<typeof setTimeout> | null = null

  async function clearCache(): Promise<void> {
    if (!(await deps.dialogConfirm(t('dialog.clearCache'), t('tip.cacheClearConfirm')))) return
    try {
      deps.flushPending()
      const storage = pageStorage()
      if (!storage) throw new Error('local storage is unavailable')
      const keys = Array.from({ length: storage.length }, (_, i) => storage.key(i))
      const removed = selectCacheKeysToRemove(keys, CACHE_KEEP_KEYS)
      if (removed.includes(STORAGE_KEYS.logs)) {
        // Emptied and written now (no write left pending), so the key removed below stays removed.
        logger.clear()
        logger.flush()
      }
      for (const key of removed) storage.removeItem(key)
      showToast(t('tip.cacheCleared'), 'success')
      cancelReload()
      reloadTimer = setTimeout(() => {
        reloadTimer = null
        ;(deps.reload ?? (() => window.location.reload()))()
      }, CACHE_CLEAR_RELOAD_DELAY_MS)
    } catch (e) {
      // Keys removed before the failure stay removed; nothing is reloaded.
      showToast(t('tip.cacheClearFailed', { reason: getErrorMsg(e) }), 'error')
    }
  }

  function cancelReload(): void {
    if (reloadTimer !== null) clearTimeout(reloadTimer)
    reloadTimer = null
  }

  return { clearCache, cancelReload }
}
