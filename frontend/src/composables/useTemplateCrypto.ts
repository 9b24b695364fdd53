// The only place where templates are encrypted and decrypted: encrypting the template open in the edit
// panel, decrypting it for good, and unlocking an encrypted template for one copy through the password
// dialog (upgrading a legacy record to the current form on its first unlock). It also holds the
// variable dialog, to which an unlock hands over when the plain text has variables of its own.
//
// Passwords are never stored or logged; the prompts for them hide what is typed. A plain text lives in
// memory only while it is copied (and in the variable dialog until that closes).
import { reactive, ref, type Ref } from 'vue'
import {
  CryptoError,
  CryptoFormatError,
  decryptText,
  encryptText,
  isCipherText,
  isWebCryptoAvailable,
  legacyDecrypt,
  legacyPasswordHash,
} from '../core/cipher'
import type { ShowPasteTip, Translate } from '../core/copy'
import { logger } from '../core/log'
import type { TemplateRecord } from '../core/records'
import { getErrorMsg } from '../core/util'
import { applyVariables, emptyValues, userVariables } from '../core/variables'
import type { PromptOptions } from './useDialogQueue'
import { PASTE_TIP_DURATION_MS } from './usePasteTip'
import { showToast } from './useToast'
import { useVariableDialog } from './useVariableDialog'

export interface DecryptModalState {
  show: boolean
  template: TemplateRecord | null
  /** Only ever emptied: the typed password lives in the dialog's own field. */
  password: string
  error: string
}

export interface TemplateCryptoDeps {
  templates: Ref<TemplateRecord[]>
  /** The template open in the edit panel. */
  activeTemplate: Readonly<Ref<TemplateRecord | null | undefined>>
  /** The edit panel's content field. */
  editContent: Ref<string>
  saveToStorageImmediate: () => void
  writeToClipboard: (text: string) => Promise<boolean>
  postCopyActions: (record: TemplateRecord, text: string) => Promise<void>
  /** Writes the edit fields into the active template. */
  saveEdit: () => void
  dialogConfirm: (title: string, message: string) => Promise<boolean>
  dialogPrompt: (title: string, message: string, initialValue?: string, options?: PromptOptions) => Promise<string | null>
  showPasteTip: ShowPasteTip
  t: Translate
}

const MASKED: PromptOptions = { masked: true }

