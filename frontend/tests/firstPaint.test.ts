import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

async function fresh() {
  vi.resetModules()
  return import('../src/core/firstPaint')
}

describe('start-up work held until the list is painted', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame'] }))
  afterEach(() => vi.useRealTimers())

  it('waits for the rows, then for the frame that shows them; nothing waits where nothing held it', async () => {
    const gate = await fresh()
    let done = false
    void gate.afterFirstPaint().then(() => (done = true))
    await vi.advanceTimersByTimeAsync(0)
    expect(done).toBe(true)

    const held = await fresh()
    held.holdUntilFirstPaint()
    const order: string[] = []
    void held.afterFirstPaint().then(() => order.push('work'))
    await vi.advanceTimersByTimeAsync(0)
    held.listRendered()
    requestAnimationFrame(() => order.push('frame'))
    await vi.advanceTimersByTimeAsync(0)
    expect(order).toEqual([])
    await vi.advanceTimersByTimeAsync(17) // the frame, then the task queued from it
    expect(order).toEqual(['frame', 'work'])
  })

  it('a page that paints no frame lets the work go after the limit', async () => {
    const gate = await fresh()
    gate.holdUntilFirstPaint()
    let done = false
    void gate.afterFirstPaint().then(() => (done = true))
    await vi.advanceTimersByTimeAsync(gate.FIRST_PAINT_WAIT_LIMIT_MS - 1)
    expect(done).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(done).toBe(true)
  })
})
