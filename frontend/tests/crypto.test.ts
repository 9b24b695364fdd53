// Encrypting, decrypting and unlocking templates through the real modules (cipher, store, history,
// the post-copy steps) over a fake host; passwords are answered by a scripted prompt.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { computed, nextTick, ref } from 'vue'
import { installFakeHost, type FakeHost } from './support/fakeHost'
import { FakeStorage } from './support/fakeStorage'
import { legacyContent, openSealed, sealText, djb2Hex } from './support/cipherVectors'
import type { TemplateRecord } from '../src/core/records'

let host: FakeHost
let store: FakeStorage

const SALT = Buffer.alloc(16, 7)
const IV = Buffer.alloc(12, 9)
const PLAIN = '银行卡 6222 0000 {{date}}'
const PW = 'hunter2'
const V2 = sealText('zvn2:', PLAIN, PW, SALT, IV)

const rec = (over: Partial<TemplateRecord> = {}): TemplateRecord => ({
  id: 1,
  title: '机密',
  content: V2,
  category: '',
  count: 0,
  createdAt: 1_000,
  updatedAt: 1_000,
  isEncrypted: true,
  ...over,
})

async function build(library: TemplateRecord[], prompts: (string | null)[] = []) {
  vi.resetModules()
  const { useTemplateStore } = await import('../src/composables/useTemplateStore')
  const { useCopyHistory } = await import('../src/composables/useCopyHistory')
  const { showPasteTip, pasteTipState } = await import('../src/composables/usePasteTip')
  const { toastState } = await import('../src/composables/useToast')
  const { createPostCopyActions } = await import('../src/core/copy')
  const { useTemplateCrypto } = await import('../src/composables/useTemplateCrypto')
  const { writeToClipboard } = await import('../src/core/util')
  const { logger } = await import('../src/core/log')
  const { i18n } = await import('../src/i18n')
  const t = (k: string, n?: Record<string, unknown>) => i18n.global.t(k as never, (n ?? {}) as never) as string

  const templates = ref<TemplateRecord[]>(library)
  const activeId = ref<number | null>(library[0]?.id ?? null)
  const activeTemplate = computed(() => templates.value.find((r) => r.id === activeId.value) ?? null)
  const editContent = ref('')
  const tpl = useTemplateStore(templates)
  const history = useCopyHistory(writeToClipboard, showPasteTip, async () => true)
  const post = createPostCopyActions({
    templates,
    saveToStorageImmediate: tpl.saveToStorageImmediate,
    addToHistory: history.addToHistory,
    historySafeContent: history.historySafeContent,
    showPasteTip,
    t,
    autoPaste: ref(false),
    autoHideOnCopy: ref(false),
    triggerPaste: async () => {},
    hideWindow: () => {},
  })
  const promptCalls: unknown[][] = []
  const saveEdit = vi.fn()
  const crypto = useTemplateCrypto({
    templates,
    activeTemplate,
    editContent,
    saveToStorageImmediate: tpl.saveToStorageImmediate,
    writeToClipboard,
    postCopyActions: post.postCopyActions,
    saveEdit,
    dialogConfirm: async () => true,
    dialogPrompt: async (...args: unknown[]) => {
      promptCalls.push(args)
      return prompts.shift() ?? null
    },
    showPasteTip,
    t,
  })
  const open = (record: TemplateRecord) => Object.assign(crypto.decryptModal, { show: true, template: record, password: '', error: '' })
  const logs = () => logger.getLogs()
  return { templates, activeId, editContent, history, crypto, open, promptCalls, saveEdit, pasteTipState, toastState, logs }
}

const clipboardWrites = () => host.sent.filter((m) => m.name === 'clipboard:write-text').map((m) => m.args.text)
/** Everything the page has stored, as one text. */
const storedText = () => Array.from({ length: store.length }, (_, i) => `${store.key(i)}=${store.getItem(store.key(i)!)}`).join('\n')

