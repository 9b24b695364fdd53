// Runs a composable the way the shell does: inside a component's set-up, so its mount and unmount hooks
// register; and reads the page's log by level.
import { defineComponent } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import type { LogRing } from '../../src/core/log'

export function mountComposable<T>(use: () => T): { value: T; wrapper: VueWrapper } {
  let value!: T
  const wrapper = mount(
    defineComponent({
      setup() {
        value = use()
        return () => null
      },
    }),
  )
  return { value, wrapper }
}

/** The messages the log holds at this level, oldest first. */
export function logMessages(logger: LogRing, level: string): string[] {
  return logger
    .getLogs()
    .filter((e) => e.level === level)
    .map((e) => e.message)
}
