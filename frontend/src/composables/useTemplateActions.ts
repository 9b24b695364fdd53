// Operations on single templates: create, open for editing, save the edit fields, close the panel,
// delete, duplicate, and copy (unlock and variables first when the template needs them).
//
// The shell owns the state handed in here (the library, the active template's id, the edit panel and
// its three fields, the category manager's switch) and wires the edit panel and the row menu to the
// returned operations.
import type { Ref } from 'vue'
import type { ShowPasteTip, Translate } from '../core/copy'
import { logger } from '../core/log'
import { nextMonotonicId, type TemplateRecord } from '../core/records'
import { getErrorMsg } from '../core/util'
import { applyVariables, initialVariableValues, userVariables } from '../core/variables'
import { PASTE_TIP_DURATION_MS } from './usePasteTip'
import type { DecryptModalState } from './useTemplateCrypto'
import type { VariableModalState } from './useVariableDialog'

export interface TemplateActionsDeps {
  templates: Ref<TemplateRecord[]>
  activeId: Ref<number | null>
  activeCategory: Ref<string>
  categoryOpen: Ref<boolean>
  editPanelOpen: Ref<boolean>
  editTitle: Ref<string>
  editContent: Ref<string>
  editCategory: Ref<string>
  decryptModal: DecryptModalState
  variableModal: VariableModalState
  writeToClipboard: (text: string) => Promise<boolean>
  postCopyActions: (record: TemplateRecord, text: string) => Promise<void>
  /** Called as each copy starts (the unlock flow's `noteCopyStart`). */
  onCopyStart: () => void
  showPasteTip: ShowPasteTip
  autoPaste: Ref<boolean>
  autoHideOnCopy: Ref<boolean>
  saveToStorage: () => void
  saveToStorageImmediate: (changed?: readonly TemplateRecord[]) => void
  flushPendingSave: () => void
  resolveCategory: (name: string) => string
  dialogConfirm: (title: string, message: string) => Promise<boolean>
  t: Translate
}

export function useTemplateActions(deps: TemplateActionsDeps) {
  const { templates, t } = deps
  const find = (id: number | null) => (id === null ? undefined : templates.value.find((r) => r.id === id))

  /** Copies a template: the unlock dialog or the variable dialog first when it needs one. */
  async function copyTemplate(record: TemplateRecord): Promise<void> {
    deps.onCopyStart()
    if (record.isEncrypted === true) {
      Object.assign(deps.decryptModal, { show: true, template: record, password: '', error: '' })
      return
    }
    const names = userVariables(record.content)
    if (names.length > 0) {
      const values = initialVariableValues(record.content, names)
      Object.assign(deps.variableModal, { show: true, template: record, variables: names, values })
      return
    }
    const text = applyVariables(record.content, {}) // only the built-ins are filled in
    try {
      if (!(await deps.writeToClipboard(text))) {
        deps.showPasteTip(t('tip.copyFailed'), PASTE_TIP_DURATION_MS, 'error')
        logger.error('复制模板失败：剪贴板写入失败', { templateId: record.id })
        return
      }
      logger.info(`复制模板: autoPaste=${deps.autoPaste.value}, autoHide=${deps.autoHideOnCopy.value}`)
      await deps.postCopyActions(record, text)
    } catch (error) {
      deps.showPasteTip(t('tip.copyFailed'), PASTE_TIP_DURATION_MS, 'error')
      logger.error('复制模板失败', { error: getErrorMsg(error) })
    }
  }

  /** An empty template at the front of the library, opened in the edit panel. */
  function newTemplate(category?: string): void {
    const given = typeof category === 'string'
    if (given) deps.activeCategory.value = category
    const now = Date.now()
    const record: TemplateRecord = {
      id: nextMonotonicId(templates.value.map((r) => r.id)),
      title: t('template.untitled'),
      content: '',
      category: deps.resolveCategory(deps.activeCategory.value),
      count: 0,
      createdAt: now,
      updatedAt: now,
    }
    templates.value.unshift(record)
    deps.activeId.value = record.id
    deps.editTitle.value = record.title
    deps.editContent.value = ''
    deps.editCategory.value = record.category
    if (given) deps.categoryOpen.value = false
    deps.editPanelOpen.value = true
    deps.saveToStorageImmediate([record])
  }

  function editTemplate(record: TemplateRecord): void {
    deps.flushPendingSave()
    deps.activeId.value = record.id
    deps.editTitle.value = record.title
    deps.editContent.value = record.isEncrypted === true ? t('template.encryptedPlaceholder') : record.content
    deps.editCategory.value = record.category
    deps.editPanelOpen.value = true
  }

  /** Writes the edit fields into the active template; the library is saved once typing rests. */
  function saveEdit(): void {
    const record = find(deps.activeId.value)
    if (!record) return
    record.title = deps.editTitle.value.trim() || t('template.untitled')
    record.category = deps.editCategory.value
    if (record.isEncrypted !== true) record.content = deps.editContent.value
    record.updatedAt = Date.now()
    deps.saveToStorage()
  }

  function closeEditPanel(): void {
    saveEdit()
    deps.flushPendingSave()
    deps.editPanelOpen.value = false
  }

  async function deleteTemplate(id: number): Promise<void> {
    if (!(await deps.dialogConfirm(t('dialog.deleteTemplate'), t('tip.deleteConfirm')))) return
    const list = templates.value
    for (let i = list.length - 1; i >= 0; i--) if (list[i].id === id) list.splice(i, 1)
    if (deps.activeId.value === id) {
      deps.activeId.value = null
      deps.editPanelOpen.value = false
    }
    deps.saveToStorageImmediate()
  }

  /** A copy of every key of the template at the front of the library; the edit panel stays as it is. */
  function duplicateTemplate(record: TemplateRecord): void {
    const source = find(record.id) ?? record
    const now = Date.now()
    const copy: TemplateRecord = {
      ...source,
      id: nextMonotonicId(templates.value.map((r) => r.id)),
      title: source.title + t('template.duplicateSuffix'),
      category: deps.resolveCategory(source.category),
      count: 0,
      createdAt: now,
      updatedAt: now,
    }
    templates.value.unshift(copy)
    deps.saveToStorageImmediate([copy])
  }

  const expandEditPanel = () => void (deps.editPanelOpen.value = true)
  const collapseEditPanel = () => void (deps.editPanelOpen.value = false)

  return {
    copyTemplate,
    newTemplate,
    editTemplate,
    saveEdit,
    closeEditPanel,
    deleteTemplate,
    duplicateTemplate,
    expandEditPanel,
    collapseEditPanel,
  }
}

export type TemplateActions = ReturnType<typeof useTemplateActions>