export function useTemplateCrypto(deps: TemplateCryptoDeps) {
  const { t } = deps
  const decryptModal = reactive<DecryptModalState>({ show: false, template: null, password: '', error: '' })
  /** An unlock started from the password dialog is running. */
  const decryptBusy = ref(false)
  /** Encrypting or decrypting the open template is deriving its key (the edit panel shows it). */
  const editCryptoBusy = ref(false)
  const variables = useVariableDialog(deps)
  const { variableModal } = variables
  /** Copies started so far (the copy flow notes each through `noteCopyStart`). */
  let copiesStarted = 0

  /** A copy of a template starts: an unlock still running for an earlier one copies nothing when it ends. */
  function noteCopyStart(): void {
    copiesStarted += 1
  }

  const tip = (key: string, variant: 'success' | 'error' = 'success') =>
    deps.showPasteTip(t(key), PASTE_TIP_DURATION_MS, variant)
  const isActive = (record: TemplateRecord) => deps.activeTemplate.value?.id === record.id

  /** The record's plain text; null for a wrong password; throws for a malformed text or no Web Crypto. */
  async function unlockText(record: TemplateRecord, password: string): Promise<string | null> {
    if (isCipherText(record.content)) {
      if (!isWebCryptoAvailable()) throw new Error('crypto-unavailable')
      try {
        return await decryptText(record.content, password)
      } catch (error) {
        if (!isWebCryptoAvailable()) throw new CryptoError('crypto-unavailable', { cause: error })
        if (error instanceof CryptoFormatError) {
          logger.warn('加密模板密文格式损坏', { templateId: record.id, error: error.message })
          throw new CryptoFormatError(error.message, { cause: error })
        }
        return null // a wrong password, or a key that could not be derived
      }
    }
    // The legacy form: the stored hash must match before anything is decoded.
    if (record.passwordHash !== legacyPasswordHash(password)) return null
    return legacyDecrypt(record.content, password)
  }

  /** Sets the fields of an encryption with the password, and saves. */
  async function encryptTemplate(record: TemplateRecord, password: string): Promise<void> {
    const encrypted = await encryptText(record.content, password)
    record.content = encrypted
    record.isEncrypted = true
    record.passwordHash = undefined
    record.updatedAt = Date.now()
    deps.saveToStorageImmediate()
  }

  /** As `unlockText`; with `upgrade`, a legacy record is rewritten in the current form. */
  async function unlockTemplate(record: TemplateRecord, password: string, upgrade = true): Promise<string | null> {
    const plain = await unlockText(record, password)
    if (plain === null) return null
    if (upgrade && !isCipherText(record.content)) {
      try {
        const encrypted = await encryptText(plain, password)
        record.content = encrypted
        record.isEncrypted = true
        record.passwordHash = undefined
        record.updatedAt = Date.now()
        deps.saveToStorageImmediate()
        logger.info('旧版加密模板已升级为 AES-GCM')
      } catch (error) {
        logger.warn('旧版加密模板自动升级失败，保留旧格式', { error: getErrorMsg(error) })
      }
    }
    return plain
  }

  async function encryptCurrentTemplate(): Promise<void> {
    const record = deps.activeTemplate.value
    if (!record || editCryptoBusy.value) return
    const password = await deps.dialogPrompt(t('dialog.encryptTitle'), t('dialog.encryptPasswordPrompt'), '', MASKED)
    if (!password) return
    const again = await deps.dialogPrompt(t('dialog.encryptTitle'), t('dialog.encryptConfirmPrompt'), '', MASKED)
    if (again !== password) {
      showToast(t('dialog.passwordMismatch'), 'error')
      return
    }
    if (isActive(record)) deps.saveEdit() // what is being typed goes into the record first
    editCryptoBusy.value = true
    try {
      await encryptTemplate(record, password)
    } catch (error) {
      showToast(t('tip.cryptoUnavailable'), 'error')
      logger.error('加密模板失败', { error: getErrorMsg(error) })
      return
    } finally {
      editCryptoBusy.value = false
    }
    if (isActive(record)) deps.editContent.value = t('template.encryptedPlaceholder')
    tip('tip.encrypted')
  }

  async function decryptCurrentTemplate(): Promise<void> {
    const record = deps.activeTemplate.value
    if (!record || editCryptoBusy.value) return
    const password = await deps.dialogPrompt(t('decrypt.title'), t('tip.decryptPasswordPrompt'), '', MASKED)
    if (!password) return
    let plain: string | null
    editCryptoBusy.value = true
    try {
      plain = await unlockTemplate(record, password, false)
    } catch (error) {
      showToast(t(error instanceof CryptoFormatError ? 'decrypt.formatError' : 'tip.cryptoUnavailable'), 'error')
      return
    } finally {
      editCryptoBusy.value = false
    }
    if (plain === null) {
      showToast(t('tip.passwordError'), 'error')
      return
    }
    record.content = plain
    record.isEncrypted = false
    record.passwordHash = undefined
    record.updatedAt = Date.now()
    deps.saveToStorageImmediate()
    if (isActive(record)) deps.editContent.value = plain
    tip('tip.decrypted')
  }

  /** Copies an unlocked text: the variable dialog when it has variables, else the clipboard. */
  async function copyUnlocked(record: TemplateRecord, plain: string): Promise<void> {
    const names = userVariables(plain)
    if (names.length > 0) {
      // An unlock that was cancelled and finishes later never takes over the dialog the user is filling
      // in for another template: what is copied is always the template whose dialog was confirmed.
      if (variableModal.show && variableModal.template && variableModal.template.id !== record.id) {
        logger.info('解锁完成时另一模板的变量对话框已打开，不再打开此模板的变量对话框', { templateId: record.id })
        return
      }
      const values = emptyValues()
      for (const name of names) values[name] = '' // nothing remembered and no defaults offered here
      Object.assign(variableModal, { show: true, template: { ...record, content: plain }, variables: names, values })
      return
    }
    const stored = deps.templates.value.find((r) => r.id === record.id) ?? record
    try {
      const text = applyVariables(plain, {})
      if (!(await deps.writeToClipboard(text))) {
        tip('tip.copyFailed', 'error')
        logger.error('解密后复制失败：剪贴板写入失败', { templateId: record.id })
        return
      }
      await deps.postCopyActions(stored, text)
    } catch (error) {
      tip('tip.copyFailed', 'error')
      logger.error('解密后复制失败', { error: getErrorMsg(error) })
    }
  }

  async function confirmDecrypt(password: string): Promise<void> {
    const record = decryptModal.template
    if (decryptBusy.value || !record) return
    decryptBusy.value = true
    // The dialog may have been cancelled and opened for another template meanwhile: leave that one be.
    const stillShown = () => decryptModal.template === record
    const copyAtConfirm = copiesStarted
    try {
      let plain: string | null
      try {
        plain = await unlockTemplate(record, password, true)
      } catch (error) {
        if (stillShown()) {
          decryptModal.error = t(error instanceof CryptoFormatError ? 'decrypt.formatError' : 'decrypt.cryptoUnavailable')
        }
        return
      }
      if (plain === null) {
        if (stillShown()) decryptModal.error = t('decrypt.wrongPassword')
        return
      }
      // The dialog was cancelled and another copy started meanwhile: what the user copied last stays on
      // the clipboard, and this template is neither counted nor pasted.
      if (copiesStarted !== copyAtConfirm) {
        logger.info('解锁完成时已开始另一次复制，不再复制此模板', { templateId: record.id })
        return
      }
      if (stillShown()) Object.assign(decryptModal, { show: false, password: '', error: '' })
      await copyUnlocked(record, plain)
    } finally {
      decryptBusy.value = false
    }
  }

  function cancelDecrypt(): void {
    Object.assign(decryptModal, { show: false, password: '', error: '' })
  }

  return {
    decryptModal,
    decryptBusy,
    editCryptoBusy,
    variableModal,
    variableBusy: variables.variableBusy,
    encryptCurrentTemplate,
    decryptCurrentTemplate,
    confirmDecrypt,
    cancelDecrypt,
    noteCopyStart,
    confirmVariableModal: variables.confirmVariableModal,
    cancelVariableModal: variables.cancelVariableModal,
    getVarHistory: variables.getVarHistory,
    unlockText,
    unlockTemplate,
    encryptTemplate,
  }
}

export type TemplateCrypto = ReturnType<typeof useTemplateCrypto>