beforeEach(() => {
  store = new FakeStorage()
  vi.stubGlobal('localStorage', store)
  host = installFakeHost()
  vi.spyOn(console, 'info').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date(2030, 2, 5, 9, 5))
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  host.uninstall()
})

describe('unlocking for one copy', () => {
  it('a wrong password keeps the dialog open; the right one copies the plain text once, the history keeps the placeholder', async () => {
    const { templates, crypto, open, history } = await build([rec()])
    open(templates.value[0])
    await crypto.confirmDecrypt('wrong')
    expect(crypto.decryptModal).toMatchObject({ show: true, error: '密码错误或数据已损坏' })
    // Enter pressed twice quickly: the second confirmation while the first runs does nothing.
    const first = crypto.confirmDecrypt(PW)
    expect(crypto.decryptBusy.value).toBe(true)
    await crypto.confirmDecrypt(PW)
    await first
    expect(crypto.decryptBusy.value).toBe(false)
    expect(crypto.decryptModal).toMatchObject({ show: false, password: '', error: '' })
    expect(clipboardWrites()).toEqual(['银行卡 6222 0000 2030/3/5'])
    expect(templates.value[0]).toMatchObject({ count: 1, content: V2, updatedAt: 1_000 }) // zvn2 is not rewritten
    expect(history.clipboardHistory.value.map((h) => h.content)).toEqual(['🔒 已加密内容已隐藏'])
    expect(storedText()).not.toContain('6222')
    expect(storedText()).not.toContain(PW)
  })

  it('a legacy record is rewritten once to zvn3 with the same password; the next unlock finds the current form', async () => {
    const legacy = rec({ content: legacyContent('旧版 secret', 'key'), passwordHash: djb2Hex('key') })
    const { templates, crypto, open, logs } = await build([legacy])
    open(templates.value[0])
    await crypto.confirmDecrypt('key')
    const upgraded = templates.value[0]
    expect(upgraded.content.startsWith('zvn3:')).toBe(true)
    expect(openSealed(upgraded.content, 'key')).toBe('旧版 secret')
    expect('passwordHash' in JSON.parse(store.getItem('plenoras-v1')!)[0]).toBe(false)
    expect(upgraded).toMatchObject({ isEncrypted: true, updatedAt: Date.now(), count: 1 })
    expect(logs().map((e) => e.message)).toContain('旧版加密模板已升级为 AES-GCM')

    const content = upgraded.content
    open(upgraded)
    await crypto.confirmDecrypt('key')
    expect(templates.value[0].content).toBe(content)
    expect(clipboardWrites()).toEqual(['旧版 secret', '旧版 secret'])
  }, 30_000)

  it.each([
    ['a legacy record without a hash: wrong for every password', rec({ content: legacyContent('x', 'key') }), 'key', '密码错误或数据已损坏'],
    ['a malformed text', rec({ content: 'zvn3:AAAA:BBBB' }), PW, '密文格式损坏，无法解密'],
  ])('%s', async (_name, record, password, line) => {
    const { templates, crypto, open, logs } = await build([record])
    open(templates.value[0])
    await crypto.confirmDecrypt(password)
    expect(crypto.decryptModal).toMatchObject({ show: true, error: line })
    expect(clipboardWrites()).toEqual([])
    expect(templates.value[0]).toEqual(record)
    if (line.startsWith('密文')) {
      expect(logs().find((e) => e.message === '加密模板密文格式损坏')?.context).toMatchObject({ templateId: 1 })
    }
  })

  it('without Web Crypto the dialog says so', async () => {
    const { templates, crypto, open } = await build([rec()])
    vi.stubGlobal('crypto', undefined)
    open(templates.value[0])
    await crypto.confirmDecrypt(PW)
    expect(crypto.decryptModal.error).toBe('当前环境不支持安全解密（AES-GCM）')
  })

  it('a cancel while the unlock runs does not stop the copy', async () => {
    const { templates, crypto, open } = await build([rec()])
    open(templates.value[0])
    const running = crypto.confirmDecrypt(PW)
    crypto.cancelDecrypt()
    await running
    expect(clipboardWrites()).toEqual(['银行卡 6222 0000 2030/3/5'])
  })

  it('an unlock cancelled and finished later leaves the variable dialog of another template alone', async () => {
    const a = rec({ id: 1, title: 'A', content: sealText('zvn2:', 'Hi {{who}}', PW, SALT, IV) })
    const b = rec({ id: 2, title: 'B', content: 'Dear {{name}}', isEncrypted: false })
    const { templates, crypto, open } = await build([a, b])
    open(templates.value[0])
    const running = crypto.confirmDecrypt(PW)
    crypto.cancelDecrypt()
    // B clicked meanwhile: the copy flow opens its variable dialog.
    Object.assign(crypto.variableModal, { show: true, template: templates.value[1], variables: ['name'], values: { name: '' } })
    await running
    expect(crypto.variableModal).toMatchObject({ show: true, template: { id: 2, title: 'B' }, variables: ['name'] })
    await crypto.confirmVariableModal({ name: 'Ann' })
    expect(clipboardWrites()).toEqual(['Dear Ann'])
    expect(templates.value.map((r) => r.count)).toEqual([0, 1])
  })

  it('with variables: the dialog opens with empty fields; values are used, never remembered, and dropped on close', async () => {
    const content = sealText('zvn2:', '账号 {{user:guest}} 口令 {{pin}}', PW, SALT, IV)
    const { templates, crypto, open, history } = await build([rec({ content })])
    open(templates.value[0])
    await crypto.confirmDecrypt(PW)
    const vm = crypto.variableModal
    expect(vm).toMatchObject({ show: true, variables: ['user', 'pin'], template: { id: 1, content: '账号 {{user:guest}} 口令 {{pin}}' } })
    expect({ ...vm.values }).toEqual({ user: '', pin: '' })
    expect(clipboardWrites()).toEqual([])

    const values = { user: '', pin: '4321' }
    const first = crypto.confirmVariableModal(values)
    await crypto.confirmVariableModal(values) // a second confirmation while the first runs: nothing
    await first
    expect(clipboardWrites()).toEqual(['账号 guest 口令 4321'])
    expect(templates.value[0].count).toBe(1)
    expect(store.getItem('pn-var-history')).toBeNull()
    expect(history.clipboardHistory.value[0].content).toBe('🔒 已加密内容已隐藏')
    expect(vm.show).toBe(false)
    expect(JSON.stringify(vm)).not.toContain('口令')
    expect(storedText()).not.toContain('4321')
  })
})

