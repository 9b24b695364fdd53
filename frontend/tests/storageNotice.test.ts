// The storage strip: it names the real cause of a failed save, goes once the host has written everything
// missed on its own (a lock released, room on the disk), and reports a notice the host keeps until seen
// once it is on the screen.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { installFakeHost, type FakeHost } from './support/fakeHost'
import { encodeStorageLoad, type StartNotice } from '../src/core/hostStorage'

let host: FakeHost

async function open(notices: (StartNotice & { id?: number; templates?: number })[] = []) {
  host.answers.set('storage_load', encodeStorageLoad({ items: { 'pn-locale': 'en-US' }, notices }))
  vi.resetModules()
  const storage = await import('../src/core/storage')
  await storage.openPageStorage()
  const notice = await import('../src/composables/useStorageNotice')
  const { i18n, getLocale, loadLocaleMessages } = await import('../src/i18n')
  await loadLocaleMessages(getLocale())
  const StorageNotice = (await import('../src/components/StorageNotice.vue')).default
  notice.showStartNotices()
  const wrapper = mount(StorageNotice, { global: { plugins: [i18n] } })
  return { storage, notice, wrapper }
}

const sent = (name: string) => host.sent.filter((m) => m.name === name)

beforeEach(() => {
  host = installFakeHost()
  localStorage.clear()
})
afterEach(() => host.uninstall())

describe('the storage strip', () => {
  it('says the real cause of a failed save', async () => {
    const { storage, wrapper } = await open()
    host.held.add('storage_wait_saved')
    const cases: [string, string, string][] = [
      ['写入本地存储失败 [full]: database or disk is full', 'full', 'Local storage is full; data was not saved to disk (kept in memory)'],
      ['写入本地存储失败 [folder-readonly]: Read-only file system', 'folder-readonly', 'The data folder cannot be written; data was not saved to disk (kept in memory)'],
      ['写入本地存储失败 [file-readonly]: Permission denied', 'file-readonly', 'The local data file is read-only; data was not saved to disk (kept in memory, saved once the file can be written)'],
      ['写入本地存储失败 [file-unwritable]: Read-only file system', 'file-unwritable', 'The local data file cannot be written (Read-only file system); data was not saved to disk (kept in memory, saved once it can be written)'],
      ['写入本地存储失败 [locked]: database is locked', 'locked', 'The local data file is locked by another program; data is not saved to disk yet (kept in memory, saved once it is released)'],
      // The channel refuses a message over its size before the host's store sees it.
      ['invalid message: larger than 67108864 characters', 'too-large', 'The data is over the size limit of one entry; it was not saved to disk (kept in memory)'],
      ['写入本地存储失败 [other]: disk I/O error', 'other', 'Data was not saved to disk: disk I/O error (kept in memory)'],
      ['本地存储已关闭', 'other', 'Data was not saved to disk: 本地存储已关闭 (kept in memory)'],
    ]
    for (const [error, cause, text] of cases) {
      host.failures.set('storage_write', error)
      await storage.storeItem('pn-dark', '1').catch(() => {})
      await flushPromises()
      const line = wrapper.find('[data-notice="save-failed"]')
      expect(line.attributes('data-cause'), error).toBe(cause)
      expect(line.text(), error).toBe(text)
    }
    wrapper.unmount()
  })

  it('goes once the host has written everything missed, without another change', async () => {
    let saved = () => {}
    host.answers.set('storage_wait_saved', () => new Promise<null>((resolve) => (saved = () => resolve(null))))
    const { storage, wrapper } = await open([{ kind: 'locked', path: '/data/storage.sqlite3', detail: 'database is locked' }])
    expect(wrapper.find('[data-kind="locked"]').text()).toContain('locked by another program: /data/storage.sqlite3')
    host.failures.set('storage_write', '写入本地存储失败 [locked]: database is locked')
    await storage.storeItem('pn-dark', '1').catch(() => {})
    await flushPromises()
    expect(wrapper.find('[data-notice="save-failed"]').exists()).toBe(true)
    expect(sent('storage_wait_saved')).toHaveLength(1) // asked once, however many writes fail

    saved() // the lock was released and the host wrote what was missed
    await flushPromises()
    expect(wrapper.find('[data-testid="storage-notice"]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('reports a notice kept until seen once it is on the screen, and once only', async () => {
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden')
    const kept = { kind: 'damaged', path: '/d/storage.sqlite3.damaged-20260301-101500', recovered: 5, templates: 3, id: 4711 }
    const { wrapper } = await open([kept, { kind: 'folder', path: '/d', reason: 'readonly' }])
    await flushPromises()
    expect(wrapper.find('[data-kind="damaged"] .storage-notice__text').text()).toBe(
      'The local data file was damaged. The original was kept as it was at: /d/storage.sqlite3.damaged-20260301-101500. 3 templates came back (5 readable entries in all).',
    )
    expect(sent('storage_notice_shown')).toHaveLength(0) // the window is not on the screen yet

    visibility.mockReturnValue('visible')
    document.dispatchEvent(new Event('visibilitychange'))
    document.dispatchEvent(new Event('visibilitychange'))
    await flushPromises()
    expect(sent('storage_notice_shown').map((m) => m.args)).toEqual([{ id: 4711 }])
    wrapper.unmount()
    visibility.mockRestore()
  })
})
