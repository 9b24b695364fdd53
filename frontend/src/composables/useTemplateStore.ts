// The template library in local storage (`plenoras-v1`): loaded once at start, seeded with the
// presets on a first start, written back 500 ms after the last edit keystroke or at once after any
// other change.
//
// Creation: `useTemplateStore(templates, resolveCategory)`. The shell creates the categories first and
// passes their `resolveCategory` here. The categories in turn need this store's
// `saveToStorageImmediate`; that cycle is closed on their side (`bindSaveLibrary`, or a late-bound
// arrow). Should the store ever be created before the categories, pass no resolver and call
// `bindResolveCategory` before `loadFromStorage`.
//
// A stored library that cannot be read (not JSON, or not an array) is never overwritten silently: its
// text is copied under a backup key, the user is told, and saves leave the stored text alone until the
// library in memory has actually changed. An array is repaired as far as it can be: elements that are
// no record are set aside the same way (the records are shown), and repeated or unusable ids are
// renumbered, so that a row always copies its own record.
import type { Ref } from 'vue'
import { ALL_CATEGORY, STORAGE_KEYS, STORE_SAVE_DEBOUNCE_MS } from '../core/constants'
import { libraryChanged } from '../core/library'
import { logger } from '../core/log'
import { getPresetTemplates, shouldSeedPresets } from '../core/presets'
import { repairStoredLibrary, type TemplateRecord } from '../core/records'
import { adoptStoredRecords, holdItemAs, safeGetItem, safeSetItem, storeRecords } from '../core/storage'
import { getErrorMsg } from '../core/util'
import { i18n, getLocale } from '../i18n'
import { showToast } from './useToast'

/** Where an unreadable library's text is kept (a timestamp is appended when an older backup differs). */
export const UNREADABLE_LIBRARY_BACKUP_KEY = STORAGE_KEYS.libraryUnreadableBackup

/** The unreadable-library notice stays long enough to be read. */
export const UNREADABLE_NOTICE_MS = 8_000

type Translate = (key: string, named?: Record<string, unknown>) => string
const t: Translate = (key, named) => (i18n.global.t as unknown as Translate)(key, named ?? {})

/** The notice for a library that could not be read at all, or of which `skipped` elements could not. */
function unreadableNotice(backupKey: string | null, skipped?: number): string {
  if (skipped !== undefined) {
    return backupKey
      ? t('tip.libraryEntriesUnreadableBackup', { count: skipped, key: backupKey })
      : t('tip.libraryEntriesUnreadable', { count: skipped })
  }
  return backupKey ? t('tip.libraryUnreadableBackup', { key: backupKey }) : t('tip.libraryUnreadable')
}

/** Keeps a copy of the unreadable text; the key it is kept under, or null when storage refused. */
function backUpUnreadable(raw: string): string | null {
  const existing = safeGetItem(UNREADABLE_LIBRARY_BACKUP_KEY)
  if (existing === raw) return UNREADABLE_LIBRARY_BACKUP_KEY
  const key = existing === null ? UNREADABLE_LIBRARY_BACKUP_KEY : `${UNREADABLE_LIBRARY_BACKUP_KEY}-${Date.now()}`
  return safeSetItem(key, raw) ? key : null
}

/** Until a resolver is bound: any name but the All entry is kept. */
const keepNamedCategory = (name: string) => (typeof name === 'string' && name !== ALL_CATEGORY ? name : '')