describe('encrypting and decrypting the open template', () => {
  it('asks twice with masked prompts; a mismatch or a cancelled second prompt leaves the template plain', async () => {
    for (const answers of [['a', 'b'], ['a', null]]) {
      const { templates, crypto, promptCalls, toastState } = await build([rec({ content: 'plain', isEncrypted: false })], answers)
      await crypto.encryptCurrentTemplate()
      expect(promptCalls.map((c) => c[3])).toEqual([{ masked: true }, { masked: true }])
      expect(toastState).toMatchObject({ show: true, message: '两次密码不一致', type: 'error' })
      expect(templates.value[0].content).toBe('plain')
    }
  })

  it('saves the edit first, encrypts it, shows the placeholder and the tip; decrypting for good brings it back', async () => {
    const { templates, crypto, editContent, saveEdit, pasteTipState } = await build([rec({ content: 'old', isEncrypted: false, passwordHash: 'x' })], ['pw', 'pw', 'pw'])
    saveEdit.mockImplementation(() => (templates.value[0].content = 'typed just now'))
    const running = crypto.encryptCurrentTemplate()
    await vi.waitFor(() => expect(crypto.editCryptoBusy.value).toBe(true))
    await running
    expect(crypto.editCryptoBusy.value).toBe(false)
    const r = templates.value[0]
    expect(openSealed(r.content, 'pw')).toBe('typed just now')
    expect(r).toMatchObject({ isEncrypted: true, passwordHash: undefined, updatedAt: Date.now() })
    expect(JSON.parse(store.getItem('plenoras-v1')!)[0].content).toBe(r.content)
    expect(editContent.value).toBe('****** 内容已加密，点击模板需输入密码 ******')
    expect(pasteTipState.text).toBe('已加密')

    await crypto.decryptCurrentTemplate()
    expect(templates.value[0]).toMatchObject({ content: 'typed just now', isEncrypted: false })
    expect(editContent.value).toBe('typed just now')
    expect(pasteTipState.text).toBe('已解密')
    expect(storedText()).not.toContain('"pw"')
  }, 30_000)

  it.each([
    ['a wrong password', rec(), 'nope', '密码错误'],
    ['a malformed text', rec({ content: 'zvn2:!!' }), PW, '密文格式损坏，无法解密'],
  ])('decrypting with %s shows its notice and changes nothing', async (_n, record, password, notice) => {
    const { templates, crypto, toastState } = await build([record], [password])
    await crypto.decryptCurrentTemplate()
    expect(toastState).toMatchObject({ show: true, message: notice, type: 'error' })
    expect(templates.value[0]).toEqual(record)
  })

  it('a legacy template is decrypted for good at once, without an upgrade first', async () => {
    const { templates, crypto } = await build([rec({ content: legacyContent('旧文本', 'k'), passwordHash: djb2Hex('k') })], ['k'])
    const encrypt = vi.spyOn(globalThis.crypto.subtle, 'encrypt')
    await crypto.decryptCurrentTemplate()
    expect(templates.value[0]).toMatchObject({ content: '旧文本', isEncrypted: false, passwordHash: undefined })
    expect(encrypt).not.toHaveBeenCalled()
  })

  it('when another template was opened meanwhile, the record changes but the edit field stays', async () => {
    const other = rec({ id: 2, content: 'other', isEncrypted: false })
    const { templates, crypto, activeId, editContent } = await build([rec({ content: 'mine', isEncrypted: false }), other], ['pw', 'pw'])
    editContent.value = 'what the panel shows'
    const running = crypto.encryptCurrentTemplate()
    await vi.waitFor(() => expect(crypto.editCryptoBusy.value).toBe(true))
    activeId.value = 2
    await nextTick()
    await running
    expect(templates.value[0].isEncrypted).toBe(true)
    expect(templates.value[1].content).toBe('other')
    expect(editContent.value).toBe('what the panel shows')
  }, 30_000)
})

