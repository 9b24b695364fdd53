// The storage notices at the bottom of the window: that saving failed, shown from a failed write until
// a write succeeds (the data stays in memory meanwhile and the next save tries again), and what the host
// said about the start of its storage (a damaged file kept aside, a folder that cannot be written), each
// until the user closes it.
import { reactive, readonly } from 'vue'
import { onStorageWrite, takeStartNotices, type StartNotice } from '../core/storage'

type Translate = (key: string, named?: Record<string, unknown>) => string

const state = reactive({ saveFailed: false, start: [] as StartNotice[] })
/** Keys whose last write failed. A write of the host's store that succeeds settles every one before it. */
const failedKeys = new Set<string>()

onStorageWrite((outcome) => {
  if (!outcome.ok) failedKeys.add(outcome.key)
  else if (outcome.settlesAll) failedKeys.clear()
  else failedKeys.delete(outcome.key)
  state.saveFailed = failedKeys.size > 0
})

/** The notices' state, for the `StorageNotice` component. */
export const storageNoticeState = readonly(state)

/** Shows what the host said about the start of its storage (the shell calls this once at start). */
export function showStartNotices(): void {
  state.start.push(...takeStartNotices())
}

export function dismissStartNotice(index: number): void {
  state.start.splice(index, 1)
}

/** The catalogue's text of a start notice. */
export function startNoticeText(notice: StartNotice, t: Translate): string {
  const path = notice.path || '—'
  if (notice.kind === 'damaged') return t('tip.storageDamaged', { path, recovered: notice.recovered ?? 0 })
  if (notice.kind === 'folder') {
    return t(notice.reason === 'foreign' ? 'tip.storageFolderForeign' : 'tip.storageFolderReadonly', { path })
  }
  return t('tip.storageUnreadable', { path, detail: notice.detail ?? '' })
}