export function useTemplateStore(templates: Ref<TemplateRecord[]>, resolveCategory?: (name: string) => string) {
  let resolve = resolveCategory ?? keepNamedCategory
  let saveTimer: ReturnType<typeof setTimeout> | null = null
  /** While set, the library text that must not replace the unreadable stored text. */
  let guardedSnapshot: string | null = null

  function bindResolveCategory(fn: (name: string) => string): void {
    resolve = fn
  }

  function cancelTimer(): void {
    if (saveTimer !== null) clearTimeout(saveTimer)
    saveTimer = null
  }

  /** The stored library is these records from now on: the page keeps no second copy of it as text. */
  const keepAsRecords = () => holdItemAs(STORAGE_KEYS.templates, () => JSON.stringify(templates.value))

  // Whether the library was handed over again, whole, after a write of it failed.
  let resentAfterFailure = false

  function saveFailed(e: unknown): void {
    logger.error('模板保存失败（localStorage 写入异常）', { error: getErrorMsg(e) })
    // The host may not have been able to keep the change that failed: the library goes to it once more,
    // whole, so that it is written as soon as writing works again, also when nothing else changes.
    if (!resentAfterFailure) {
      resentAfterFailure = true
      saveToStorage()
    }
  }

  /**
   * Writes the library now, cancelling a pending debounced save: inside the program only the records
   * that changed cross to the host, those `changed` (the records a change made or added) first. A write
   * that fails (a full disk, a folder that cannot be written) is logged; the notice that saving failed
   * stays up until a save succeeds (useStorageNotice), the library stays in memory, and the next save
   * tries again.
   */
  function saveToStorageImmediate(changed?: readonly TemplateRecord[]): void {
    cancelTimer()
    libraryChanged(templates)
    if (guardedSnapshot !== null) {
      // Nothing changed since the unreadable library was set aside: leave the stored text alone.
      let text: string
      try {
        text = JSON.stringify(templates.value)
      } catch (e) {
        saveFailed(e)
        return
      }
      if (text === guardedSnapshot) return
      guardedSnapshot = null
    }
    storeRecords(STORAGE_KEYS.templates, templates.value, changed).then(() => {
      resentAfterFailure = false
    }, saveFailed)
    keepAsRecords()
  }

  /** Debounced save: the last call wins, one write 500 ms after it. */
  function saveToStorage(): void {
    cancelTimer()
    libraryChanged(templates) // shown at once, written later
    saveTimer = setTimeout(() => {
      saveTimer = null
      saveToStorageImmediate()
    }, STORE_SAVE_DEBOUNCE_MS)
  }

  /** Writes a pending debounced save now; does nothing when none is pending. */
  function flushPendingSave(): void {
    if (saveTimer !== null) saveToStorageImmediate()
  }

  const handleBeforeUnload = (): void => flushPendingSave()

  /** Replaces the library with the presets of the current language and saves at once. */
  function seedPresetTemplates(): void {
    const now = Date.now()
    templates.value = getPresetTemplates(getLocale()).map((p, index) => ({
      id: now + index + 1,
      title: p.title,
      content: p.content,
      category: resolve(p.category),
      count: 0,
      createdAt: now,
      updatedAt: now,
    }))
    saveToStorageImmediate()
  }

  /**
   * Shows what could be read of the stored text (nothing, or the records of an array with `skipped`
   * elements that are no record) and keeps the text itself until the library is changed.
   */
  function setAsideUnreadable(raw: string, readable: TemplateRecord[] = [], skipped?: number): void {
    templates.value = readable
    guardedSnapshot = JSON.stringify(templates.value)
    const backupKey = backUpUnreadable(raw)
    showToast(unreadableNotice(backupKey, skipped), 'error', UNREADABLE_NOTICE_MS)
  }

  /** Loads the library once at start; seeds the presets on a first start. */
  function loadFromStorage(): void {
    const raw = safeGetItem(STORAGE_KEYS.templates)
    const hasStored = raw !== null
    if (hasStored) {
      let parsed: unknown
      let readable = true
      try {
        parsed = JSON.parse(raw)
      } catch (e) {
        readable = false
        logger.warn('模板数据解析失败，已回退为空模板列表', { error: getErrorMsg(e) })
      }
      if (readable && Array.isArray(parsed)) {
        const { records, skipped, renumbered } = repairStoredLibrary(parsed)
        if (renumbered > 0) logger.warn('模板 id 重复或无效，已重新编号', { count: renumbered })
        if (skipped > 0) {
          logger.warn('模板数据含无法读取的条目，已跳过', { count: skipped })
          setAsideUnreadable(raw, records, skipped)
        } else {
          templates.value = records
          // As stored: a save hands over only the records changed from here on.
          if (renumbered === 0) adoptStoredRecords(STORAGE_KEYS.templates, records)
          keepAsRecords()
        }
      } else {
        if (readable) logger.warn('模板数据格式异常（期望数组），已回退为空模板列表')
        setAsideUnreadable(raw)
      }
    }
    const seeded = safeGetItem(STORAGE_KEYS.presetsSeeded) === '1'
    if (shouldSeedPresets(hasStored, seeded)) seedPresetTemplates()
    if (!seeded) safeSetItem(STORAGE_KEYS.presetsSeeded, '1')
  }

  /** Kept for the shell's start-up sequence; synchronisation starts elsewhere. */
  function enableAutoSync(): void {}

  return {
    saveToStorage,
    saveToStorageImmediate,
    flushPendingSave,
    handleBeforeUnload,
    loadFromStorage,
    seedPresetTemplates,
    enableAutoSync,
    bindResolveCategory,
  }
}

export type TemplateStore = ReturnType<typeof useTemplateStore>
