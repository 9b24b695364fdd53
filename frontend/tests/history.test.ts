import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { FakeStorage } from './support/fakeStorage'

let storage: FakeStorage
let clipboardOk: boolean
let copied: string[]

async function fresh() {
  vi.resetModules()
  const { useCopyHistory } = await import('../src/composables/useCopyHistory')
  const { showPasteTip, pasteTipState } = await import('../src/composables/usePasteTip')
  const { toastState } = await import('../src/composables/useToast')
  const queue = await import('../src/composables/useDialogQueue')
  const { logger } = await import('../src/core/log')
  const { i18n } = await import('../src/i18n')
  const write = async (text: string) => {
    if (clipboardOk) copied.push(text)
    return clipboardOk
  }
  const h = useCopyHistory(write, showPasteTip, queue.dialogConfirm)
  const logs = (level: string) => logger.getLogs().filter((e) => e.level === level)
  return { h, pasteTipState, toastState, queue: queue.useDialogQueue(), logs, i18n }
}

const stored = () => JSON.parse(storage.getItem('pn-clipboard-history')!)

beforeEach(() => {
  storage = new FakeStorage()
  vi.stubGlobal('localStorage', storage)
  clipboardOk = true
  copied = []
})
afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

describe('adding and storing', () => {
  it('newest first, new ids above every id, at most 30; a new copy goes before pinned items', async () => {
    const { h } = await fresh()
    for (let i = 1; i <= 30; i++) h.addToHistory(`text ${i}`, `t${i}`)
    h.toggleHistoryPin(1) // the oldest, now pinned and at the top
    h.addToHistory('text 31', 't31')
    const list = h.clipboardHistory.value
    expect(list).toHaveLength(30)
    expect(list[0]).toEqual({ id: 31, content: 'text 31', title: 't31', time: expect.any(Number) })
    expect(list[1]).toMatchObject({ id: 1, pinned: true })
    expect(list.map((i) => i.id)).not.toContain(2) // the last of the others went
    expect(stored().map((i: { id: number }) => i.id)).toEqual(list.map((i) => i.id))
  })

  it('the 31st item goes even when it is pinned', async () => {
    const items = Array.from({ length: 30 }, (_, i) => ({ id: 30 - i, content: 'c', title: 't', time: 1, pinned: i === 29 }))
    storage.setItem('pn-clipboard-history', JSON.stringify(items))
    const { h } = await fresh()
    h.loadHistory()
    h.addToHistory('new', 'N')
    expect(h.clipboardHistory.value).toHaveLength(30)
    expect(h.clipboardHistory.value.some((i) => i.pinned)).toBe(false)
    expect(h.clipboardHistory.value[0].id).toBe(31)
  })

  it('the same text twice gives two items; deleting removes one and stores', async () => {
    const { h } = await fresh()
    h.addToHistory('a', 'A')
    h.addToHistory('a', 'A')
    expect(h.clipboardHistory.value.map((i) => i.id)).toEqual([2, 1])
    h.deleteHistoryItem(2)
    expect(stored().map((i: { id: number }) => i.id)).toEqual([1])
  })

  it('a refused write keeps the history in memory and logs a warning', async () => {
    const { h, logs } = await fresh()
    storage.refuseAll = true
    h.addToHistory('a', 'A')
    expect(h.clipboardHistory.value).toHaveLength(1)
    await Promise.resolve() // the refusal is reported like the host's, after the call
    expect(logs('warn').map((e) => e.message)).toContain('保存剪贴板历史失败')
  })
})

