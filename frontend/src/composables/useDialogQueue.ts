// Two queues of modal questions, confirmations and prompts. Each shows one request at a time; the
// promise of a request is resolved by the answer given while its own texts were shown.
import { computed, readonly, ref, type Ref } from 'vue'

/** Gap between one dialog closing and the next opening, so the user sees the change. */
export const DIALOG_GAP_MS = 200

export interface PromptOptions {
  /** Hide the typed text (password prompts). */
  masked?: boolean
}

interface Request<Shown, Answer> {
  shown: Shown
  resolve: (answer: Answer) => void
}

function createQueue<Shown, Answer>(empty: Shown) {
  const list: Request<Shown, Answer>[] = []
  const visible = ref(false)
  const shown = ref(empty) as Ref<Shown>
  let gapTimer: ReturnType<typeof setTimeout> | null = null

  function request(texts: Shown): Promise<Answer> {
    return new Promise<Answer>((resolve) => {
      list.push({ shown: texts, resolve })
      // Only a request with nothing ahead of it opens at once; the others wait their turn.
      if (list.length === 1 && !visible.value && gapTimer === null) {
        shown.value = texts
        visible.value = true
      }
    })
  }

  function answer(value: Answer): void {
    // An answer while nothing is shown (a second click, a click during the gap) belongs to no request.
    if (!visible.value || list.length === 0) return
    const head = list.shift()!
    visible.value = false
    head.resolve(value)
    if (list.length > 0) {
      shown.value = list[0].shown
      gapTimer = setTimeout(() => {
        gapTimer = null
        visible.value = true
      }, DIALOG_GAP_MS)
    }
  }

  return { visible, shown, request, answer }
}

interface ConfirmTexts {
  title: string
  message: string
}
interface PromptTexts extends ConfirmTexts {
  initialValue: string
  masked: boolean
}

const confirms = createQueue<ConfirmTexts, boolean>({ title: '', message: '' })
const prompts = createQueue<PromptTexts, string | null>({ title: '', message: '', initialValue: '', masked: false })

/** Asks a yes/no question: true when the user confirms, false when the user cancels. */
export function dialogConfirm(title: string, message: string): Promise<boolean> {
  return confirms.request({ title, message })
}

/** Asks for a text: the text as typed when submitted, null when cancelled. */
export function dialogPrompt(
  title: string,
  message: string,
  initialValue = '',
  options: PromptOptions = {},
): Promise<string | null> {
  return prompts.request({ title, message, initialValue, masked: options.masked === true })
}

/** The queue's state and answers, for the shell that renders the two `DialogModal`s. */
export function useDialogQueue() {
  const c = confirms.shown
  const p = prompts.shown
  return {
    showConfirm: readonly(confirms.visible),
    showPrompt: readonly(prompts.visible),
    confirmTitle: computed(() => c.value.title),
    confirmMessage: computed(() => c.value.message),
    promptTitle: computed(() => p.value.title),
    promptMessage: computed(() => p.value.message),
    promptInitialValue: computed(() => p.value.initialValue),
    promptMasked: computed(() => p.value.masked),
    onConfirm: () => confirms.answer(true),
    onCancelConfirm: () => confirms.answer(false),
    onPromptSubmit: (text: string) => prompts.answer(text),
    onCancelPrompt: () => prompts.answer(null),
    dialogConfirm,
    dialogPrompt,
  }
}
