// The storage notices at the bottom of the window: that saving failed and why, shown from a failed write
// until a write succeeds or the host has written everything missed on its own (the data stays in memory
// meanwhile and the host keeps trying), and what the host said about the start of its storage (a damaged
// file kept aside, a folder or file that cannot be written, a file another program holds), each until
// the user closes it or its cause is gone. A notice the host keeps until it has been seen (it has an id)
// is reported shown once it is on the screen.
import { reactive, readonly } from 'vue'
import { invoke, isHostAvailable } from '../host'
import { onStorageWrite, takeStartNotices, type StartNotice } from '../core/storage'

type Translate = (key: string, named?: Record<string, unknown>) => string

/** A start notice as the host sends it; a notice with an id stays until the page reports it shown. */
export type StorageStartNotice = StartNotice & { templates?: number; id?: number }

/** Why writes fail, as the host names it in a write's error text ("写入本地存储失败 [full]: ..."). */
export type SaveFailureCause =
  | 'full'
  | 'folder-readonly'
  | 'folder-foreign'
  | 'file-readonly'
  | 'file-unwritable'
  | 'locked'
  | 'too-large'
  | 'other'

export interface SaveFailure {
  cause: SaveFailureCause
  /** The underlying error's own text. */
  detail: string
}

const CAUSES: readonly string[] = [
  'full',
  'folder-readonly',
  'folder-foreign',
  'file-readonly',
  'file-unwritable',
  'locked',
  'too-large',
  'other',
]
/** Start notices of a file that cannot be written now: gone once the host has written everything. */
const PASSING_KINDS: readonly string[] = ['locked', 'file-readonly', 'file-unwritable']

/** The cause a failed write's error names; a message the channel refused for its size is a value too large. */
export function failureOf(error: string | undefined): SaveFailure {
  const text = error ?? ''
  const named = /\[([a-z-]+)\]: ?([\s\S]*)$/.exec(text)
  if (named && CAUSES.includes(named[1])) return { cause: named[1] as SaveFailureCause, detail: named[2] }
  if (/larger than \d+ characters/.test(text)) return { cause: 'too-large', detail: text }
  return { cause: 'other', detail: text }
}

const state = reactive({
  saveFailed: false,
  failure: null as SaveFailure | null,
  start: [] as StorageStartNotice[],
})
/** Keys whose last write failed. A write of the host's store that succeeds settles every one before it. */
const failedKeys = new Set<string>()
let waitingForHost = false
const reportedShown = new Set<number>()

function settled(): void {
  failedKeys.clear()
  state.saveFailed = false
  state.failure = null
  state.start = state.start.filter((n) => !PASSING_KINDS.includes(n.kind))
}

/** Asks the host to answer once everything is on the disk (it keeps trying after a failure on its own). */
function waitForHost(): void {
  if (waitingForHost || !isHostAvailable()) return
  waitingForHost = true
  invoke('storage_wait_saved').then(
    () => {
      waitingForHost = false
      settled()
    },
    () => {
      // Nothing may be written this session (or the page is leaving): the notice stays.
      waitingForHost = false
    },
  )
}

onStorageWrite((outcome) => {
  if (!outcome.ok) {
    failedKeys.add(outcome.key)
    state.failure = failureOf(outcome.error)
    waitForHost()
  } else if (outcome.settlesAll) {
    failedKeys.clear()
  } else {
    failedKeys.delete(outcome.key)
  }
  state.saveFailed = failedKeys.size > 0
  if (!state.saveFailed) state.failure = null
})

/** The notices' state, for the `StorageNotice` component. */
export const storageNoticeState = readonly(state)

/** Shows what the host said about the start of its storage (the shell calls this once at start). */
export function showStartNotices(): void {
  const notices = takeStartNotices() as StorageStartNotice[]
  state.start.push(...notices)
  if (notices.some((n) => PASSING_KINDS.includes(n.kind))) waitForHost()
}

export function dismissStartNotice(index: number): void {
  state.start.splice(index, 1)
}

/** The notices are on the screen: those the host keeps until seen are reported shown, once each. */
export function reportNoticesShown(): void {
  if (!isHostAvailable() || document.visibilityState !== 'visible') return
  for (const notice of state.start) {
    const id = notice.id
    if (typeof id !== 'number' || reportedShown.has(id)) continue
    reportedShown.add(id)
    invoke('storage_notice_shown', { id }).catch(() => reportedShown.delete(id))
  }
}

/** The catalogue's text of a start notice. */
export function startNoticeText(notice: StorageStartNotice, t: Translate): string {
  const path = notice.path || '—'
  const counts = { path, recovered: notice.recovered ?? 0, templates: notice.templates ?? 0 }
  switch (notice.kind) {
    case 'damaged':
      return t('tip.storageDamaged', counts)
    case 'aside':
      return t('tip.storageAside', counts)
    case 'folder':
      return t(notice.reason === 'foreign' ? 'tip.storageFolderForeign' : 'tip.storageFolderReadonly', { path })
    case 'locked':
      return t('tip.storageLocked', { path })
    case 'file-readonly':
      return t('tip.storageFileReadonly', { path })
    case 'file-unwritable':
      return t('tip.storageFileUnwritable', { path, detail: notice.detail ?? '' })
    default:
      return t('tip.storageUnreadable', { path, detail: notice.detail ?? '' })
  }
}

const SAVE_FAILED_KEYS: Record<SaveFailureCause, string> = {
  full: 'tip.storageSaveFailed',
  'folder-readonly': 'tip.storageSaveFailedFolderReadonly',
  'folder-foreign': 'tip.storageSaveFailedFolderForeign',
  'file-readonly': 'tip.storageSaveFailedFileReadonly',
  'file-unwritable': 'tip.storageSaveFailedFileUnwritable',
  locked: 'tip.storageSaveFailedLocked',
  'too-large': 'tip.storageSaveFailedTooLarge',
  other: 'tip.storageSaveFailedOther',
}

/** The catalogue's text of the failed save, by its cause. */
export function saveFailedText(failure: SaveFailure | null, t: Translate): string {
  const f = failure ?? { cause: 'other', detail: '' }
  return t(SAVE_FAILED_KEYS[f.cause], { detail: f.detail })
}