describe('loading', () => {
  it.each([
    [null, 0, null],
    ['', 0, null],
    ['{"a":1}', 0, '剪贴板历史数据格式异常（期望数组），已回退为空列表'],
    ['[broken', 0, '剪贴板历史解析失败，已回退为空列表'],
    ['[{"id":1,"content":"x","time":5},"junk"]', 2, null],
  ])('stored %j gives %i items', async (raw, count, warning) => {
    if (raw !== null) storage.setItem('pn-clipboard-history', raw)
    const { h, logs } = await fresh()
    h.loadHistory()
    expect(h.clipboardHistory.value).toHaveLength(count)
    const warns = logs('warn').map((e) => e.message)
    if (warning) expect(warns).toContain(warning)
    else expect(warns.filter((m) => m.includes('剪贴板历史'))).toEqual([])
  })

  it('40 stored items with duplicate ids load as 40 unique ids; the next store writes the first 30', async () => {
    const items = Array.from({ length: 40 }, (_, i) => ({ id: i % 20, content: `c${i}`, title: `t${i}`, time: i }))
    storage.setItem('pn-clipboard-history', JSON.stringify(items))
    const { h } = await fresh()
    h.loadHistory()
    const ids = h.clipboardHistory.value.map((i) => i.id)
    expect(new Set(ids).size).toBe(40)
    h.saveHistory()
    expect(stored()).toHaveLength(30)
    expect(stored()[29].content).toBe('c29')
  })

  it('ids at 2^53 load as unique ids, and the next copies still get new ones', async () => {
    storage.setItem('pn-clipboard-history', '[{"id":9007199254740992},{"id":9007199254740992}]')
    const { h } = await fresh()
    h.loadHistory()
    h.addToHistory('a', 'A')
    h.addToHistory('b', 'B')
    const ids = h.clipboardHistory.value.map((i) => i.id)
    const max = Number.MAX_SAFE_INTEGER
    expect(ids).toEqual([max - 2, max - 1, 2 ** 53, max])
    expect(stored().map((i: { id: number }) => i.id)).toEqual(ids)
  })
})

describe('pinning and searching', () => {
  it('pinning the fifth moves it to the top; unpinning puts it after the pinned, before the others, in order', async () => {
    const { h } = await fresh()
    for (let i = 1; i <= 6; i++) h.addToHistory(`c${i}`, `t${i}`) // ids 6..1, newest first
    h.toggleHistoryPin(4) // the third
    h.toggleHistoryPin(2) // the fifth
    expect(h.clipboardHistory.value.map((i) => i.id)).toEqual([4, 2, 6, 5, 3, 1])
    h.toggleHistoryPin(4)
    expect(h.clipboardHistory.value.map((i) => i.id)).toEqual([2, 4, 6, 5, 3, 1])
    expect(stored().map((i: { id: number }) => i.id)).toEqual([2, 4, 6, 5, 3, 1])
    h.toggleHistoryPin(999) // no such item: nothing happens
    expect(h.clipboardHistory.value.map((i) => i.id)).toEqual([2, 4, 6, 5, 3, 1])
  })

  it.each([
    ['   ', [3, 2, 1]],
    ['HELLO', [3, 1]],
    ['标题', [2]],
    ['o w', [3]], // untrimmed search text
    ['xyz', []],
  ])('search %j finds %j', async (query, ids) => {
    const { h } = await fresh()
    h.addToHistory('hello', 'a')
    h.addToHistory('x', '标题二')
    h.addToHistory('Hello world', 'b')
    h.historySearch.value = query
    expect(h.filteredHistory.value.map((i) => i.id)).toEqual(ids)
  })
})

