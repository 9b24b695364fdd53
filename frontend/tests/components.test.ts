import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { testI18n } from './support/i18n'
import { FakeStorage } from './support/fakeStorage'

const host = vi.hoisted(() => ({
  invoke: vi.fn(),
  writeText: vi.fn(),
  isHostAvailable: () => false,
  hostCapabilities: async () => ({ os: 'linux', windowOpacity: true, edgeHide: true }),
  // Every window operation answers nothing; listeners hand back a no-op unlisten.
  getCurrentWindow: () =>
    new Proxy({}, { get: (_, name) => async () => (String(name).startsWith('on') ? () => {} : null) }),
}))
vi.mock('../src/host', () => host)

import DialogModal from '../src/components/DialogModal.vue'
import Toast from '../src/components/Toast.vue'
import PasteTip from '../src/components/PasteTip.vue'
import ErrorBoundary from '../src/components/ErrorBoundary.vue'
import App from '../src/App.vue'
import { showToast } from '../src/composables/useToast'
import { showPasteTip } from '../src/composables/usePasteTip'
import { logger } from '../src/core/log'

const HOSTILE = '<img src=x onerror="window.__pwned=1">'
let wrappers: VueWrapper[] = []
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyWrapper = VueWrapper<any>
function mountWith(component: unknown, options: Record<string, unknown> = {}, i18n = testI18n()): AnyWrapper {
  const w = mount(component as never, { attachTo: document.body, global: { plugins: [i18n] }, ...options }) as AnyWrapper
  wrappers.push(w)
  return w
}
const overlay = () => document.querySelector<HTMLElement>('[data-testid="dialog-overlay"]')
const key = (type: string, k: string, target: EventTarget = window) =>
  target.dispatchEvent(new KeyboardEvent(type, { key: k, bubbles: true }))

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  wrappers.forEach((w) => w.unmount())
  wrappers = []
  document.body.innerHTML = ''
})

describe('DialogModal', () => {
  it('opens a prompt with its initial value focused and selected; Enter released submits the text', async () => {
    const w = mountWith(DialogModal, { props: { visible: false, mode: 'prompt', title: 'T', message: 'M', initialValue: '旧名' } })
    await w.setProps({ visible: true })
    await nextTick()
    const input = document.querySelector('input')!
    expect(input.value).toBe('旧名')
    expect(document.activeElement).toBe(input)
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 2])
    expect(input.type).toBe('text')
    document.querySelector<HTMLButtonElement>('.dialog-btn--confirm')!.click()
    expect(w.emitted('submit')).toEqual([['旧名']]) // untouched field: the initial value
    input.value = '新名 '
    input.dispatchEvent(new Event('input'))
    key('keydown', 'Enter', input)
    key('keyup', 'Enter', input)
    expect(w.emitted('submit')![1]).toEqual(['新名 '])
    expect(w.emitted('confirm')).toBeUndefined()
  })

  it('masks the field of a password prompt', async () => {
    mountWith(DialogModal, { props: { visible: true, mode: 'prompt', masked: true } })
    await nextTick()
    expect(document.querySelector('input')!.type).toBe('password')
  })

  it('cancels on Escape, on the cancel button and on the overlay, but not on a click inside the box', async () => {
    const onCancel = vi.fn()
    const onConfirm = vi.fn()
    const w = mountWith(DialogModal, { props: { visible: true, title: 'T', message: 'M', onCancel, onConfirm } })
    await nextTick()
    const box = document.querySelector<HTMLElement>('.dialog-box')!
    box.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    box.click()
    expect(onCancel).not.toHaveBeenCalled()
    key('keydown', 'Escape')
    document.querySelector<HTMLButtonElement>('.dialog-btn--cancel')!.click()
    overlay()!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    overlay()!.click()
    expect(onCancel).toHaveBeenCalledTimes(3)
    document.querySelector<HTMLButtonElement>('.dialog-btn--confirm')!.click()
    expect(onConfirm).toHaveBeenCalledOnce()

    await w.setProps({ visible: false }) // hidden: the key listener is gone
    key('keydown', 'Escape')
    await w.setProps({ visible: true })
    w.unmount() // removed while shown: gone too
    wrappers = []
    key('keydown', 'Escape')
    expect(onCancel).toHaveBeenCalledTimes(3)
  })

  it('lets Escape answer only the dialog on top (a prompt above a confirmation)', async () => {
    const confirmCancel = vi.fn()
    const promptCancel = vi.fn()
    mountWith(DialogModal, { props: { visible: true, mode: 'confirm', onCancel: confirmCancel } })
    const prompt = mountWith(DialogModal, { props: { visible: true, mode: 'prompt', onCancel: promptCancel } })
    await nextTick()
    key('keydown', 'Escape')
    expect([promptCancel.mock.calls.length, confirmCancel.mock.calls.length]).toEqual([1, 0])
    await prompt.setProps({ visible: false })
    key('keydown', 'Escape')
    expect([promptCancel.mock.calls.length, confirmCancel.mock.calls.length]).toEqual([1, 1])
  })

  it('shows every text as text, labels the dialog by its title, and follows the language', async () => {
    const i18n = testI18n('zh-CN')
    mountWith(DialogModal, { props: { visible: true, title: HOSTILE, message: `line1\n${HOSTILE}` } }, i18n)
    await nextTick()
    const box = document.querySelector('[role="dialog"]')!
    expect(box.querySelector('img')).toBeNull()
    expect(box.querySelector('h3')!.textContent).toBe(HOSTILE)
    expect(box.querySelector('p')!.textContent).toBe(`line1\n${HOSTILE}`)
    expect(box.getAttribute('aria-modal')).toBe('true')
    expect(document.getElementById(box.getAttribute('aria-labelledby')!)!.textContent).toBe(HOSTILE)
    const captions = () => [...box.querySelectorAll('button')].map((b) => b.textContent!.trim())
    expect(captions()).toEqual(['取消', '确认'])
    i18n.global.locale.value = 'en-US'
    await nextTick()
    expect(captions()).toEqual(['Cancel', 'Confirm'])
  })
})

