import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { installFakeHost, type FakeHost } from './support/fakeHost'
import { testI18n } from './support/i18n'
import { logMessages } from './support/composable'
import { useTelemetry } from '../src/composables/useTelemetry'
import { useFeedback } from '../src/composables/useFeedback'
import { toastState } from '../src/composables/useToast'
import { logger } from '../src/core/log'
import ConsentModal from '../src/components/ConsentModal.vue'
import FeedbackModal from '../src/views/FeedbackModal.vue'

let host: FakeHost
const i18n = testI18n()
const t = i18n.global.t as unknown as (key: string) => string
let wrappers: VueWrapper[] = []

const sentArgs = (name: string) => host.sent.filter((m) => m.name === name).map((m) => m.args)

beforeEach(() => {
  localStorage.clear()
  host = installFakeHost()
  logger.clear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  wrappers.forEach((w) => w.unmount())
  wrappers = []
  window.onerror = null
  window.onunhandledrejection = null
  vi.useRealTimers()
  host.uninstall()
})

describe('consent', () => {
  it.each([
    // stored answer, stored switch -> dialog shown, host told
    [null, null, true, []],
    ['true', 'true', false, [{ enabled: true }]],
    ['true', '1', false, [{ enabled: false }]], // only the text "true" means on
    ['true', null, false, [{ enabled: false }]],
  ])('answered %s, switch %s: dialog %s, host told %o', async (answered, stored, dialog, told) => {
    if (answered !== null) localStorage.setItem('pn-consent-accepted', answered)
    if (stored !== null) localStorage.setItem('pn-telemetry-enabled', stored)
    const tm = useTelemetry(t)
    await tm.initConsent()
    expect(tm.showConsentModal.value).toBe(dialog)
    expect(sentArgs('set_telemetry_consent')).toEqual(told)
  })

  it('accept: stored, the host told first, then the event "consent_accepted" with no properties', async () => {
    const tm = useTelemetry(t)
    tm.showConsentModal.value = true
    await tm.handleConsentAccept()
    expect(host.sent.map((m) => [m.name, m.args])).toEqual([
      ['set_telemetry_consent', { enabled: true }],
      ['api_report_event', { event: 'consent_accepted', properties: {} }],
    ])
    expect([localStorage.getItem('pn-consent-accepted'), localStorage.getItem('pn-telemetry-enabled')]).toEqual(['true', 'true'])
    expect([tm.telemetryEnabled.value, tm.showConsentModal.value]).toEqual([true, false])
  })

  it('the dialog: a document opens and closes by its link; Escape inside the card declines', async () => {
    const tm = useTelemetry(t)
    await tm.initConsent()
    const props = { visible: tm.showConsentModal.value, onDecline: () => tm.handleConsentDecline() }
    wrappers.push(mount(ConsentModal, { props, global: { plugins: [i18n] }, attachTo: document.body }))
    const card = () => document.querySelector('[data-testid="consent-dialog"]') as HTMLElement
    const doc = () => document.querySelector('[data-testid="consent-doc"]')?.textContent ?? null
    ;(document.querySelector('[data-doc="privacy"]') as HTMLElement).click()
    await flushPromises()
    expect(doc()).toContain(t('consent.privacyText'))
    ;(document.querySelector('[data-doc="eula"]') as HTMLElement).click() // replaces it
    await flushPromises()
    expect(doc()).toContain(t('consent.eulaText'))
    ;(document.querySelector('[data-doc="eula"]') as HTMLElement).click() // closes it
    await flushPromises()
    expect(doc()).toBeNull()
    card().dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect([localStorage.getItem('pn-consent-accepted'), localStorage.getItem('pn-telemetry-enabled')]).toEqual(['true', 'false'])
    expect(sentArgs('set_telemetry_consent')).toEqual([{ enabled: false }])
    // The next start does not ask again.
    const next = useTelemetry(t)
    await next.initConsent()
    expect(next.showConsentModal.value).toBe(false)
  })
})

describe('the settings switch', () => {
  it.each([
    // from, host fails -> switch after, stored, notice
    [false, false, true, 'true', 'settings.telemetryOn'],
    [false, true, true, 'true', 'settings.telemetryOn'], // on stays on: the host then sends nothing
    [true, false, false, 'false', 'settings.telemetryOff'],
    [true, true, true, 'true', 'settings.telemetryOffFailed'], // off not applied: back on, and said
  ])('from %s, host failing %s -> %s', async (from, fails, after, stored, notice) => {
    localStorage.setItem('pn-telemetry-enabled', String(from))
    if (fails) host.failures.set('set_telemetry_consent', 'refused')
    const tm = useTelemetry(t)
    await tm.toggleTelemetry()
    expect([tm.telemetryEnabled.value, localStorage.getItem('pn-telemetry-enabled'), toastState.message]).toEqual([after, stored, t(notice)])
    expect(logMessages(logger, 'warn')).toEqual(fails ? ['遥测操作失败'] : [])
    expect(localStorage.getItem('pn-consent-accepted')).toBeNull()
  })
})

