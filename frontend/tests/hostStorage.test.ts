// The page's storage inside the program: loaded once from the host, read from memory, written to the
// host in order without waiting, and a write the host could not make shown until one succeeds.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { shallowRef } from 'vue'
import type { TemplateRecord } from '../src/core/records'
import { installFakeHost, type FakeHost } from './support/fakeHost'
import { decodeStorageWrite } from './support/storageWrites.mjs'
import { encodeStorageLoad, MESSAGE_TEXT_UNITS, readStorageLoad, type StorageLoad } from '../src/core/hostStorage'

let host: FakeHost

/** A fresh module graph whose page storage was opened against the fake host. */
async function open(load: unknown) {
  if (load instanceof Error) host.failures.set('storage_load', load.message)
  else host.answers.set('storage_load', load === null ? null : encodeStorageLoad(load as StorageLoad))
  vi.resetModules()
  const storage = await import('../src/core/storage')
  await storage.openPageStorage()
  const notice = await import('../src/composables/useStorageNotice')
  return { storage, notice }
}

/** The writes the host received, read back: [op, key, value]. */
const writes = () =>
  host.sent
    .filter((m) => m.name === 'storage_write')
    .map((m) => decodeStorageWrite(m.args.text as string))
    .map((w) => [w.op, w.key, ...(w.op === 'set' ? [w.value] : [])])
const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve()
}

beforeEach(() => {
  host = installFakeHost()
  localStorage.clear()
})
afterEach(() => host.uninstall())

