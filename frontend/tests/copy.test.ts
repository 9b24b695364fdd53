import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { computed, ref } from 'vue'
import { installFakeHost, type FakeHost } from './support/fakeHost'
import { FakeStorage } from './support/fakeStorage'
import { sealText } from './support/cipherVectors'
import type { TemplateRecord } from '../src/core/records'

let host: FakeHost
let steps: string[]

/** Storage that notes each write of the library and the history among the steps. */
class StepStorage extends FakeStorage {
  setItem(key: string, value: string): void {
    super.setItem(key, value)
    if (key === 'plenoras-v1' || key === 'pn-clipboard-history') steps.push(`store:${key}`)
  }
}

async function settle() {
  for (let i = 0; i < 30; i++) await Promise.resolve()
}

const record = (over: Partial<TemplateRecord> = {}): TemplateRecord => ({
  id: 1,
  title: '问候',
  content: '您好',
  category: '',
  count: 4,
  createdAt: 1_000,
  updatedAt: 2_000,
  ...over,
})

/** The copy flow wired as the shell wires it, from the real modules, over a fake host. */
async function build(
  opts: { autoPaste?: boolean; autoHide?: boolean; library?: TemplateRecord[]; triggerPaste?: () => Promise<void> } = {},
) {
  vi.resetModules()
  const { useTemplateStore } = await import('../src/composables/useTemplateStore')
  const { useCopyHistory } = await import('../src/composables/useCopyHistory')
  const { useWindowControl } = await import('../src/composables/useWindowControl')
  const { showPasteTip, pasteTipState } = await import('../src/composables/usePasteTip')
  const { dialogConfirm, dialogPrompt } = await import('../src/composables/useDialogQueue')
  const { useTemplateCrypto } = await import('../src/composables/useTemplateCrypto')
  const { useTemplateActions } = await import('../src/composables/useTemplateActions')
  const { writeToClipboard } = await import('../src/core/util')
  const { logger } = await import('../src/core/log')
  const { i18n } = await import('../src/i18n')
  const { createPostCopyActions } = await import('../src/core/copy')
  const t = (k: string, n?: Record<string, unknown>) => (n ? i18n.global.t(k as never, n as never) : i18n.global.t(k as never)) as string

  const templates = ref<TemplateRecord[]>(opts.library ?? [record()])
  const store = useTemplateStore(templates)
  const history = useCopyHistory(writeToClipboard, showPasteTip, dialogConfirm)
  const wc = useWindowControl()
  wc.autoPaste.value = opts.autoPaste ?? true
  wc.autoHideOnCopy.value = opts.autoHide ?? true
  const tip: typeof showPasteTip = (...args) => {
    steps.push('tip')
    showPasteTip(...args)
  }
  const post = createPostCopyActions({
    templates,
    saveToStorageImmediate: store.saveToStorageImmediate,
    addToHistory: history.addToHistory,
    historySafeContent: history.historySafeContent,
    showPasteTip: tip,
    t,
    autoPaste: wc.autoPaste,
    autoHideOnCopy: wc.autoHideOnCopy,
    triggerPaste: opts.triggerPaste ?? wc.triggerPaste,
    hideWindow: wc.hideWindow,
  })
  const crypto = useTemplateCrypto({
    templates,
    activeTemplate: computed(() => null),
    editContent: ref(''),
    saveToStorageImmediate: store.saveToStorageImmediate,
    writeToClipboard,
    postCopyActions: post.postCopyActions,
    saveEdit: () => {},
    dialogConfirm,
    dialogPrompt,
    showPasteTip: tip,
    t,
  })
  const { decryptModal, variableModal } = crypto
  Object.assign(decryptModal, { password: 'x', error: 'old' })
  const actions = useTemplateActions({
    templates,
    activeId: ref(null),
    activeCategory: ref('全部'),
    categoryOpen: ref(false),
    editPanelOpen: ref(false),
    editTitle: ref(''),
    editContent: ref(''),
    editCategory: ref(''),
    decryptModal,
    variableModal,
    writeToClipboard,
    postCopyActions: post.postCopyActions,
    onCopyStart: crypto.noteCopyStart,
    showPasteTip: tip,
    autoPaste: wc.autoPaste,
    autoHideOnCopy: wc.autoHideOnCopy,
    saveToStorage: store.saveToStorage,
    saveToStorageImmediate: store.saveToStorageImmediate,
    flushPendingSave: store.flushPendingSave,
    resolveCategory: (name: string) => (name === '全部' ? '' : name),
    dialogConfirm,
    t,
  })
  await settle() // the capability question of window control
  host.sent.length = 0
  steps.length = 0
  const logs = (level: string) => logger.getLogs().filter((e) => e.level === level)
  return { templates, history, wc, post, crypto, copy: actions.copyTemplate, decryptModal, variableModal, pasteTipState, logs }
}

