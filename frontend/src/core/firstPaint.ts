// The first thing the page does is put the template list on screen. Start-up work the list does not
// need waits for `afterFirstPaint`: the lazily loaded views (their scripts and style sheets), and the
// timers that start with the page.
//
// The page's entry holds that work (`holdUntilFirstPaint`) before the application is created; the shell
// says when its rows are rendered (`listRendered`), and the work is let go once the frame that shows
// them has been painted. Where nothing held it (a module used on its own, a test), nothing waits.
import { defineAsyncComponent, type AsyncComponentLoader } from 'vue'

/** A page that paints no frame (hidden at start: no animation frames) lets the work go after this. */
export const FIRST_PAINT_WAIT_LIMIT_MS = 1_000

let held: Promise<void> | null = null
let release: (() => void) | null = null

/** Makes `afterFirstPaint` wait for the first paint of the list. Once per page. */
export function holdUntilFirstPaint(): void {
  if (held) return
  held = new Promise<void>((resolve) => (release = resolve))
  setTimeout(letGo, FIRST_PAINT_WAIT_LIMIT_MS)
}

function letGo(): void {
  const go = release
  release = null
  go?.()
}

/**
 * The list's rows are in the document: what waits is let go after the next frame is painted (a task
 * queued from the frame's callback runs after that frame). Later calls do nothing.
 */
export function listRendered(): void {
  if (!release) return
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(letGo, 0))
  else setTimeout(letGo, 0)
}

/** Resolves once the list has been painted (at once where nothing holds the start-up work). */
export function afterFirstPaint(): Promise<void> {
  return held ?? Promise.resolve()
}

/** A lazily loaded view whose files are fetched only after the first paint of the list. */
export function viewAfterFirstPaint(loader: AsyncComponentLoader) {
  return defineAsyncComponent(() => afterFirstPaint().then(loader))
}
