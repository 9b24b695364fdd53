// The layout of the stored settings, brought from an older version ("v1" to "v3") to the current one
// ("v4") once, at start, before anything reads them. Five keys are copied aside first; a migration that
// fails part-way puts them (and the version) back, so it runs again at the next start.
import { STORAGE_KEYS } from './constants'
import { logger } from './log'
import { normalizeHistory } from './records'
import { safeGetItem, safeRemoveItem, safeSetItem, storageKeys } from './storage'
import { getErrorMsg } from './util'

export const SETTINGS_VERSIONS = ['v1', 'v2', 'v3', 'v4'] as const
export type SettingsVersion = (typeof SETTINGS_VERSIONS)[number]
export const CURRENT_SETTINGS_VERSION: SettingsVersion = 'v4'

/** The keys a migration may change, copied aside before it starts. */
export const MIGRATION_SNAPSHOT_KEYS: readonly string[] = [
  STORAGE_KEYS.autoHide,
  STORAGE_KEYS.autoPaste,
  STORAGE_KEYS.windowState,
  STORAGE_KEYS.clipboardHistory,
  STORAGE_KEYS.templates,
]

/** A window size stored without a usable dimension takes the manifest's. */
const DEFAULT_STORED_WIDTH = 280
const DEFAULT_STORED_HEIGHT = 540

const PREFIX = STORAGE_KEYS.migrationBackupPrefix

function write(key: string, text: string): void {
  if (!safeSetItem(key, text)) throw new Error(`写入 ${key} 失败`)
}

function remove(key: string): void {
  safeRemoveItem(key)
  if (safeGetItem(key) !== null) throw new Error(`删除 ${key} 失败`)
}

function parse(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) }
  } catch {
    return { ok: false }
  }
}

// --- the steps, each from one version to the next --------------------------------------------------

/** The first layout hid the window after a copy by default; v2 turned that off. */
function v1ToV2(): void {
  write(STORAGE_KEYS.autoHide, '0')
}

/** The saved position is dropped (only the size is kept) and the stored history is repaired. */
function v2ToV3(): void {
  const state = safeGetItem(STORAGE_KEYS.windowState)
  if (state !== null) {
    const parsed = parse(state)
    if (!parsed.ok || parsed.value === null) {
      remove(STORAGE_KEYS.windowState)
    } else {
      const v = parsed.value as { width?: unknown; height?: unknown }
      write(
        STORAGE_KEYS.windowState,
        JSON.stringify({ width: v.width || DEFAULT_STORED_WIDTH, height: v.height || DEFAULT_STORED_HEIGHT }),
      )
    }
  }
  const history = safeGetItem(STORAGE_KEYS.clipboardHistory)
  if (history !== null) {
    const parsed = parse(history)
    if (parsed.ok && Array.isArray(parsed.value)) {
      write(STORAGE_KEYS.clipboardHistory, JSON.stringify(normalizeHistory(parsed.value)))
    }
  }
}

/** Missing copy-flow switches get their defaults; values the user set are kept. */
function v3ToV4(): void {
  if (safeGetItem(STORAGE_KEYS.autoHide) === null) write(STORAGE_KEYS.autoHide, '1')
  if (safeGetItem(STORAGE_KEYS.autoPaste) === null) write(STORAGE_KEYS.autoPaste, '1')
  logger.info('v3→v4 迁移：自动粘贴和自动隐藏默认值已补齐（不覆盖用户设置）')
}

const STEPS: Record<Exclude<SettingsVersion, 'v4'>, () => void> = { v1: v1ToV2, v2: v2ToV3, v3: v3ToV4 }

/** Puts the snapshot's keys and the version back as they were before the migration. */
function rollBack(snapshot: Record<string, string | null> | null, backupKey: string, version: string | null): void {
  try {
    if (snapshot) {
      // Only what differs is written back: a full storage may refuse the very write that failed.
      const restore = (key: string, value: string | null) => {
        if (safeGetItem(key) === value) return
        if (value === null) remove(key)
        else write(key, value)
      }
      for (const key of MIGRATION_SNAPSHOT_KEYS) restore(key, snapshot[key] ?? null)
      // The version is written last of all steps; a failure after it must not leave it behind.
      restore(STORAGE_KEYS.settingsVersion, version)
    }
    remove(backupKey)
  } catch (e) {
    console.error('[Migration] 回滚失败，数据可能处于不一致状态:', e)
  }
}

/** Brings the stored layout to the current version; does nothing once it is there. */
export function runSettingsMigration(): void {
  const stored = safeGetItem(STORAGE_KEYS.settingsVersion)
  let from: SettingsVersion
  if (stored === null || stored === '') {
    from = 'v1' // the first layout had no version key
  } else if ((SETTINGS_VERSIONS as readonly string[]).includes(stored)) {
    from = stored as SettingsVersion
  } else {
    logger.warn(`数据迁移跳过：无法识别的版本号 "${stored}"`)
    return
  }
  if (from === CURRENT_SETTINGS_VERSION) return

  const backupKey = PREFIX + from
  let snapshot: Record<string, string | null> | null = null
  try {
    const copy = Object.fromEntries(MIGRATION_SNAPSHOT_KEYS.map((k) => [k, safeGetItem(k)]))
    write(backupKey, JSON.stringify(copy))
    snapshot = copy
    for (let i = SETTINGS_VERSIONS.indexOf(from); i < SETTINGS_VERSIONS.length - 1; i++) {
      STEPS[SETTINGS_VERSIONS[i] as keyof typeof STEPS]()
    }
    write(STORAGE_KEYS.settingsVersion, CURRENT_SETTINGS_VERSION)
    for (const key of storageKeys()) if (key.startsWith(PREFIX)) remove(key)
    logger.info(`数据迁移 ${stored ?? 'null'} -> ${CURRENT_SETTINGS_VERSION} 完成`)
  } catch (e) {
    rollBack(snapshot, backupKey, stored)
    logger.error(`数据迁移 ${stored ?? 'null'} -> ${CURRENT_SETTINGS_VERSION} 失败，已回滚`, {
      error: getErrorMsg(e),
    })
  }
}
