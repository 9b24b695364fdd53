// What the page shows around the files the user saves and opens: the outcome of a save (nothing when
// the user cancelled the save dialog, the failure with its reason) and the progress of reading a large
// file.
import { downloadBlob } from '../core/download'
import { MAX_IMPORT_FILE_BYTES, type ReadProgress } from '../core/transfer'
import { hideToast, showToast } from './useToast'

type Translate = (key: string, named?: Record<string, unknown>) => string

/** Files at least this large show how far reading has come. */
export const READ_PROGRESS_MIN_BYTES = 1024 * 1024

/** Saves the text under the file name (the user may choose another); `onSaved` once it is written. */
export async function saveTextFile(
  t: Translate,
  text: string,
  fileName: string,
  mediaType: string,
  onSaved: () => void,
): Promise<void> {
  const outcome = await downloadBlob(text, fileName, mediaType)
  if (outcome.status === 'saved') onSaved()
  else if (outcome.status === 'failed') showToast(t('tip.saveFailed', { reason: outcome.error }), 'error')
}

/**
 * A progress notice for reading the chosen file, when it is large; `done` takes it away. A file over the
 * size limit is refused before it is read: it shows none.
 */
export function readProgress(t: Translate, event: Event): { onProgress?: ReadProgress; done: () => void } {
  const file = (event.target as HTMLInputElement | null)?.files?.[0]
  if (!file || file.size < READ_PROGRESS_MIN_BYTES || file.size > MAX_IMPORT_FILE_BYTES) return { done: () => {} }
  const show = (fraction: number) => showToast(t('tip.readingFile', { percent: Math.floor(fraction * 100) }), 'info', 0)
  show(0)
  return { onProgress: show, done: hideToast }
}
