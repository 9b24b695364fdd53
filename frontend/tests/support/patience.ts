// Test set-up: waiting for a condition in the front-end tests. vi.waitFor and vi.waitUntil give up after
// one second by default, which a busy machine exceeds while it compiles a lazily loaded view; here their
// default is as generous as the test's own limit, so that only a real fault ends a wait. A test that
// names its own limit keeps it.
import { vi } from 'vitest'

/** How long a wait for a condition may take by default (ms). */
export const PATIENCE = 30_000

type WaitOptions = number | { timeout?: number; interval?: number } | undefined

const withPatience = (options: WaitOptions) =>
  typeof options === 'number' ? { timeout: options } : { timeout: PATIENCE, ...options }

const waitFor = vi.waitFor.bind(vi)
const waitUntil = vi.waitUntil.bind(vi)
vi.waitFor = ((callback: Parameters<typeof waitFor>[0], options?: WaitOptions) =>
  waitFor(callback, withPatience(options))) as typeof vi.waitFor
vi.waitUntil = ((callback: Parameters<typeof waitUntil>[0], options?: WaitOptions) =>
  waitUntil(callback, withPatience(options))) as typeof vi.waitUntil