describe('the host keeps the page storage', () => {
  it('is read from memory and written to the host in order, the browser storage untouched', async () => {
    const { storage } = await open({ items: { 'pn-dark': '1', 'plenoras-v1': '[]' }, notices: [] })
    const s = storage.pageStorage()!
    expect(storage.safeGetItem('pn-dark')).toBe('1')
    expect(s.length).toBe(2)

    storage.saveBoolSetting('pn-dark', false)
    expect(storage.safeSetItem('pn-x', 'half \uD83D then')).toBe(true)
    storage.safeRemoveItem('plenoras-v1')
    s.setItem('pn-sort-mode', 'custom')
    // Read back at once, before the host answered, exactly as stored: a half of a character included.
    expect(storage.safeGetItem('pn-x')).toBe('half \uD83D then')
    expect(storage.safeGetItem('plenoras-v1')).toBeNull()
    expect(writes()).toEqual([
      ['set', 'pn-dark', '0'],
      ['set', 'pn-x', 'half \uD83D then'],
      ['remove', 'plenoras-v1'],
      ['set', 'pn-sort-mode', 'custom'],
    ])
    // It crosses as a text UTF-8 can hold, with the half's place beside it.
    expect(host.sent.find((m) => String(m.args.text).includes('pn-x'))!.args.text).toBe(
      '{"op":"set","key":"pn-x","lone":[[5,55357]]}\nhalf \uFFFD then',
    )
    s.clear()
    expect(s.length).toBe(0)
    expect(writes().slice(4).map(([op]) => op)).toEqual(Array(3).fill('remove'))
    expect(localStorage.length).toBe(0)
  })

  it('the library is kept once, as records: its text is made from them when read, and every save still reaches the host', async () => {
    const stored = [{ id: 1, title: 'one', content: 'x', category: '', count: 0, createdAt: 1, updatedAt: 1 }]
    const { storage } = await open({
      items: { 'plenoras-v1': JSON.stringify(stored), 'pn-presets-seeded': '1' },
      notices: [],
      records: ['plenoras-v1'],
    })
    const { useTemplateStore } = await import('../src/composables/useTemplateStore')
    const templates = shallowRef<TemplateRecord[]>([])
    const store = useTemplateStore(templates)
    store.loadFromStorage()
    const s = storage.pageStorage()!
    const text = s.getItem('plenoras-v1')
    templates.value[0].title = 'changed' // in place, not saved yet: read back as it is now
    expect([text, s.getItem('plenoras-v1')]).toEqual([JSON.stringify(stored), JSON.stringify([{ ...stored[0], title: 'changed' }])])
    expect(s.length).toBe(2)
    store.saveToStorageImmediate()
    // The host holds the library as rows: only the changed record crosses.
    const sent = host.sent.filter((m) => m.name === 'storage_write').map((m) => decodeStorageWrite(m.args.text as string))
    expect(sent.map(({ op, put, remove, order }) => ({ op, put, remove, order }))).toEqual([
      { op: 'records', put: [['1', JSON.stringify({ ...stored[0], title: 'changed' })]], remove: [], order: null },
    ])
    s.removeItem('plenoras-v1')
    expect([s.getItem('plenoras-v1'), s.length]).toEqual([null, 1])
  })

  it('hands the library over again, whole, after a write of it failed, without waiting for another change', async () => {
    const stored = [1, 2].map((id) => ({ id, title: `t${id}`, content: 'x', category: '', count: 0, createdAt: 1, updatedAt: 1 }))
    await open({ items: { 'plenoras-v1': JSON.stringify(stored), 'pn-presets-seeded': '1' }, notices: [], records: ['plenoras-v1'] })
    const { useTemplateStore } = await import('../src/composables/useTemplateStore')
    const templates = shallowRef<TemplateRecord[]>([])
    const store = useTemplateStore(templates)
    store.loadFromStorage()
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      // The host could not write the change, nor keep it for later: only the whole library mends that.
      host.failures.set('storage_write', '写入本地存储失败 [other]: disk I/O error')
      templates.value = templates.value.map((t) => (t.id === 1 ? { ...t, count: 1 } : t))
      store.saveToStorageImmediate()
      await settle()
      const library = () =>
        host.sent
          .filter((m) => m.name === 'storage_write')
          .map((m) => decodeStorageWrite(m.args.text as string))
          .filter((w) => w.key === 'plenoras-v1')
          .map((w) => w.op === 'set' || w.replace === true)
      // Once, whole, while writing still fails (the host keeps a whole text for later)...
      await vi.advanceTimersByTimeAsync(5_000)
      expect(library()).toEqual([false, true])
      // ...and once more after a later failure, once a save had succeeded in between.
      host.failures.delete('storage_write')
      store.saveToStorageImmediate()
      await settle()
      host.failures.set('storage_write', '写入本地存储失败 [other]: disk I/O error')
      templates.value = templates.value.map((t) => (t.id === 2 ? { ...t, count: 1 } : t))
      store.saveToStorageImmediate()
      await settle()
      await vi.advanceTimersByTimeAsync(5_000)
      expect(library()).toEqual([false, true, true, false, true])
    } finally {
      vi.useRealTimers()
    }
  })

  it('shows that saving failed from a refused write until a write succeeds, the data kept in memory', async () => {
    const { storage, notice } = await open({ items: {}, notices: [] })
    host.held.add('storage_wait_saved') // the host has not written everything yet
    host.failures.set('storage_write', '写入本地存储失败 [full]: database or disk is full')
    await expect(storage.storeItem('plenoras-v1', '[1]')).rejects.toBe('写入本地存储失败 [full]: database or disk is full')
    storage.safeSetItem('pn-logs', '[]')
    await settle()
    expect(notice.storageNoticeState.saveFailed).toBe(true)
    expect(storage.safeGetItem('plenoras-v1')).toBe('[1]')

    // The host makes every earlier write with the next one that succeeds.
    host.failures.delete('storage_write')
    await storage.storeItem('pn-dark', '1')
    expect(notice.storageNoticeState.saveFailed).toBe(false)
  })

  it('starts empty without seeding presets when the storage cannot be had, and says so', async () => {
    const { storage, notice } = await open(new Error('读取本地存储失败: disk I/O error'))
    expect(storage.safeGetItem('pn-presets-seeded')).toBe('1')
    expect(storage.safeGetItem('plenoras-v1')).toBeNull()
    notice.showStartNotices()
    expect(notice.storageNoticeState.start).toEqual([
      { kind: 'unreadable', path: '', detail: '读取本地存储失败: disk I/O error' },
    ])
  })
})