describe('Toast and PasteTip', () => {
  it('render the message as text with the role and look of their type', async () => {
    mountWith(defineComponent({ render: () => [h(Toast), h(PasteTip)] }))
    showToast(HOSTILE, 'error')
    showPasteTip(HOSTILE, 2_500, 'error')
    await nextTick()
    for (const id of ['toast', 'paste-tip']) {
      const el = document.querySelector(`[data-testid="${id}"]`)!
      expect(el.getAttribute('role')).toBe('status')
      expect(el.getAttribute('aria-live')).toBe('polite')
      expect(el.textContent).toContain(HOSTILE)
      expect(el.querySelector('img')).toBeNull()
    }
    expect(document.querySelector('.toast--error')).not.toBeNull()
    expect(document.querySelector('.paste-tip--error')).not.toBeNull()
    const close = document.querySelector<HTMLButtonElement>('.paste-tip__close')!
    expect(close.getAttribute('aria-label')).toBe('关闭')
    close.click()
    await nextTick()
    expect(document.querySelector('[data-testid="paste-tip"]')).toBeNull()
  })
})

describe('ErrorBoundary', () => {
  const mounts = ref(0)
  const shouldThrow = ref(true)
  const message = ref('模板数据损坏')
  const Thrower = defineComponent({
    name: 'TemplateList',
    setup() {
      mounts.value++
      return () => {
        if (shouldThrow.value) throw new Error(message.value)
        return h('p', { class: 'child' }, 'ok')
      }
    },
  })

  beforeEach(() => {
    mounts.value = 0
    shouldThrow.value = true
    message.value = '模板数据损坏'
    host.invoke.mockReset()
  })

  function mountBoundary() {
    const outer = vi.fn()
    const w = mountWith(ErrorBoundary, {
      slots: { default: () => h(Thrower) },
      global: { plugins: [testI18n()], config: { errorHandler: outer } },
    })
    return { w, outer }
  }

  it('shows the recovery screen, logs the error, announces it and stops it there', async () => {
    const logged = vi.spyOn(logger, 'error').mockImplementation(() => {})
    const events: [string, unknown][] = []
    const listen = (name: string) => (e: Event) => events.push([name, (e as CustomEvent).detail])
    const a = listen('pn:error')
    const b = listen('app-error')
    window.addEventListener('pn:error', a)
    window.addEventListener('app-error', b)
    const { w, outer } = mountBoundary()
    await nextTick()
    window.removeEventListener('pn:error', a)
    window.removeEventListener('app-error', b)

    const screen = w.get('[role="alert"]')
    expect(screen.get('h2').text()).toBe('页面出现异常')
    expect(screen.text()).toContain('页面遇到一个错误，可尝试重试或重启应用。')
    expect(screen.get('details summary').text()).toBe('错误详情')
    expect(screen.get('pre').text()).toBe('模板数据损坏')
    expect(screen.findAll('button').map((b) => b.text())).toEqual(['重试', '重启应用'])
    expect(outer).not.toHaveBeenCalled()
    expect(logged).toHaveBeenCalledWith('[ErrorBoundary] TemplateList: 模板数据损坏', {
      info: expect.any(String),
      stack: expect.stringContaining('模板数据损坏'),
      component: 'TemplateList',
    })
    expect(events.map(([n]) => n)).toEqual(['pn:error', 'app-error'])
    expect(events[0][1]).toMatchObject({ message: '模板数据损坏', component: 'TemplateList' })
  })

  it('leaves out the details for an empty message', async () => {
    vi.spyOn(logger, 'error').mockImplementation(() => {})
    message.value = ''
    const { w } = mountBoundary()
    await nextTick()
    expect(w.find('[role="alert"]').exists()).toBe(true)
    expect(w.find('details').exists()).toBe(false)
  })

  it('retry creates the application anew', async () => {
    vi.spyOn(logger, 'error').mockImplementation(() => {})
    const { w } = mountBoundary()
    await nextTick()
    shouldThrow.value = false
    await w.get('[data-action="retry"]').trigger('click')
    await nextTick()
    expect(w.find('[role="alert"]').exists()).toBe(false)
    expect(w.get('.child').text()).toBe('ok')
    expect(mounts.value).toBe(2)
  })

  it('restart asks the host to restart, and reloads the page when it cannot', async () => {
    vi.spyOn(logger, 'error').mockImplementation(() => {})
    const reload = vi.fn()
    const realLocation = window.location
    Object.defineProperty(window, 'location', { configurable: true, value: { ...realLocation, reload } })
    try {
      const { w } = mountBoundary()
      await nextTick()
      host.invoke.mockResolvedValueOnce(null)
      await w.get('[data-action="restart"]').trigger('click')
      await flushPromises()
      expect(host.invoke).toHaveBeenCalledWith('restart_app')
      expect(reload).not.toHaveBeenCalled()
      host.invoke.mockRejectedValueOnce('重启失败')
      await w.get('[data-action="restart"]').trigger('click')
      await flushPromises()
      expect(reload).toHaveBeenCalledOnce()
    } finally {
      Object.defineProperty(window, 'location', { configurable: true, value: realLocation })
    }
  })
})

