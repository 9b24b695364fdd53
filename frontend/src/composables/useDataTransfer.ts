// The settings dialog's data actions: export the library, import templates (merge or overwrite), save
// a full backup (library, settings, copy history) and restore one.
//
// The shell creates it once and hands in the library with its immediate save, the copy history with
// its save, the category resolver, the setters of the settings a restore applies, the settings state a
// backup snapshots, `dialogConfirm`, and `onLibraryReplaced` (clears the active template and closes
// the edit panel, so that old edit fields are never written into another record).
import type { Ref } from 'vue'
import { logger } from '../core/log'
import { nextMonotonicId, type HistoryItem, type TemplateRecord } from '../core/records'
import { STORAGE_KEYS } from '../core/constants'
import {
  setLanguage,
  setSortMode,
  setStoredSwitch,
  settingsSnapshot,
  type SettingsSnapshot,
  type SettingsState,
} from '../core/settings'
import {
  backupFileName,
  buildBackup,
  exportFileName,
  extractImportableTemplates,
  JSON_MEDIA_TYPE,
  planRestore,
  readJsonFile,
  toFileText,
  type ImportedTemplate,
} from '../core/transfer'
import { getErrorMsg } from '../core/util'
import { readProgress, saveTextFile } from './useFileTransfer'
import { PASTE_TIP_DURATION_MS, type PasteTipVariant } from './usePasteTip'
import { showToast } from './useToast'

type Translate = (key: string, named?: Record<string, unknown>) => string

export interface DataTransferDeps extends SettingsState {
  templates: Ref<TemplateRecord[]>
  saveToStorageImmediate: () => void
  clipboardHistory: Ref<HistoryItem[]>
  saveHistory: () => void
  resolveCategory: (name: string) => string
  applyDarkMode: (dark: boolean) => void
  onOpacityChange: (opacity: number) => void
  setPin: (pinned: boolean) => Promise<void> | void
  setEdgeHide: (on: boolean) => Promise<void> | void
  setAutoShowDelay: (seconds: number) => void
  dialogConfirm: (title: string, message: string) => Promise<boolean>
  showPasteTip: (text: string, duration?: number, variant?: PasteTipVariant) => void
  onLibraryReplaced: () => void
  t: Translate
}

/** The file field of the event, emptied so that choosing the same file again is noticed. */
function clearField(event: Event): void {
  const input = event.target as HTMLInputElement | null
  if (input) input.value = ''
}

const chosenFile = (event: Event) => (event.target as HTMLInputElement | null)?.files?.[0] ?? null

