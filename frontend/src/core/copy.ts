// Copying a template: the clipboard write, then the steps every successful copy ends with.
//
// The shell builds `createPostCopyActions({...})` after the store, the copy history and window control
// exist, passing: `templates` (the library ref), `saveToStorageImmediate` (the store), `addToHistory`
// and `historySafeContent` (the copy history), `showPasteTip`, `t`, and from window control
// `autoPaste`, `autoHideOnCopy`, `triggerPaste` and `hideWindow`. It calls `cancelHideTimer` at
// tear-down and hands `postCopyActions` to the template actions, the unlock flow and the variable
// dialog. The template actions build `createCopyTemplate({...})` with `writeToClipboard`,
// `postCopyActions`, `showPasteTip`, `t`, `autoPaste`, `autoHideOnCopy` and, once those modules exist,
// `decryptModal` (the unlock dialog's state) and `variables` (the variable module's operations and
// `variableModal`); without them an encrypted template is refused and contents are copied verbatim.
import type { Ref } from 'vue'
import { BUILTIN_VARIABLE_NAMES, HIDE_AFTER_COPY_DELAY_MS } from './constants'
import { logger } from './log'
import type { TemplateRecord } from './records'
import { getErrorMsg } from './util'
import { PASTE_TIP_DURATION_MS as TIP_MS, type PasteTipVariant } from '../composables/usePasteTip'

export type Translate = (key: string, named?: Record<string, unknown>) => string
export type ShowPasteTip = (text: string, duration?: number, variant?: PasteTipVariant) => void

export interface PostCopyDeps {
  templates: Ref<TemplateRecord[]>
  saveToStorageImmediate: () => void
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
    deps.saveToStorageImmediate()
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

/** The unlock dialog's state (owned by the template crypto module). */
export interface DecryptModalState {
  show: boolean
  template: TemplateRecord | null
  password: string
  error: string
}

/** The variable dialog's state (owned by the template crypto module). */
export interface VariableModalState {
  show: boolean
  template: TemplateRecord | null
  variables: string[]
  values: Record<string, string>
}

/** The template-variable operations the copy flow needs, and the dialog they fill. */
export interface VariableSupport {
  extractVariables: (text: string) => string[]
  getVariableDefault: (text: string, name: string) => string
  applyVariables: (text: string, values: Record<string, string>) => string
  getVarHistory: () => Record<string, unknown>
  variableModal: VariableModalState
}

export interface CopyTemplateDeps {
  writeToClipboard: (text: string) => Promise<boolean>
  postCopyActions: (record: TemplateRecord, text: string) => Promise<void>
  showPasteTip: ShowPasteTip
  t: Translate
  autoPaste: Ref<boolean>
  autoHideOnCopy: Ref<boolean>
  /** Opening point of the unlock flow; without it an encrypted template cannot be copied. */
  decryptModal?: DecryptModalState
  /** Variable filling; without it a content is copied as written. */
  variables?: VariableSupport
}

const BUILTINS: ReadonlySet<string> = new Set(BUILTIN_VARIABLE_NAMES)

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== ''

export function createCopyTemplate(deps: CopyTemplateDeps) {
  function fail(message: string, context: unknown): void {
    deps.showPasteTip(deps.t('tip.copyFailed'), TIP_MS, 'error')
    logger.error(message, context)
  }

  /** Copies a template: unlock or variables first when it needs them, else straight to the clipboard. */
  async function copyTemplate(record: TemplateRecord): Promise<void> {
    if (record.isEncrypted === true) {
      if (!deps.decryptModal) {
        // Never put cipher text on the clipboard.
        fail('复制模板失败：加密模板无法解锁', { templateId: record.id })
        return
      }
      Object.assign(deps.decryptModal, { show: true, template: record, password: '', error: '' })
      return
    }

    const vars = deps.variables
    let text = record.content
    if (vars) {
      const names = vars.extractVariables(record.content).filter((n) => !BUILTINS.has(n))
      if (names.length > 0) {
        const remembered = vars.getVarHistory()
        const values: Record<string, string> = {}
        for (const name of names) {
          const fromHistory = remembered[name]
          const fallback = vars.getVariableDefault(record.content, name)
          values[name] = nonEmpty(fromHistory) ? fromHistory : nonEmpty(fallback) ? fallback : ''
        }
        Object.assign(vars.variableModal, { show: true, template: record, variables: names, values })
        return
      }
      text = vars.applyVariables(record.content, {}) // only the built-ins are filled in
    }

    try {
      const ok = await deps.writeToClipboard(text)
      if (!ok) {
        fail('复制模板失败：剪贴板写入失败', { templateId: record.id })
        return
      }
      logger.info(`复制模板: autoPaste=${deps.autoPaste.value}, autoHide=${deps.autoHideOnCopy.value}`)
      await deps.postCopyActions(record, text)
    } catch (error) {
      fail('复制模板失败', { error: getErrorMsg(error) })
    }
  }

  return { copyTemplate }
}