describe('a write larger than one message', () => {
  it('crosses one piece after the answer to the one before, later writes behind it; all at once as the page goes', async () => {
    const sent: Record<string, unknown>[] = []
    const answer: ((value: unknown) => void)[] = []
    const call = async (_: string, args: Record<string, unknown>) => {
      sent.push(args)
      return new Promise((resolve) => answer.push(resolve))
    }
    const { HostStorage } = await import('../src/core/hostStorage')
    const s = new HostStorage({}, call, () => {})
    const big = '模'.repeat(MESSAGE_TEXT_UNITS * 2)
    const parts = (from = 0) => sent.slice(from).map((args) => args.part ?? 'whole')
    const texts = (from: number, to: number) =>
      decodeStorageWrite(sent.slice(from, to).map((args) => args.text).join(''))

    const stored = s.setItemStored('pn-big', big)
    s.setItem('pn-after', '1')
    expect(parts()).toEqual([0])
    answer[0](null)
    await settle()
    expect(parts()).toEqual([0, 1])
    answer[1](null)
    await settle()
    // The last piece, and the write that waited behind the pieces.
    expect(parts()).toEqual([0, 1, 2, 'whole'])
    answer[2](null)
    await expect(stored).resolves.toBeUndefined()
    expect(texts(0, 3)).toMatchObject({ op: 'set', key: 'pn-big', value: big })

    // Left while a piece waits for its answer: nothing can wait any more, the rest goes now, in order.
    s.setItemStored('pn-big', big + '!').catch(() => {})
    s.setItem('pn-after', '2')
    expect(parts(4)).toEqual([0])
    window.dispatchEvent(new Event('pagehide'))
    expect(parts(4)).toEqual([0, 1, 2, 'whole'])
    expect(texts(4, 7)).toMatchObject({ op: 'set', key: 'pn-big', value: big + '!' })
    expect(texts(7, 8)).toMatchObject({ op: 'set', key: 'pn-after', value: '2' })
  })
})

describe('the storage as it crosses from the host', () => {
  it('reads back every key and text exactly, and refuses what is not such an answer', () => {
    const items = {
      'plenoras-v1': '[{"title":"模板😀","content":"a\\nb"}]',
      'pn-键🔑': '\uFEFF前\uFEFF后\uFEFF',
      'pn-empty': '',
      '': 'empty key',
      'pn-big': '中文\u{1F642}\uFEFFabc\n'.repeat(10_000),
    }
    const notices = [{ kind: 'damaged', path: '/a\nb', recovered: 2 }]
    expect(readStorageLoad(encodeStorageLoad({ items, notices }))).toEqual({ items, notices, records: [] })
    // Halves of characters alone come back where they were; keys kept as rows are named.
    const halves = { 'pn-a': '\uD800', 'pn-b': 'x\uDC00y\uD83D\uDE42\uDBFF', 'plenoras-v1': '[{"id":1}]' }
    const text = encodeStorageLoad({ items: halves, notices: [], records: ['plenoras-v1'] })
    expect(text.includes('\uD800')).toBe(false)
    expect(readStorageLoad(text)).toEqual({ items: halves, notices: [], records: ['plenoras-v1'] })
    for (const bad of [null, {}, '{"items":{}}', 'no header', '{"lengths":[1]}\nx', '{"lengths":[1,5]}\nab', '{"lengths":[-1,1]}\nab']) {
      expect(readStorageLoad(bad), String(bad)).toBeNull()
    }
  })
})

describe('the storage notices', () => {
  it('tell where a damaged file was kept and why a folder is not written, until closed', async () => {
    const kept = '/home/u/.local/share/com.zorvane.template/storage.sqlite3.damaged-20260301-101500'
    const { notice } = await open({
      items: { 'pn-locale': 'en-US' },
      notices: [
        { kind: 'damaged', path: kept, recovered: 3 },
        { kind: 'folder', path: '/data', reason: 'readonly' },
      ],
    })
    const { i18n, getLocale, loadLocaleMessages } = await import('../src/i18n')
    await loadLocaleMessages(getLocale()) // as the page does before it mounts
    const StorageNotice = (await import('../src/components/StorageNotice.vue')).default
    notice.showStartNotices()
    const wrapper = mount(StorageNotice, { global: { plugins: [i18n] } })
    const lines = () => wrapper.findAll('[data-notice="start"] .storage-notice__text').map((l) => l.text())
    expect(lines()).toEqual([
      `The local data file was damaged. The original was kept as it was at: ${kept}. 0 templates came back (3 readable entries in all).`,
      'The data folder cannot be written: /data. Nothing will be written into it this time; changes are kept in memory only.',
    ])
    await wrapper.find('[data-notice="start"] button').trigger('click')
    expect(lines()).toHaveLength(1)
    await wrapper.find('[data-notice="start"] button').trigger('click')
    expect(wrapper.find('[data-testid="storage-notice"]').exists()).toBe(false)
    wrapper.unmount()
  })
})
