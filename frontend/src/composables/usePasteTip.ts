// The paste tip at the bottom of the window: the short confirmation after a copy or a save.
import { reactive, readonly } from 'vue'

export type PasteTipVariant = 'success' | 'error'

export const PASTE_TIP_DURATION_MS = 2_500

const state = reactive({ show: false, text: '', variant: 'success' as PasteTipVariant })
let hideTimer: ReturnType<typeof setTimeout> | null = null

/** The tip's state, for the `PasteTip` component. */
export const pasteTipState = readonly(state)

/** Shows exactly the given text. */
export function showPasteTip(
  text: string,
  duration = PASTE_TIP_DURATION_MS,
  variant: PasteTipVariant = 'success',
): void {
  state.show = true
  state.text = text
  state.variant = variant
  cancelPasteTipTimer()
  hideTimer = setTimeout(() => {
    hideTimer = null
    state.show = false
  }, duration)
}

/** The tip's close button. */
export function closePasteTip(): void {
  cancelPasteTipTimer()
  state.show = false
}

/** Drops a pending hide (the shell calls this when it unmounts). */
export function cancelPasteTipTimer(): void {
  if (hideTimer !== null) clearTimeout(hideTimer)
  hideTimer = null
}
