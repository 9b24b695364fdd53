// The files the user saves and opens: the template export (the library alone), the full backup
// (library, settings, copy history), and the readers of both. Readers check field by field and skip
// what is wrong; only a value of the wrong overall shape is refused.
import { MAX_HISTORY_ITEMS } from './constants'
import { normalizeHistory, sanitizeTemplates, type HistoryItem, type TemplateRecord } from './records'
import { acceptedSettings, isPlainObject, type SettingsSnapshot } from './settings'

/** Largest file an import or restore reads (the whole file is held in memory and parsed at once). */
export const MAX_IMPORT_FILE_BYTES = 50 * 1024 * 1024
/** The backup format's version text. */
export const BACKUP_FORMAT_VERSION = '1.0'
export const JSON_MEDIA_TYPE = 'application/json'

/** The full backup, keys in the order they are written. */
export interface BackupFile {
  version: string
  exportedAt: string
  templates: TemplateRecord[]
  settings: SettingsSnapshot
  clipboardHistory: HistoryItem[]
}

/** One template accepted from an import file (ids and orders in the file are ignored). */
export type ImportedTemplate = Omit<TemplateRecord, 'id' | 'order' | 'isEncrypted'> & { isEncrypted: boolean }

/** The UTC date of the moment, YYYY-MM-DD. */
const utcDate = (now: Date) => now.toISOString().slice(0, 10)
export const exportFileName = (now: Date = new Date()) => `plenoras-${utcDate(now)}.json`
export const backupFileName = (now: Date = new Date()) => `plenora-backup-${utcDate(now)}.json`

/** JSON with two-space indentation, as both files are written. */
export const toFileText = (value: unknown) => JSON.stringify(value, null, 2)

export function buildBackup(
  templates: readonly TemplateRecord[],
  settings: SettingsSnapshot,
  history: readonly HistoryItem[],
  now: Date = new Date(),
): BackupFile {
  // Records keep every key, `passwordHash` of the older cipher form included: without it a restored
  // record of that form could never be unlocked again.
  return {
    version: BACKUP_FORMAT_VERSION,
    exportedAt: now.toISOString(),
    templates: [...templates],
    settings,
    clipboardHistory: [...history],
  }
}

/** Reading progress: the part of the file read so far, 0..1. */
export type ReadProgress = (fraction: number) => void

/**
 * The parsed JSON value of the file chosen in a file field. Fails with "No file selected",
 * "File too large (x.xMB), max 50MB", "File read failed" or "JSON parse failed" (texts for the log;
 * the callers show notices of their own). A leading byte-order mark is dropped.
 */
export async function readJsonFile(event: Event, onProgress?: ReadProgress): Promise<unknown> {
  const file = (event.target as HTMLInputElement | null)?.files?.[0]
  if (!file) throw new Error('No file selected')
  if (file.size > MAX_IMPORT_FILE_BYTES) {
    throw new Error(`File too large (${(file.size / 1024 / 1024).toFixed(1)}MB), max 50MB`)
  }
  let text = await new Promise<string>((resolve, reject) => {
    const reader = new FileReader()
    reader.onprogress = (e) => {
      if (e.lengthComputable && e.total > 0) onProgress?.(e.loaded / e.total)
    }
    reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : '')
    reader.onerror = () => reject(new Error('File read failed'))
    reader.onabort = () => reject(new Error('File read failed'))
    reader.readAsText(file, 'utf-8')
  })
  if (text.charCodeAt(0) === 0xfeff) text = text.slice(1)
  try {
    return JSON.parse(text)
  } catch {
    throw new Error('JSON parse failed')
  }
}

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)
const isFilledText = (v: unknown): v is string => typeof v === 'string' && v !== ''

/**
 * The templates of an import file: the value itself when it is an array, else its `templates` array;
 * every object with a non-empty `title` and `content` gives one, in file order, others are skipped.
 */
export function extractImportableTemplates(value: unknown, now: number = Date.now()): ImportedTemplate[] {
  const list = Array.isArray(value) ? value : isPlainObject(value) && Array.isArray(value.templates) ? value.templates : []
  const out: ImportedTemplate[] = []
  for (const item of list as unknown[]) {
    if (item === null || typeof item !== 'object') continue
    const v = item as Record<string, unknown>
    if (!isFilledText(v.title) || !isFilledText(v.content)) continue
    const record: ImportedTemplate = {
      title: v.title,
      content: v.content,
      category: typeof v.category === 'string' ? v.category : '',
      count: isFiniteNumber(v.count) && v.count >= 0 ? v.count : 0,
      createdAt: isFiniteNumber(v.createdAt) ? v.createdAt : now,
      updatedAt: isFiniteNumber(v.updatedAt) ? v.updatedAt : now,
      isEncrypted: v.isEncrypted === true,
    }
    if (typeof v.passwordHash === 'string') record.passwordHash = v.passwordHash
    out.push(record)
  }
  return out
}

/** What a backup file will change, worked out in full before anything is changed. */
export interface RestorePlan {
  templates?: TemplateRecord[]
  settings?: Partial<SettingsSnapshot>
  history?: HistoryItem[]
}

/**
 * The restore of a backup value, or null when its shape is wrong (not an object; `templates` or
 * `clipboardHistory` present but no array; `settings` present but no object). Records are repaired
 * and their categories resolved against the current list; the history keeps its first 30 items.
 */
export function planRestore(value: unknown, resolveCategory: (name: string) => string): RestorePlan | null {
  if (!isPlainObject(value)) return null
  const { templates, clipboardHistory, settings } = value
  if (templates !== undefined && !Array.isArray(templates)) return null
  if (clipboardHistory !== undefined && !Array.isArray(clipboardHistory)) return null
  if (settings !== undefined && !isPlainObject(settings)) return null
  const plan: RestorePlan = {}
  if (Array.isArray(templates)) plan.templates = sanitizeTemplates(templates, resolveCategory)
  if (settings !== undefined) plan.settings = acceptedSettings(settings)
  if (Array.isArray(clipboardHistory)) plan.history = normalizeHistory(clipboardHistory).slice(0, MAX_HISTORY_ITEMS)
  return plan
}