describe('events and error reports', () => {
  it('with telemetry off: no event and no report; an uncaught error is still logged', async () => {
    const tm = useTelemetry(t)
    tm.setupErrorTracking()
    tm.trackEvent('app_ready', { templateCount: 3 })
    expect(window.onerror!('boom', 'x.js', 1, 1, new Error('boom'))).toBe(false)
    await flushPromises()
    expect(host.sent).toEqual([])
    expect(logMessages(logger, 'error')).toEqual(['全局错误'])
  })

  it('ten errors in a burst give one report; the next after it settles is reported again', async () => {
    localStorage.setItem('pn-telemetry-enabled', 'true')
    let settle!: () => void
    host.answers.set('api_report_error', () => new Promise<null>((ok) => (settle = () => ok(null))))
    const tm = useTelemetry(t)
    tm.setupErrorTracking()
    const error = new TypeError('x is undefined')
    for (let i = 0; i < 10; i++) window.onerror!('x is undefined', 'a.js', 1, 2, error)
    await flushPromises()
    expect(sentArgs('api_report_error')).toEqual([
      { message: 'x is undefined', stack: error.stack, errorType: 'TypeError', page: location.pathname },
    ])
    settle()
    await flushPromises()
    window.onunhandledrejection!({ reason: 'plain text' } as PromiseRejectionEvent)
    await flushPromises()
    expect(sentArgs('api_report_error')[1]).toEqual({ message: 'plain text', stack: '', errorType: 'UnhandledRejection', page: location.pathname })
    tm.cleanupErrorTracking()
    expect([window.onerror, window.onunhandledrejection]).toEqual([null, null])
  })
})

describe('feedback', () => {
  function dialog(visible = true) {
    const w = mount(FeedbackModal, { props: { visible, submitting: false }, global: { plugins: [i18n] }, attachTo: document.body })
    wrappers.push(w)
    const content = () => document.querySelector('[data-field="feedback-content"]') as HTMLTextAreaElement
    const contact = () => document.querySelector('[data-field="feedback-contact"]') as HTMLInputElement
    const submit = () => document.querySelector('[data-action="feedback-submit"]') as HTMLButtonElement
    return { w, content, contact, submit }
  }
  async function type(field: HTMLInputElement | HTMLTextAreaElement, text: string) {
    field.value = text
    field.dispatchEvent(new Event('input'))
    await flushPromises()
  }

  it('submit is off for blanks; the text goes as typed, an empty contact as the empty text; reopened, both fields are empty', async () => {
    const { w, content, contact, submit } = dialog()
    await type(content(), '   ')
    expect(submit().disabled).toBe(true)
    await type(content(), '  slow start ')
    submit().click()
    expect(w.emitted('submit')).toEqual([[{ content: '  slow start ', contact: '' }]])
    await type(contact(), 'me@example.com')
    await w.setProps({ visible: false })
    await w.setProps({ visible: true })
    expect([content().value, contact().value]).toEqual(['', ''])
  })

  it('a success closes the dialog with thanks; a failure says so (and why, when telemetry is off), logs and keeps it open', async () => {
    const fb = useFeedback(t)
    fb.feedbackModal.show = true
    await fb.submitFeedback({ content: 'hi', contact: '' })
    expect(sentArgs('api_report_feedback')).toEqual([{ content: 'hi', contact: '' }])
    expect([fb.feedbackModal.show, fb.feedbackModal.submitting, toastState.message]).toEqual([false, false, t('feedback.submitted')])

    fb.feedbackModal.show = true
    host.failures.set('api_report_feedback', '请求失败: unreachable')
    await fb.submitFeedback({ content: 'again', contact: 'x' })
    expect([fb.feedbackModal.show, fb.feedbackModal.submitting, toastState.message]).toEqual([true, false, t('feedback.submitFailed')])
    expect(logMessages(logger, 'warn')).toEqual(['提交反馈失败'])

    // Not sent because telemetry is off: the user is told why, not to try again later.
    host.failures.set('api_report_feedback', '遥测功能未启用')
    await fb.submitFeedback({ content: 'again', contact: 'x' })
    expect([fb.feedbackModal.show, toastState.message]).toEqual([true, t('feedback.needsTelemetry')])
  })
})