describe('application tear-down', () => {
  it('writes the pending log at once and keeps the unload hooks', async () => {
    const store = new FakeStorage()
    vi.stubGlobal('localStorage', store)
    vi.useFakeTimers()
    vi.spyOn(console, 'info').mockImplementation(() => {})
    try {
      const w = mountWith(App)
      logger.error('[ErrorBoundary] App: boom')
      w.unmount()
      wrappers = []
      expect(JSON.parse(store.getItem('pn-logs')!).at(-1).message).toBe('[ErrorBoundary] App: boom')
      logger.info('after tear-down')
      window.dispatchEvent(new Event('pagehide'))
      expect(JSON.parse(store.getItem('pn-logs')!).at(-1).message).toBe('after tear-down')
    } finally {
      vi.useRealTimers()
      vi.unstubAllGlobals()
    }
  })
})

describe('log download', () => {
  it('names the file by language and UTC date, offers the log text and confirms', async () => {
    const { i18n, setLocale } = await import('../src/i18n')
    const { downloadLogs, logsFileName } = await import('../src/composables/useLogExport')
    const { toastState } = await import('../src/composables/useToast')
    const t = i18n.global.t as (k: string, p?: Record<string, unknown>) => string
    const lateEvening = new Date(Date.UTC(2025, 2, 1, 23, 30))
    setLocale('zh-CN')
    expect(logsFileName(t, lateEvening)).toBe('Zorvane Plenora_日志_2025-03-01.txt')
    setLocale('en-US')
    expect(logsFileName(t, lateEvening)).toBe('Zorvane Plenora_logs_2025-03-01.txt')

    const blobs: Blob[] = []
    vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => (blobs.push(b as Blob), 'blob:x'))
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {})
    vi.spyOn(logger, 'exportLogs').mockReturnValue('[2025-03-01T00:00:00.000Z] [INFO] a')
    await downloadLogs(t)
    expect(blobs[0].type).toBe('text/plain;charset=utf-8')
    expect(await blobs[0].text()).toBe('[2025-03-01T00:00:00.000Z] [INFO] a')
    expect(toastState).toMatchObject({ show: true, message: 'Logs exported', type: 'success' })
    setLocale('zh-CN')
  })
})