const clipboardWrites = () => host.sent.filter((m) => m.name === 'clipboard:write-text').map((m) => m.args.text)

beforeEach(() => {
  steps = []
  vi.stubGlobal('localStorage', new StepStorage())
  host = installFakeHost()
  host.onMessage = (name) => steps.push(name)
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
  vi.setSystemTime(50_000)
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  host.uninstall()
})

describe('copyTemplate of a plain template', () => {
  it('with paste after copy: write, count, save, history, tip, then hide, 300 ms, Ctrl+V; hide-after-copy ignored', async () => {
    const { templates, history, copy, pasteTipState } = await build({ autoPaste: true, autoHide: true })
    const done = copy(templates.value[0])
    await vi.advanceTimersByTimeAsync(300)
    await done
    expect(steps).toEqual([
      'clipboard:write-text',
      'store:plenoras-v1',
      'store:pn-clipboard-history',
      'tip',
      'window:hide',
      'send_ctrl_v',
    ])
    expect(host.sent.find((m) => m.name === 'send_ctrl_v')!.at - host.sent.find((m) => m.name === 'window:hide')!.at).toBe(300)
    expect(clipboardWrites()).toEqual(['您好'])
    expect(templates.value[0]).toMatchObject({ count: 5, updatedAt: 2_000 })
    expect(JSON.parse(localStorage.getItem('plenoras-v1')!)[0].count).toBe(5)
    expect(history.clipboardHistory.value[0]).toEqual({ id: 1, content: '您好', title: '问候', time: 50_000 })
    expect(pasteTipState).toMatchObject({ show: true, text: '已复制「问候」', variant: 'success' })
    await vi.advanceTimersByTimeAsync(1_000) // no 600 ms hide on top of the paste
    expect(host.names().filter((n) => n === 'window:hide')).toHaveLength(1)
  })

  it('without paste, with hide: the window hides 600 ms after the last copy', async () => {
    const { templates, copy } = await build({ autoPaste: false, autoHide: true })
    await copy(templates.value[0])
    await vi.advanceTimersByTimeAsync(400)
    await copy(templates.value[0]) // a second copy starts the wait again
    await vi.advanceTimersByTimeAsync(599)
    expect(host.names()).not.toContain('window:hide')
    await vi.advanceTimersByTimeAsync(1)
    expect(host.names().filter((n) => n === 'window:hide')).toHaveLength(1)
    expect(host.names()).not.toContain('send_ctrl_v')
    expect(templates.value[0].count).toBe(6)
  })

  it('without paste and without hide the window stays; a cancelled hide timer never fires', async () => {
    const { templates, copy, post, wc } = await build({ autoPaste: false, autoHide: false })
    await copy(templates.value[0])
    wc.autoHideOnCopy.value = true
    await copy(templates.value[0])
    post.cancelHideTimer() // the shell's tear-down
    await vi.advanceTimersByTimeAsync(5_000)
    expect(host.names().filter((n) => n.startsWith('window:'))).toEqual([])
  })

  it('a failed clipboard write counts nothing, records nothing, shows the error tip and logs the id', async () => {
    host.failures.set('clipboard:write-text', 'no clipboard')
    vi.spyOn(navigator.clipboard, 'writeText').mockRejectedValue(new Error('denied'))
    const { templates, history, copy, pasteTipState, logs } = await build()
    await copy(templates.value[0])
    await vi.advanceTimersByTimeAsync(1_000)
    expect(templates.value[0].count).toBe(4)
    expect(history.clipboardHistory.value).toEqual([])
    expect(localStorage.getItem('plenoras-v1')).toBeNull()
    expect(host.names().filter((n) => n.startsWith('window:') || n === 'send_ctrl_v')).toEqual([])
    expect(pasteTipState).toMatchObject({ show: true, text: '复制失败', variant: 'error' })
    expect(logs('error').map((e) => [e.message, e.context])).toContainEqual(['复制模板失败：剪贴板写入失败', { templateId: 1 }])
  })

  it('a failure after the write (the paste step throwing) shows the error tip and is logged', async () => {
    const { templates, copy, pasteTipState, logs } = await build({
      autoPaste: true,
      triggerPaste: () => Promise.reject(new Error('boom')),
    })
    await copy(templates.value[0])
    expect(clipboardWrites()).toEqual(['您好'])
    expect(pasteTipState).toMatchObject({ show: true, text: '复制失败', variant: 'error' })
    expect(logs('error').map((e) => [e.message, e.context])).toContainEqual(['复制模板失败', { error: 'boom' }])
  })
})

