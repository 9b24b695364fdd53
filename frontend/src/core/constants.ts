// Shared constants of the front end: one definition each, imported wherever used.

/** Window hides this long after a copy when hide-after-copy is on (lets the paste tip show). */
export const HIDE_AFTER_COPY_DELAY_MS = 600
/** The template store batches its saves: one write this long after the last change. */
export const STORE_SAVE_DEBOUNCE_MS = 500
/** A sync status message stays this long before it is cleared. */
export const SYNC_STATUS_CLEAR_MS = 3_000
/** Silent version and patch checks run this often. */
export const UPDATE_CHECK_INTERVAL_MS = 5 * 60 * 1_000
/** After the cache was cleared the page reloads this much later (the notice is still readable). */
export const CACHE_CLEAR_RELOAD_DELAY_MS = 1_000
/** Wait between hiding the window and sending the paste keystroke (focus returns to the target). */
export const PASTE_KEYSTROKE_DELAY_MS = 300
/** Dragging the opacity slider stores the value once it rests this long. */
export const OPACITY_SAVE_DEBOUNCE_MS = 300
/** Moving or resizing the window stores its geometry once it rests this long. */
export const WINDOW_GEOMETRY_SAVE_DEBOUNCE_MS = 300
/** Lowest opacity the settings apply (the slider's lower end): a fainter window is hard to find again. */
export const MIN_SETTING_OPACITY = 0.3
/** Longest accepted delay before the window shows again after a paste, in seconds. */
export const MAX_AUTO_SHOW_DELAY_S = 60_000
/** Characters of content shown as a preview in a list row. */
export const PREVIEW_LENGTH = 40
/** Most copy-history items kept. */
export const MAX_HISTORY_ITEMS = 30
/** Smallest restored window size (the manifest's minimum). */
export const MIN_WINDOW_WIDTH = 260
export const MIN_WINDOW_HEIGHT = 400
/** The window is shown and focused this long after start (the page has painted by then). */
export const SHOW_AT_START_DELAY_MS = 300
/** Search text is applied once typing rests this long. */
export const SEARCH_DEBOUNCE_MS = 200
/** Least time between two loads of the next list page while scrolling. */
export const LOAD_MORE_THROTTLE_MS = 150
/** Largest synchronisation payload, in characters of JSON. */
export const MAX_SYNC_PAYLOAD_CHARS = 2 * 1_024 * 1_024

/** Host-call time-outs by class of work. */
export const INVOKE_TIMEOUT = {
  /** quick local work: window, hotkey, credential store, one report */
  SHORT: 10_000,
  /** one round trip to the web service */
  MEDIUM: 15_000,
  /** anything not listed */
  DEFAULT: 30_000,
  /** synchronisation transfers and starting an installer */
  LONG: 60_000,
  /** WebDAV transfers of the whole library */
  TRANSFER: 120_000,
  /** downloading an installer package */
  PACKAGE: 300_000,
} as const

/** The All category: a fixed entry, stored under this name in both languages. */
export const ALL_CATEGORY = '全部'
/** Variable names filled in by the program itself. */
export const BUILTIN_VARIABLE_NAMES = ['当前时间', 'time', '今天日期', 'date', '随机数', 'random'] as const
/** The global hotkey's display text when none other is known. */
export const DEFAULT_HOTKEY_TEXT = 'Ctrl+Alt+V'
/** Most log entries kept by the log ring. */
export const MAX_LOG_ENTRIES = 500
/** The program's logo and the avatar shown when the user has none (embedded files). */
export const LOGO_URL = '/logo.png'
export const DEFAULT_AVATAR_URL = '/default-avatar.svg'