describe('copying again and clearing', () => {
  it('copying an item shows the tip and changes nothing; a failure shows the error tip and logs the id', async () => {
    const { h, pasteTipState, logs } = await fresh()
    h.addToHistory('🔒 已加密内容已隐藏', '机密')
    h.addToHistory('hi', 'greeting')
    const before = JSON.stringify(h.clipboardHistory.value)
    await h.copyHistoryItem(h.clipboardHistory.value[1])
    expect(copied).toEqual(['🔒 已加密内容已隐藏'])
    expect(pasteTipState).toMatchObject({ text: '已复制「机密」', variant: 'success' })
    clipboardOk = false
    await h.copyHistoryItem(h.clipboardHistory.value[0])
    expect(pasteTipState).toMatchObject({ text: '复制失败', variant: 'error' })
    expect(logs('error').map((e) => [e.message, e.context])).toContainEqual(['复制历史记录失败：剪贴板写入失败', { id: 2 }])
    expect(JSON.stringify(h.clipboardHistory.value)).toBe(before)
  })

  it('clearing asks first: no keeps everything, yes empties pinned items too and says so', async () => {
    const { h, queue, toastState } = await fresh()
    h.addToHistory('a', 'A')
    h.toggleHistoryPin(1)
    let answer = h.clearHistory()
    expect(queue.confirmTitle.value).toBe('清空历史记录')
    expect(queue.confirmMessage.value).toBe('确定清空所有剪贴板历史？')
    queue.onCancelConfirm()
    await answer
    expect(h.clipboardHistory.value).toHaveLength(1)
    vi.useFakeTimers()
    answer = h.clearHistory()
    await vi.advanceTimersByTimeAsync(200) // the queue's gap between two dialogs
    queue.onConfirm()
    await answer
    expect(h.clipboardHistory.value).toEqual([])
    expect(stored()).toEqual([])
    expect(toastState).toMatchObject({ show: true, type: 'success', message: '已清空剪贴板历史' })
  })
})

describe('CopyHistory view', () => {
  async function render(setup: (h: Awaited<ReturnType<typeof fresh>>['h']) => void) {
    const f = await fresh()
    setup(f.h)
    const { default: CopyHistory } = await import('../src/components/CopyHistory.vue')
    const wrapper = mount(CopyHistory, { props: { history: f.h }, global: { plugins: [f.i18n] } })
    return { ...f, wrapper }
  }

  it('draws rows with title, pin mark, one-line 40-character preview and the two buttons', async () => {
    const { wrapper } = await render((h) => {
      h.addToHistory('line one\nline two ' + 'x'.repeat(50), '第一')
      h.addToHistory('short', '第二')
      h.toggleHistoryPin(1)
    })
    const rows = wrapper.findAll('.history-item')
    expect(rows).toHaveLength(2)
    expect(rows[0].classes()).toContain('pinned')
    expect(rows[0].attributes()).toMatchObject({ role: 'button', tabindex: '0', 'aria-label': '第一' })
    expect(rows[0].find('.history-item__title').text()).toBe('📌 第一')
    expect(rows[0].find('.history-item__preview').text()).toBe(('line one line two ' + 'x'.repeat(50)).slice(0, 40))
    expect(rows[0].find('.history-item__pin').attributes('title')).toBe('取消固定')
    expect(rows[1].find('.history-item__pin').attributes('title')).toBe('固定')
    expect(rows[1].find('.history-item__title').text()).toBe('第二')
  })

  it('a click or Enter on the row copies; its buttons and keys on them do not', async () => {
    const { wrapper, h } = await render((h) => h.addToHistory('body', 'T'))
    const row = wrapper.find('.history-item')
    await row.trigger('click')
    await row.trigger('keydown', { key: 'Enter' })
    await row.trigger('keydown', { key: 'a' })
    await row.find('.history-item__pin').trigger('keydown', { key: 'Enter' })
    await row.find('.history-item__pin').trigger('click')
    await new Promise((r) => setTimeout(r))
    expect(copied).toEqual(['body', 'body'])
    expect(h.clipboardHistory.value[0].pinned).toBe(true)
    await wrapper.find('.history-item__delete').trigger('click')
    expect(copied).toHaveLength(2)
    expect(h.clipboardHistory.value).toEqual([])
  })

  it.each([
    ['', false, '暂无剪贴板历史'],
    ['  ', false, '没有找到匹配的模板'],
    ['zzz', true, '没有找到匹配的模板'],
  ])('empty view with search %j (items: %s) reads %s', async (query, withItems, text) => {
    const { wrapper } = await render((h) => {
      if (withItems) h.addToHistory('a', 'A')
    })
    await wrapper.find('input.history-search').setValue(query)
    expect(wrapper.find('.history-empty').text()).toBe(text)
  })
})
