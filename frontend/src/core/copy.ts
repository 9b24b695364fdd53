// The steps every successful copy ends with (count, save, history, tip, then paste or hide).
//
// The shell builds `createPostCopyActions({...})` after the store, the copy history and window control
// exist, passing: `templates` (the library ref), `saveToStorageImmediate` (the store), `addToHistory`
// and `historySafeContent` (the copy history), `showPasteTip`, `t`, and from window control
// `autoPaste`, `autoHideOnCopy`, `triggerPaste` and `hideWindow`. It calls `cancelHideTimer` at
// tear-down and hands `postCopyActions` to the template actions (the copy flow), the unlock flow and
// the variable dialog.
import type { Ref } from 'vue'
import { HIDE_AFTER_COPY_DELAY_MS } from './constants'
import type { TemplateRecord } from './records'
import { PASTE_TIP_DURATION_MS as TIP_MS, type PasteTipVariant } from '../composables/usePasteTip'

export type Translate = (key: string, named?: Record<string, unknown>) => string
export type ShowPasteTip = (text: string, duration?: number, variant?: PasteTipVariant) => void

export interface PostCopyDeps {
  templates: Ref<TemplateRecord[]>
  saveToStorageImmediate: (changed?: readonly TemplateRecord[]) => void
  addToHistory: (content: string, title: string) => void
  historySafeContent: (text: string, encrypted: boolean) => string
  showPasteTip: ShowPasteTip
  t: Translate
  autoPaste: Ref<boolean>
  autoHideOnCopy: Ref<boolean>
  triggerPaste: () => Promise<void>
  hideWindow: () => Promise<void> | void
}

export function createPostCopyActions(deps: PostCopyDeps) {
  let hideTimer: ReturnType<typeof setTimeout> | null = null

  function cancelHideTimer(): void {
    if (hideTimer !== null) clearTimeout(hideTimer)
    hideTimer = null
  }

  /** After a successful clipboard write: count, save, history, tip, then paste or hide. */
  async function postCopyActions(record: TemplateRecord, text: string): Promise<void> {
    // Count on the library's own record (callers may hold a copy, e.g. an unlocked one).
    const target = deps.templates.value.find((r) => r.id === record.id) ?? record
    target.count = (Number.isFinite(target.count) && target.count >= 0 ? target.count : 0) + 1
    deps.saveToStorageImmediate([target])
    deps.addToHistory(deps.historySafeContent(text, record.isEncrypted === true), target.title)
    deps.showPasteTip(deps.t('tip.copiedName', { name: target.title }), TIP_MS, 'success')
    if (deps.autoPaste.value) {
      await deps.triggerPaste() // hide-after-copy is not consulted
    } else if (deps.autoHideOnCopy.value) {
      cancelHideTimer()
      hideTimer = setTimeout(() => {
        hideTimer = null
        void deps.hideWindow()
      }, HIDE_AFTER_COPY_DELAY_MS)
    }
  }

  return { postCopyActions, cancelHideTimer }
}