/** Every local-storage key of the front end. */
export const STORAGE_KEYS = {
  templates: 'plenoras-v1',
  categories: 'pn-categories',
  sortMode: 'pn-sort-mode',
  clipboardHistory: 'pn-clipboard-history',
  varHistory: 'pn-var-history',
  presetsSeeded: 'pn-presets-seeded',
  settingsVersion: 'pn-settings-version',
  /** followed by the version migrated from, e.g. "pn-migration-backup-v1" */
  migrationBackupPrefix: 'pn-migration-backup-',
  dark: 'pn-dark',
  locale: 'pn-locale',
  logs: 'pn-logs',
  opacity: 'pn-opacity',
  autoHide: 'pn-autohide',
  autoPaste: 'pn-autopaste',
  autoShowDelay: 'pn-auto-show-delay',
  windowState: 'pn-window-state',
  edgeHide: 'pn-edge-hide',
  globalHotkey: 'pn-global-hotkey',
  userName: 'pn-user-name',
  userId: 'pn-user-id',
  userAvatar: 'pn-user-avatar',
  deviceId: 'pn-device-id',
  cloudSyncEnabled: 'pn-cloud-sync-enabled',
  /** holds "true"/"false", not "1"/"0" */
  cloudAutoSync: 'pn-cloud-auto-sync',
  cloudLocalLastModified: 'pn-cloud-local-last-modified',
  /** holds "true" once answered */
  consentAccepted: 'pn-consent-accepted',
  /** holds "true"/"false", not "1"/"0" */
  telemetryEnabled: 'pn-telemetry-enabled',
  webdavConfig: 'pn-webdav-config',
  /** an unreadable stored library, kept aside instead of being overwritten (a time stamp follows when an older copy differs) */
  libraryUnreadableBackup: 'pn-library-unreadable-backup',
} as const

export type StorageKey = (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS]

/** Keys that survive clearing the cache: the sign-in, the device and the settings layout. */
export const CACHE_KEEP_KEYS: readonly string[] = [
  STORAGE_KEYS.userName,
  STORAGE_KEYS.userId,
  STORAGE_KEYS.deviceId,
  STORAGE_KEYS.settingsVersion,
]

/** The time-out with which the page calls each host command. */
export const COMMAND_TIMEOUTS: Readonly<Record<string, number>> = {
  restart_app: INVOKE_TIMEOUT.SHORT,
  send_ctrl_v: INVOKE_TIMEOUT.SHORT,
  set_edge_hide_enabled: INVOKE_TIMEOUT.SHORT,
  hide_to_edge: INVOKE_TIMEOUT.SHORT,
  show_from_edge: INVOKE_TIMEOUT.SHORT,
  get_cursor_position: INVOKE_TIMEOUT.SHORT,
  set_window_opacity: INVOKE_TIMEOUT.SHORT,
  save_webdav_password: INVOKE_TIMEOUT.SHORT,
  get_webdav_password: INVOKE_TIMEOUT.SHORT,
  delete_webdav_password: INVOKE_TIMEOUT.SHORT,
  api_report_event: INVOKE_TIMEOUT.SHORT,
  api_report_error: INVOKE_TIMEOUT.SHORT,
  api_reset_identity: INVOKE_TIMEOUT.SHORT,
  set_telemetry_consent: INVOKE_TIMEOUT.SHORT,
  get_auto_update_config: INVOKE_TIMEOUT.SHORT,
  set_auto_update_config: INVOKE_TIMEOUT.SHORT,
  register_global_hotkey: INVOKE_TIMEOUT.SHORT,
  get_global_hotkey: INVOKE_TIMEOUT.SHORT,
  api_check_version: INVOKE_TIMEOUT.MEDIUM,
  api_check_patch: INVOKE_TIMEOUT.MEDIUM,
  api_sync_delete: INVOKE_TIMEOUT.MEDIUM,
  api_sync_status: INVOKE_TIMEOUT.MEDIUM,
  api_report_feedback: INVOKE_TIMEOUT.DEFAULT,
  auto_update: INVOKE_TIMEOUT.DEFAULT,
  api_sync_upload: INVOKE_TIMEOUT.LONG,
  api_sync_download: INVOKE_TIMEOUT.LONG,
  apply_patch: INVOKE_TIMEOUT.LONG,
  webdav_upload: INVOKE_TIMEOUT.TRANSFER,
  webdav_download: INVOKE_TIMEOUT.TRANSFER,
  download_patch: INVOKE_TIMEOUT.PACKAGE,
}

/** The time-out for a command: its entry in the table, else the default. */
export function commandTimeout(command: string): number {
  return Object.prototype.hasOwnProperty.call(COMMAND_TIMEOUTS, command)
    ? COMMAND_TIMEOUTS[command]
    : INVOKE_TIMEOUT.DEFAULT
}