export function useDataTransfer(deps: DataTransferDeps) {
  const { templates, t } = deps
  const errorTip = (key: string) => deps.showPasteTip(t(key), PASTE_TIP_DURATION_MS, 'error')

  async function exportTemplates(): Promise<void> {
    // The library exactly as held: encrypted records as cipher text, every key kept.
    await saveTextFile(t, toFileText(templates.value), exportFileName(), JSON_MEDIA_TYPE, () =>
      deps.showPasteTip(t('tip.exported')),
    )
  }

  /** Library records for the imported templates, with ids counting up from the next free one. */
  function toRecords(imported: ImportedTemplate[], existing: readonly TemplateRecord[]): TemplateRecord[] {
    const ids = existing.map((r) => r.id)
    let max = ids.reduce((m, v) => (Number.isFinite(v) && v > m ? v : m), 0)
    let id = nextMonotonicId(ids)
    return imported.map((it) => {
      const record: TemplateRecord = {
        id,
        title: it.title,
        content: it.content,
        category: deps.resolveCategory(it.category),
        count: it.count,
        createdAt: it.createdAt,
        updatedAt: it.updatedAt,
        isEncrypted: it.isEncrypted,
      }
      if (it.passwordHash !== undefined) record.passwordHash = it.passwordHash
      ids.push(id)
      max = Math.max(max, id)
      // Counting up while that stays above every id and safe; beyond 2^53 the next free id is looked up.
      id = id + 1 > max && id + 1 <= Number.MAX_SAFE_INTEGER ? id + 1 : nextMonotonicId(ids)
      return record
    })
  }

  async function importTemplates(event: Event): Promise<void> {
    if (!chosenFile(event)) return
    const progress = readProgress(t, event)
    try {
      const value = await readJsonFile(event, progress.onProgress)
      progress.done()
      const imported = extractImportableTemplates(value)
      if (imported.length === 0) {
        showToast(t('tip.importEmpty'), 'error')
        return
      }
      const count = imported.length
      let overwrite = false
      if (!(await deps.dialogConfirm(t('dialog.importTemplates'), t('tip.importConfirm', { count })))) {
        if (!(await deps.dialogConfirm(t('dialog.importTemplates'), t('tip.importOverwriteConfirm', { count })))) {
          return
        }
        overwrite = true
      }
      const base = overwrite ? [] : templates.value
      templates.value = [...base, ...toRecords(imported, base)]
      if (overwrite) deps.onLibraryReplaced()
      deps.saveToStorageImmediate()
      const mode = t(overwrite ? 'tip.importOverwrite' : 'tip.importMerge')
      showToast(t('tip.importResult', { mode, count }), 'success')
    } catch (e) {
      progress.done()
      logger.warn('导入模板失败', { error: getErrorMsg(e) })
      showToast(t('tip.importFormatError'), 'error')
    } finally {
      clearField(event)
    }
  }

  async function backupAll(): Promise<void> {
    const backup = buildBackup(templates.value, settingsSnapshot(deps), deps.clipboardHistory.value)
    await saveTextFile(t, toFileText(backup), backupFileName(), JSON_MEDIA_TYPE, () =>
      deps.showPasteTip(t('tip.backupDone')),
    )
  }

  /** One setter of a restored setting; a failing owner (which reports itself) stops none of the others. */
  async function applyOne(name: string, apply: () => unknown): Promise<void> {
    try {
      await apply()
    } catch (e) {
      logger.warn(`恢复设置 ${name} 失败`, { error: getErrorMsg(e) })
    }
  }

  async function applySettings(s: Partial<SettingsSnapshot>): Promise<void> {
    if (s.dark !== undefined) await applyOne('dark', () => deps.applyDarkMode(s.dark!))
    if (s.opacity !== undefined) await applyOne('opacity', () => deps.onOpacityChange(s.opacity!))
    if (s.autoHide !== undefined) setStoredSwitch(deps.autoHideOnCopy, STORAGE_KEYS.autoHide, s.autoHide)
    if (s.autoPaste !== undefined) setStoredSwitch(deps.autoPaste, STORAGE_KEYS.autoPaste, s.autoPaste)
    if (s.pinned !== undefined) await applyOne('pinned', () => deps.setPin(s.pinned!))
    if (s.edgeHide !== undefined) await applyOne('edgeHide', () => deps.setEdgeHide(s.edgeHide!))
    if (s.autoShowDelay !== undefined) await applyOne('autoShowDelay', () => deps.setAutoShowDelay(s.autoShowDelay!))
    if (s.sortMode !== undefined) setSortMode(deps.sortMode, s.sortMode)
    if (s.locale !== undefined) setLanguage(deps.currentLocale, s.locale)
  }

  async function restoreBackup(event: Event): Promise<void> {
    if (!chosenFile(event)) return
    try {
      if (!(await deps.dialogConfirm(t('dialog.restoreBackup'), t('tip.restoreConfirm')))) return
      const progress = readProgress(t, event)
      let value: unknown
      try {
        value = await readJsonFile(event, progress.onProgress)
      } finally {
        progress.done()
      }
      // The whole file is checked and worked out before anything is replaced.
      const plan = planRestore(value, deps.resolveCategory)
      if (!plan) {
        logger.warn('恢复备份失败：文件结构不符')
        errorTip('tip.restoreFailed')
        return
      }
      if (plan.templates) {
        templates.value = plan.templates
        deps.onLibraryReplaced()
        deps.saveToStorageImmediate()
      }
      if (plan.settings) await applySettings(plan.settings)
      if (plan.history) {
        deps.clipboardHistory.value = plan.history
        deps.saveHistory()
      }
      deps.showPasteTip(t('tip.restoreDone'))
    } catch (e) {
      logger.warn('恢复备份失败', { error: getErrorMsg(e) })
      errorTip('tip.restoreFailed')
    } finally {
      clearField(event)
    }
  }

  return { exportTemplates, importTemplates, backupAll, restoreBackup }
}

export type DataTransfer = ReturnType<typeof useDataTransfer>
