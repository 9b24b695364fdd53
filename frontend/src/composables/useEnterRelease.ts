// Enter that submits a dialog's field when it is released there. The key must also have been pressed
// in the field: the release of an Enter pressed elsewhere (the one that opened the dialog) and the
// Enter that ends an input-method composition do nothing.
export function useEnterRelease(submit: () => void) {
  let armed = false
  return {
    /** Forget a press (when the dialog opens). */
    reset(): void {
      armed = false
    },
    onKeydown(e: KeyboardEvent): void {
      if (e.key === 'Enter') armed = !e.isComposing && e.keyCode !== 229
    },
    onKeyup(e: KeyboardEvent): void {
      if (e.key !== 'Enter' || !armed) return
      armed = false
      submit()
    },
  }
}
