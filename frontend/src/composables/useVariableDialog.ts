// The variable dialog's state and its two answers: confirming fills the template's placeholders with
// the typed values, copies the result and (for a plain template) remembers the values; cancelling
// hides the dialog. The template-crypto module creates this once and returns its members; the copy
// flow and the unlock flow open the dialog by setting `variableModal`.
import { reactive, ref, type Ref } from 'vue'
import type { ShowPasteTip, Translate } from '../core/copy'
import { logger } from '../core/log'
import type { TemplateRecord } from '../core/records'
import { getErrorMsg } from '../core/util'
import { applyVariables, emptyValues, getVarHistory, rememberVariableValue } from '../core/variables'
import { PASTE_TIP_DURATION_MS } from './usePasteTip'

export interface VariableModalState {
  show: boolean
  /** The record to copy; after an unlock, a copy of the record whose content is the plain text. */
  template: TemplateRecord | null
  variables: string[]
  values: Record<string, string>
}

export interface VariableDialogDeps {
  templates: Ref<TemplateRecord[]>
  writeToClipboard: (text: string) => Promise<boolean>
  postCopyActions: (record: TemplateRecord, text: string) => Promise<void>
  showPasteTip: ShowPasteTip
  t: Translate
}

export function useVariableDialog(deps: VariableDialogDeps) {
  const variableModal = reactive<VariableModalState>({ show: false, template: null, variables: [], values: {} })
  /** A confirmation is writing the clipboard: a second one does nothing (one copy, one count). */
  const variableBusy = ref(false)

  function copyFailed(message: string, context: unknown): void {
    deps.showPasteTip(deps.t('tip.copyFailed'), PASTE_TIP_DURATION_MS, 'error')
    logger.error(message, context)
  }

  /** Hides the dialog; an unlocked plain text and the values typed for it do not stay behind. */
  function hide(): void {
    variableModal.show = false
    if (variableModal.template?.isEncrypted === true) {
      variableModal.template = null
      variableModal.values = emptyValues()
    }
  }

  async function confirmVariableModal(values: Readonly<Record<string, string>>): Promise<void> {
    const dialogTemplate = variableModal.template
    if (!dialogTemplate || variableBusy.value) return
    variableBusy.value = true
    try {
      const record = deps.templates.value.find((r) => r.id === dialogTemplate.id) ?? dialogTemplate
      const text = applyVariables(dialogTemplate.content, values)
      if (!(await deps.writeToClipboard(text))) {
        copyFailed('变量填充后复制失败：剪贴板写入失败', { templateId: record.id })
        return // the dialog stays open with the typed values
      }
      // Values typed for an encrypted template are never stored.
      if (dialogTemplate.isEncrypted !== true) {
        for (const [name, value] of Object.entries(values)) {
          if (typeof value === 'string' && value !== '') rememberVariableValue(name, value)
        }
      }
      if (variableModal.template === dialogTemplate) hide()
      await deps.postCopyActions(record, text)
    } catch (error) {
      copyFailed('变量填充后复制失败', { error: getErrorMsg(error) })
    } finally {
      variableBusy.value = false
    }
  }

  function cancelVariableModal(): void {
    hide()
  }

  return { variableModal, variableBusy, confirmVariableModal, cancelVariableModal, getVarHistory }
}
