// The cloud synchronisation's payload: what is sent (templates, categories, settings and the recent copy
// history as one JSON value of bounded length), how a too large one is cut down, how a received one is
// read, and the time stamps both sides agree on.
import { MAX_HISTORY_ITEMS, MAX_SYNC_PAYLOAD_CHARS } from './constants'
import type { HistoryItem, TemplateRecord } from './records'
import { isPlainObject, type SettingsSnapshot } from './settings'

/** The payload, keys in the order they are written. */
export interface SyncPayload {
  templates: TemplateRecord[]
  categories: string[]
  settings: SettingsSnapshot
  clipboardHistory: HistoryItem[]
  /**
   * Only on a payload that was cut down to fit: how many templates and history items the library held.
   * A reader that knows it can tell a partial copy from a library that really is that small.
   */
  truncatedFrom?: { templates: number; clipboardHistory: number }
}

/** What was left out of a cut payload: kept and held counts. */
export interface SyncTruncation {
  templates: { kept: number; total: number }
  clipboardHistory: { kept: number; total: number }
}

export interface CollectedPayload {
  payload: SyncPayload
  /** null when the payload is whole. */
  truncation: SyncTruncation | null
}

/** The first cut keeps at most this many templates and history items; later cuts drop these steps. */
const FIRST_CUT_MAX_TEMPLATES = 200
const FIRST_CUT_MAX_HISTORY = 10
const TEMPLATE_STEP = 10
const HISTORY_STEP = 5
/** The first cut aims this far below the ratio, so that few further steps are needed. */
const FIRST_CUT_MARGIN = 0.9

/** Length of the value's JSON text, in UTF-16 code units (as the page measures text). */
export const jsonLength = (value: unknown) => JSON.stringify(value).length

/**
 * The payload of the given state, cut down when its JSON text is longer than `limit` characters: first
 * to a share of the templates and history items close to the ratio of the limit to the length, then by
 * steps of 10 templates (then 5 history items) until it fits or both lists are empty. The history is
 * its first 30 items; the given arrays are never changed.
 */
export function collectSyncPayload(
  source: {
    templates: readonly TemplateRecord[]
    categories: readonly string[]
    settings: SettingsSnapshot
    clipboardHistory: readonly HistoryItem[]
  },
  limit: number = MAX_SYNC_PAYLOAD_CHARS,
): CollectedPayload {
  const history = source.clipboardHistory.slice(0, MAX_HISTORY_ITEMS)
  const whole: SyncPayload = {
    templates: [...source.templates],
    categories: [...source.categories],
    settings: source.settings,
    clipboardHistory: history,
  }
  const length = jsonLength(whole)
  if (length <= limit) return { payload: whole, truncation: null }

  const n = whole.templates.length
  const m = history.length
  const ratio = limit / length
  const keepTemplates = Math.max(1, Math.min(FIRST_CUT_MAX_TEMPLATES, Math.floor(n * ratio * FIRST_CUT_MARGIN)))
  const keepHistory = Math.max(0, Math.min(FIRST_CUT_MAX_HISTORY, Math.floor(m * ratio * FIRST_CUT_MARGIN)))
  const payload: SyncPayload = {
    templates: whole.templates.slice(0, keepTemplates),
    categories: whole.categories,
    settings: whole.settings,
    clipboardHistory: history.slice(0, keepHistory),
    truncatedFrom: { templates: n, clipboardHistory: m },
  }
  while (jsonLength(payload) > limit && (payload.templates.length > 0 || payload.clipboardHistory.length > 0)) {
    if (payload.templates.length > 0) {
      payload.templates = payload.templates.slice(0, Math.max(0, payload.templates.length - TEMPLATE_STEP))
    } else {
      payload.clipboardHistory = payload.clipboardHistory.slice(0, Math.max(0, payload.clipboardHistory.length - HISTORY_STEP))
    }
  }
  return {
    payload,
    truncation: {
      templates: { kept: payload.templates.length, total: n },
      clipboardHistory: { kept: payload.clipboardHistory.length, total: m },
    },
  }
}

/**
 * How many templates the library held that a received payload was cut from, when it says it was cut and
 * holds fewer than that; otherwise null.
 */
export function truncatedTemplateTotal(data: Record<string, unknown>): number | null {
  const marker = data.truncatedFrom
  if (!isPlainObject(marker)) return null
  const total = marker.templates
  const kept = Array.isArray(data.templates) ? data.templates.length : 0
  return typeof total === 'number' && Number.isFinite(total) && total > kept ? total : null
}

/** A time more than this far in the future is not believed. */
const MAX_FUTURE_MS = 86_400_000
/** Times below this are taken as seconds. */
const SECONDS_BELOW = 1_000_000_000_000

/**
 * A sync time in milliseconds, or null when unknown: missing, empty, not a date, 0 or less, or more than
 * 24 hours ahead of `now`. Numbers are milliseconds and texts are parsed as dates; a value below 10^12 is
 * read as seconds.
 */
export function normalizeSyncTimestamp(value: unknown, now: number = Date.now()): number | null {
  if (value === undefined || value === null || value === '') return null
  let ms: number
  if (typeof value === 'number') ms = value
  else if (typeof value === 'string') ms = new Date(value).getTime()
  else if (value instanceof Date) ms = value.getTime()
  else return null
  if (!Number.isFinite(ms)) return null
  if (ms < SECONDS_BELOW) ms *= 1000
  if (ms <= 0 || ms > now + MAX_FUTURE_MS) return null
  return ms
}