describe('templates that need more than a clipboard write', () => {
  it('an encrypted template opens the unlock dialog (password and error emptied) and copies nothing', async () => {
    const secret = record({ id: 2, content: 'zvn3:c2FsdA==:aXY=:Y3Q=', isEncrypted: true })
    const { copy, decryptModal, templates } = await build({ library: [secret] })
    await copy(templates.value[0])
    expect(decryptModal).toEqual({ show: true, template: templates.value[0], password: '', error: '' })
    expect(clipboardWrites()).toEqual([])
    expect(templates.value[0].count).toBe(4)
  })

  it('after an unlock the history keeps the placeholder, never the plain text, and the library record is counted', async () => {
    const secret = record({ id: 2, content: 'zvn3:...', isEncrypted: true })
    const { post, history, templates } = await build({ library: [secret], autoPaste: false, autoHide: false })
    // The unlock flow hands a copy of the record whose content is the plain text.
    await post.postCopyActions({ ...secret, content: '密码是 hunter2' }, '密码是 hunter2')
    expect(history.clipboardHistory.value[0].content).toBe('🔒 已加密内容已隐藏')
    expect(localStorage.getItem('pn-clipboard-history')).not.toContain('hunter2')
    expect(localStorage.getItem('plenoras-v1')).not.toContain('hunter2')
    expect(templates.value[0].count).toBe(5)
  })

  it('an unlock cancelled while it runs copies nothing when another template was copied meanwhile', async () => {
    const a = record({ id: 1, title: 'A', content: sealText('zvn2:', 'secret of A', 'pw', Buffer.alloc(16, 7), Buffer.alloc(12, 9)), isEncrypted: true })
    const b = record({ id: 2, title: 'B', content: 'plain B', count: 0 })
    const { copy, crypto, decryptModal, templates, history, logs } = await build({ library: [a, b], autoPaste: true, autoHide: false })
    await copy(templates.value[0])
    const running = crypto.confirmDecrypt('pw')
    crypto.cancelDecrypt()
    const copyingB = copy(templates.value[1])
    await vi.advanceTimersByTimeAsync(300) // B's paste after copy
    await copyingB
    expect(clipboardWrites()).toEqual(['plain B'])
    const pastes = host.sent.length
    // A's unlock ends (a late copy would wait for its paste delay: the clock moves on while waiting).
    await vi.waitFor(async () => {
      await vi.advanceTimersByTimeAsync(300)
      expect(crypto.decryptBusy.value).toBe(false)
    }, { timeout: 10_000 })
    await running
    expect(clipboardWrites()).toEqual(['plain B'])
    expect(host.sent).toHaveLength(pastes) // no paste, nothing else sent for A
    expect(templates.value.map((r) => r.count)).toEqual([4, 1])
    expect(history.clipboardHistory.value.map((h) => h.content)).toEqual(['plain B'])
    expect(decryptModal.show).toBe(false)
    expect(logs('info').map((e) => e.context)).toContainEqual({ templateId: 1 })
  })

  it('an unlock cancelled while it runs leaves a dialog opened again for the same template to its own confirmation', async () => {
    const a = record({ id: 1, title: 'A', content: sealText('zvn2:', 'secret of A', 'pw', Buffer.alloc(16, 7), Buffer.alloc(12, 9)), isEncrypted: true })
    const { copy, crypto, decryptModal, templates } = await build({ library: [a], autoPaste: false, autoHide: false })
    await copy(templates.value[0])
    const running = crypto.confirmDecrypt('pw')
    crypto.cancelDecrypt()
    await copy(templates.value[0])
    await running
    expect(clipboardWrites()).toEqual([])
    expect(decryptModal).toMatchObject({ show: true, template: { id: 1 } })
    await crypto.confirmDecrypt('pw')
    expect(clipboardWrites()).toEqual(['secret of A'])
    expect(templates.value[0].count).toBe(5)
  })

  it('user variables open the dialog with remembered, then written default, then empty values; nothing is copied', async () => {
    localStorage.setItem('pn-var-history', JSON.stringify({ name: '张三', dept: '', x: 7 }))
    const t = record({ content: '{{date}} {{name}} {{city:北京}} {{dept:销售}} {{x}} {{ name }}' })
    const { copy, history, variableModal } = await build({ library: [t] })
    await copy(t)
    expect({ ...variableModal, values: { ...variableModal.values } }).toEqual({
      show: true,
      template: t,
      variables: ['name', 'city', 'dept', 'x'],
      values: { name: '张三', city: '北京', dept: '销售', x: '' },
    })
    expect(clipboardWrites()).toEqual([])
    expect(history.clipboardHistory.value).toEqual([])
    expect(t.count).toBe(4)
  })

  it('only built-in variables: no dialog, the filled-in text is copied and kept in the history', async () => {
    vi.setSystemTime(new Date(2030, 2, 5, 9, 5))
    const t = record({ content: '日期 {{date}} {{ 当前时间 }}' })
    const { copy, history, variableModal } = await build({ library: [t], autoPaste: false, autoHide: false })
    await copy(t)
    expect(variableModal.show).toBe(false)
    expect(clipboardWrites()).toEqual(['日期 2030/3/5 09:05'])
    expect(history.clipboardHistory.value[0].content).toBe('日期 2030/3/5 09:05')
  })
})
