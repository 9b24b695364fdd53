import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

// Each test gets fresh page-wide state.
async function fresh() {
  vi.resetModules()
  return {
    toast: await import('../src/composables/useToast'),
    tip: await import('../src/composables/usePasteTip'),
    queue: await import('../src/composables/useDialogQueue'),
  }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('showToast', () => {
  it('a second notice replaces the first at once and stays its full time', async () => {
    const { toastState, showToast } = (await fresh()).toast
    showToast('first', 'success')
    vi.advanceTimersByTime(1_000)
    showToast('second', 'error')
    expect(toastState).toMatchObject({ show: true, message: 'second', type: 'error' })
    vi.advanceTimersByTime(2_499)
    expect(toastState.show).toBe(true)
    vi.advanceTimersByTime(1)
    expect(toastState.show).toBe(false)
  })

  it('defaults to info; duration 0 stays until the next notice; cancel keeps it shown', async () => {
    const { toastState, showToast, cancelToastTimer } = (await fresh()).toast
    showToast('sticky', undefined, 0)
    expect(toastState.type).toBe('info')
    vi.advanceTimersByTime(60_000)
    expect(toastState.show).toBe(true)
    showToast('next', 'info', 100)
    cancelToastTimer()
    vi.advanceTimersByTime(1_000)
    expect(toastState).toMatchObject({ show: true, message: 'next' })
  })
})

describe('showPasteTip', () => {
  it('shows the text as given, hides after the duration, and closes on demand', async () => {
    const { pasteTipState, showPasteTip, closePasteTip } = (await fresh()).tip
    showPasteTip('已复制「问候」')
    expect(pasteTipState).toMatchObject({ show: true, text: '已复制「问候」', variant: 'success' })
    vi.advanceTimersByTime(2_500)
    expect(pasteTipState.show).toBe(false)
    showPasteTip('上传失败', 5_000, 'error')
    expect(pasteTipState.variant).toBe('error')
    closePasteTip()
    expect(pasteTipState.show).toBe(false)
    expect(vi.getTimerCount()).toBe(0)
  })
})

describe('dialog queue', () => {
  it('asks in request order, one at a time, 200 ms apart; each answer goes to its own request', async () => {
    const q = (await fresh()).queue.useDialogQueue()
    const results: [string, boolean][] = []
    const ask = (n: string) => q.dialogConfirm(`t${n}`, `m${n}`).then((v) => results.push([n, v]))
    ask('1')
    ask('2')
    ask('3')
    expect([q.showConfirm.value, q.confirmTitle.value, q.confirmMessage.value]).toEqual([true, 't1', 'm1'])

    q.onConfirm()
    await Promise.resolve()
    expect(results).toEqual([['1', true]])
    expect(q.showConfirm.value).toBe(false)
    expect(q.confirmTitle.value).toBe('t2') // the head's texts, already
    ask('4') // arrives during the gap: waits behind 2 and 3
    vi.advanceTimersByTime(199)
    expect(q.showConfirm.value).toBe(false)
    vi.advanceTimersByTime(1)
    expect([q.showConfirm.value, q.confirmTitle.value]).toEqual([true, 't2'])

    for (const [answer, next] of [[false, 't3'], [true, 't4']] as const) {
      answer ? q.onConfirm() : q.onCancelConfirm()
      vi.advanceTimersByTime(200)
      expect(q.confirmTitle.value).toBe(next)
    }
    q.onCancelConfirm()
    await Promise.resolve()
    expect(results).toEqual([['1', true], ['2', false], ['3', true], ['4', false]])
    expect(q.showConfirm.value).toBe(false)
    vi.runAllTimers()
    expect(q.showConfirm.value).toBe(false)
  })

  it('ignores an answer while no dialog is shown (double click, click during the gap)', async () => {
    const q = (await fresh()).queue.useDialogQueue()
    const first = vi.fn()
    const second = vi.fn()
    q.dialogConfirm('删除模板', 'a').then(first)
    q.dialogConfirm('清除缓存', 'b').then(second)
    q.onConfirm()
    q.onConfirm() // the second click of a double click
    q.onCancelConfirm()
    await Promise.resolve()
    expect(first).toHaveBeenCalledExactlyOnceWith(true)
    expect(second).not.toHaveBeenCalled()
    vi.advanceTimersByTime(200)
    expect(q.confirmTitle.value).toBe('清除缓存')
    q.onCancelConfirm()
    await Promise.resolve()
    expect(second).toHaveBeenCalledExactlyOnceWith(false)
    q.onConfirm() // nothing queued: nothing happens
  })

  it('prompts return the text untrimmed or null, carry their initial value and masking', async () => {
    const q = (await fresh()).queue.useDialogQueue()
    const a = q.dialogPrompt('重命名分类', '请输入新名称', '旧名')
    const b = q.dialogPrompt('加密模板', '请输入加密密码', '', { masked: true })
    expect([q.promptTitle.value, q.promptInitialValue.value, q.promptMasked.value]).toEqual(['重命名分类', '旧名', false])
    q.onPromptSubmit('  新名 ')
    await expect(a).resolves.toBe('  新名 ')
    vi.advanceTimersByTime(200)
    expect([q.showPrompt.value, q.promptMessage.value, q.promptMasked.value]).toEqual([true, '请输入加密密码', true])
    q.onCancelPrompt()
    await expect(b).resolves.toBeNull()
  })

  it('keeps confirmations and prompts independent', async () => {
    const q = (await fresh()).queue.useDialogQueue()
    const c = q.dialogConfirm('c', 'c')
    const p = q.dialogPrompt('p', 'p')
    expect([q.showConfirm.value, q.showPrompt.value]).toEqual([true, true])
    q.onPromptSubmit('x')
    await expect(p).resolves.toBe('x')
    expect(q.showConfirm.value).toBe(true)
    q.onConfirm()
    await expect(c).resolves.toBe(true)
  })
})
