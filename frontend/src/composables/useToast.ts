// The global notice at the top of the window: one per page, a newer notice replaces the older at once.
import { reactive, readonly } from 'vue'

export type ToastType = 'info' | 'success' | 'error'

/** How long a notice stays unless the caller says otherwise. */
export const TOAST_DURATION_MS = 2_500

const state = reactive({ show: false, message: '', type: 'info' as ToastType })
let hideTimer: ReturnType<typeof setTimeout> | null = null

/** The notice's state, for the `Toast` component. */
export const toastState = readonly(state)

/** Shows the notice; a duration of 0 keeps it until the next notice. */
export function showToast(message: string, type: ToastType = 'info', duration = TOAST_DURATION_MS): void {
  state.show = true
  state.message = message
  state.type = type
  cancelToastTimer()
  if (duration > 0) {
    hideTimer = setTimeout(() => {
      hideTimer = null
      state.show = false
    }, duration)
  }
}

/** Hides the notice now (a progress notice once the work is done). */
export function hideToast(): void {
  cancelToastTimer()
  state.show = false
}

/** Drops a pending hide (the shell calls this when it unmounts). */
export function cancelToastTimer(): void {
  if (hideTimer !== null) clearTimeout(hideTimer)
  hideTimer = null
}
