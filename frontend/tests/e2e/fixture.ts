// Test entry for the browser tier: the real error boundary, the shell's overlays (notices, dialogs) and
// the catalogue around a child that can be made to fail, driven from the test through window.__fixture.
import { createApp, defineComponent, h, onUnmounted, ref } from 'vue'
import AppOverlays from '../../src/components/AppOverlays.vue'
import ErrorBoundary from '../../src/components/ErrorBoundary.vue'
import ShortcutsModal from '../../src/views/ShortcutsModal.vue'
import { i18n, loadOtherLocales, setLocale, type Locale } from '../../src/i18n'
import { showToast, type ToastType } from '../../src/composables/useToast'
import { showPasteTip } from '../../src/composables/usePasteTip'
import { dialogConfirm, dialogPrompt } from '../../src/composables/useDialogQueue'
import { logger } from '../../src/core/log'

const crash = ref(false)
const mounts = ref(0)
const shortcuts = ref<{ visible: boolean; hotkey: string }>({ visible: false, hotkey: '' })

const Content = defineComponent({
  name: 'FixtureContent',
  setup() {
    mounts.value++
    return () => {
      if (crash.value) throw new Error('fixture child failed <b>not bold</b>')
      return h('main', { id: 'content' }, [h('h1', i18n.global.t('app.fullName')), h('p', { id: 'mounts' }, String(mounts.value))])
    }
  },
})

const answers: unknown[] = []
const t = (key: string, params?: Record<string, unknown>) => i18n.global.t(key, params ?? {})

const fixture = {
  answers,
  t,
  setLocale: (l: Locale) => setLocale(l),
  toast: (key: string, type?: ToastType, duration?: number) => showToast(t(key), type, duration),
  pasteTip: (text: string, variant?: 'success' | 'error') => showPasteTip(text, 2_500, variant),
  confirm: (titleKey: string, messageKey: string) =>
    void dialogConfirm(t(titleKey), t(messageKey)).then((a) => answers.push(a)),
  prompt: (titleKey: string, messageKey: string, initial?: string, masked?: boolean) =>
    void dialogPrompt(t(titleKey), t(messageKey), initial, { masked }).then((a) => answers.push(a)),
  crash: (on: boolean) => {
    crash.value = on
  },
  log: (message: string) => logger.info(message),
  shortcuts: (hotkey: string) => {
    shortcuts.value = { visible: true, hotkey }
  },
}
;(window as unknown as { __fixture: typeof fixture }).__fixture = fixture

// The frame writes the pending log when it unmounts, as the shell does.
const Frame = defineComponent({
  name: 'FixtureFrame',
  setup() {
    onUnmounted(() => logger.flush())
    return () =>
      h('div', { id: 'root-app' }, [
        h(Content),
        h(AppOverlays),
        h(ShortcutsModal, {
          visible: shortcuts.value.visible,
          hotkey: shortcuts.value.hotkey,
          onClose: () => (shortcuts.value = { ...shortcuts.value, visible: false }),
        }),
      ])
  },
})

// Both languages are there before the tests switch between them.
void loadOtherLocales().then(() =>
  createApp({ render: () => h(ErrorBoundary, null, { default: () => h(Frame) }) })
    .use(i18n)
    .mount('#app'),
)
