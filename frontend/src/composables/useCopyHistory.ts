// The copy history: the last copies, newest first, at most 30 stored under pn-clipboard-history.
//
// The shell calls `useCopyHistory(writeToClipboard, showPasteTip, dialogConfirm)` once in its set-up
// (an optional fourth argument is the catalogue's translate function; the global catalogue
// otherwise), calls `loadHistory()` at start after the library, renders `CopyHistory` with the
// returned object while `showHistory` is on, and hands `addToHistory` and `historySafeContent` to the
// post-copy actions, `clipboardHistory` and `saveHistory` to the backup and the sync modules.
import { computed, ref } from 'vue'
import { MAX_HISTORY_ITEMS, STORAGE_KEYS } from '../core/constants'
import { logger } from '../core/log'
import { nextMonotonicId, normalizeHistory, type HistoryItem } from '../core/records'
import { safeGetItem, storeItem } from '../core/storage'
import { getErrorMsg } from '../core/util'
import { i18n } from '../i18n'
import { PASTE_TIP_DURATION_MS, type PasteTipVariant } from './usePasteTip'
import { showToast } from './useToast'

export type Translate = (key: string, named?: Record<string, unknown>) => string
export type ShowPasteTip = (text: string, duration?: number, variant?: PasteTipVariant) => void

const globalTranslate: Translate = (key, named) =>
  (named ? i18n.global.t(key as never, named as never) : i18n.global.t(key as never)) as string

export function useCopyHistory(
  writeToClipboard: (text: string) => Promise<boolean>,
  showPasteTip: ShowPasteTip,
  dialogConfirm: (title: string, message: string) => Promise<boolean>,
  t: Translate = globalTranslate,
) {
  const clipboardHistory = ref<HistoryItem[]>([])
  const showHistory = ref(false)
  const historySearch = ref('')

  const filteredHistory = computed(() => {
    const query = historySearch.value
    if (!/\S/.test(query)) return clipboardHistory.value
    const q = query.toLowerCase() // untrimmed: "a " finds "a b" but not "ab"
    return clipboardHistory.value.filter(
      (item) => item.content.toLowerCase().includes(q) || item.title.toLowerCase().includes(q),
    )
  })

  function loadHistory(): void {
    const raw = safeGetItem(STORAGE_KEYS.clipboardHistory)
    if (!raw) return
    let parsed: unknown
    try {
      parsed = JSON.parse(raw)
    } catch (e) {
      clipboardHistory.value = []
      logger.warn('剪贴板历史解析失败，已回退为空列表', { error: getErrorMsg(e) })
      return
    }
    if (Array.isArray(parsed)) {
      clipboardHistory.value = normalizeHistory(parsed)
    } else {
      clipboardHistory.value = []
      logger.warn('剪贴板历史数据格式异常（期望数组），已回退为空列表')
    }
  }

  function saveHistory(): void {
    const failed = (e: unknown) => logger.warn('保存剪贴板历史失败', { error: getErrorMsg(e) })
    try {
      const text = JSON.stringify(clipboardHistory.value.slice(0, MAX_HISTORY_ITEMS))
      storeItem(STORAGE_KEYS.clipboardHistory, text).catch(failed)
    } catch (e) {
      failed(e)
    }
  }

  /** What the history keeps of a copied text: never the plain text of an encrypted template. */
  function historySafeContent(text: string, encrypted: boolean): string {
    return encrypted ? t('history.encryptedPlaceholder') : text
  }

  function addToHistory(content: string, title: string): void {
    const list = clipboardHistory.value
    const item: HistoryItem = {
      id: nextMonotonicId(list.map((i) => i.id)),
      content,
      title,
      time: Date.now(),
    }
    list.unshift(item)
    // Newest first: the oldest go, pinned or not.
    if (list.length > MAX_HISTORY_ITEMS) list.splice(MAX_HISTORY_ITEMS)
    saveHistory()
  }

  function deleteHistoryItem(id: number): void {
    const list = clipboardHistory.value
    const kept = list.filter((i) => i.id !== id)
    list.splice(0, list.length, ...kept)
    saveHistory()
  }

  function toggleHistoryPin(id: number): void {
    const list = clipboardHistory.value
    const item = list.find((i) => i.id === id)
    if (!item) return
    item.pinned = item.pinned !== true
    // Stable: pinned items first, each group in its previous order.
    const sorted = [...list.filter((i) => i.pinned === true), ...list.filter((i) => i.pinned !== true)]
    list.splice(0, list.length, ...sorted)
    saveHistory()
  }

  async function clearHistory(): Promise<void> {
    const yes = await dialogConfirm(t('dialog.clearHistory'), t('tip.historyClearConfirm'))
    if (!yes) return
    clipboardHistory.value.splice(0)
    saveHistory()
    showToast(t('tip.historyCleared'), 'success')
  }

  /** Copies an item's content again; nothing is counted, recorded, hidden or pasted. */
  async function copyHistoryItem(item: HistoryItem): Promise<void> {
    const ok = await writeToClipboard(item.content)
    if (ok) {
      showPasteTip(t('tip.copiedName', { name: item.title }))
    } else {
      showPasteTip(t('tip.copyFailed'), PASTE_TIP_DURATION_MS, 'error')
      logger.error('复制历史记录失败：剪贴板写入失败', { id: item.id })
    }
  }

  /** Enter or Space on the row itself (not on one of its buttons) copies the item. */
  function onHistoryKeydown(event: KeyboardEvent, item: HistoryItem): void {
    if (event.target !== event.currentTarget) return
    if (event.key !== 'Enter' && event.key !== ' ' && event.key !== 'Spacebar') return
    event.preventDefault()
    void copyHistoryItem(item)
  }

  return {
    clipboardHistory,
    showHistory,
    historySearch,
    filteredHistory,
    loadHistory,
    saveHistory,
    addToHistory,
    clearHistory,
    deleteHistoryItem,
    toggleHistoryPin,
    copyHistoryItem,
    onHistoryKeydown,
    historySafeContent,
  }
}

export type CopyHistory = ReturnType<typeof useCopyHistory>