describe('the variable dialog of a plain template', () => {
  it('a failed clipboard write keeps it open and remembers nothing; a success remembers non-empty values only', async () => {
    const plain = rec({ content: 'Hi {{name}} {{team}}', isEncrypted: false })
    const { templates, crypto, pasteTipState, logs } = await build([plain])
    store.setItem('pn-var-history', JSON.stringify({ team: 'kept' }))
    Object.assign(crypto.variableModal, { show: true, template: templates.value[0], variables: ['name', 'team'], values: {} })
    host.failures.set('clipboard:write-text', 'no clipboard')
    vi.spyOn(navigator.clipboard, 'writeText').mockRejectedValue(new Error('denied'))
    await crypto.confirmVariableModal({ name: 'Ann', team: '' })
    expect(crypto.variableModal.show).toBe(true)
    expect(pasteTipState).toMatchObject({ text: '复制失败', variant: 'error' })
    expect(logs().find((e) => e.message === '变量填充后复制失败：剪贴板写入失败')?.context).toEqual({ templateId: 1 })
    expect(JSON.parse(store.getItem('pn-var-history')!)).toEqual({ team: 'kept' })

    host.failures.clear()
    await crypto.confirmVariableModal({ name: 'Ann', team: '' })
    expect(crypto.variableModal.show).toBe(false)
    expect(clipboardWrites().at(-1)).toBe('Hi Ann ')
    expect(JSON.parse(store.getItem('pn-var-history')!)).toEqual({ team: 'kept', name: 'Ann' })
    expect(templates.value[0].count).toBe(1)
  })
})
