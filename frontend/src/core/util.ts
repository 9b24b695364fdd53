// Small helpers shared by the whole front end.
import { PREVIEW_LENGTH } from './constants'
import { logger } from './log'

export { invokeWithTimeout, InvokeTimeoutError } from './invoke'
export { nextMonotonicId } from './records'
export { shouldSeedPresets } from './presets'
export { applyVariables, extractVariables, getVariableDefault } from './variables'
export { downloadBlob, type SaveOutcome } from './download'
// The readers of import and backup files are imported from core/transfer itself: through this module
// they would close a circle (settings -> util -> transfer -> settings).

/** An Error's message, else the value converted to text. */
export function getErrorMsg(error: unknown): string {
  if (error instanceof Error) return error.message
  try {
    return String(error)
  } catch {
    return Object.prototype.toString.call(error)
  }
}

/** Writes "[WARN] {label}: {message}" to the console. */
export function logWarn(label: string, error: unknown): void {
  console.warn(`[WARN] ${label}: ${getErrorMsg(error)}`)
}

/**
 * Writes plain text to the clipboard: through the host's clipboard plug-in, else the browser's
 * asynchronous clipboard, else a hidden text area and the copy command. Never throws.
 */
export async function writeToClipboard(text: string): Promise<boolean> {
  try {
    const host = (await import('../host')) as { writeText?: (text: string) => Promise<unknown> }
    if (typeof host.writeText !== 'function') throw new Error('clipboard plug-in not available')
    await host.writeText(text)
    return true
  } catch (e) {
    logger.warn('剪贴板插件不可用，改用浏览器剪贴板', { error: getErrorMsg(e) })
  }
  try {
    if (typeof navigator !== 'undefined' && typeof navigator.clipboard?.writeText === 'function') {
      await navigator.clipboard.writeText(text)
      return true
    }
    const area = document.createElement('textarea')
    area.value = text
    area.setAttribute('readonly', '')
    area.style.position = 'fixed'
    area.style.top = '0'
    area.style.left = '0'
    area.style.opacity = '0'
    area.style.pointerEvents = 'none'
    document.body.appendChild(area)
    try {
      area.select()
      return document.execCommand('copy')
    } finally {
      area.remove()
    }
  } catch (e) {
    logger.warn('剪贴板写入失败', { error: getErrorMsg(e) })
    return false
  }
}

/** Hour and minute for a moment of today, else month and day, in the locale. */
export function formatTime(timeMs: number, locale: string): string {
  const d = new Date(timeMs)
  const now = new Date()
  const today =
    d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate()
  return today
    ? d.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' })
    : d.toLocaleDateString(locale, { month: '2-digit', day: '2-digit' })
}

/** The keys that are non-empty texts and not kept, in their order. */
export function selectCacheKeysToRemove(keys: readonly unknown[], keep: readonly string[]): string[] {
  const kept = new Set(keep)
  return keys.filter((k): k is string => typeof k === 'string' && k !== '' && !kept.has(k))
}

/** null for anything but a finite number, else the value clamped to 0.1 .. 1. */
export function normalizeOpacity(value: unknown): number | null {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null
  return Math.min(1, Math.max(0.1, value))
}

/** True when the text parses as an http or https address. */
export function isAllowedExternalUrl(address: unknown): boolean {
  if (typeof address !== 'string') return false
  try {
    const { protocol } = new URL(address)
    return protocol === 'http:' || protocol === 'https:'
  } catch {
    return false
  }
}

/**
 * Opens an http(s) address in the system browser (the host turns a new window without an opener into
 * that); anything else is refused and nothing opens.
 */
export function openExternalUrl(address: string): boolean {
  if (!isAllowedExternalUrl(address)) return false
  window.open(address, '_blank', 'noopener,noreferrer')
  return true
}

export type Debounced<A extends unknown[]> = ((...args: A) => void) & { cancel: () => void }

/** Runs the function with the latest arguments once calls rest for `wait` ms. */
export function debounce<A extends unknown[]>(fn: (...args: A) => void, wait = 300): Debounced<A> {
  let timer: ReturnType<typeof setTimeout> | null = null
  const debounced = ((...args: A) => {
    if (timer !== null) clearTimeout(timer)
    timer = setTimeout(() => {
      timer = null
      fn(...args)
    }, wait)
  }) as Debounced<A>
  debounced.cancel = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }
  return debounced
}

/** "" for n <= 0; the text when it has at most n characters; else its first n characters and "...". */
export function truncate(text: string, n: number): string {
  if (n <= 0) return ''
  const chars = Array.from(text)
  return chars.length <= n ? text : chars.slice(0, n).join('') + '...'
}

/**
 * A row's preview of a text: on one line (line feeds become blanks), cut to its first `length`
 * characters (code points). Only the start of a long text is looked at: `length` characters take at
 * most twice as many UTF-16 units.
 */
export function previewText(text: unknown, length = PREVIEW_LENGTH): string {
  const s = typeof text === 'string' ? text.slice(0, 2 * length) : ''
  return Array.from(s.replace(/\n/g, ' ')).slice(0, length).join('')
}
