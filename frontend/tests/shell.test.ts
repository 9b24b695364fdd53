import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { FakeStorage } from './support/fakeStorage'

const host = vi.hoisted(() => ({
  invoke: vi.fn(),
  writeText: vi.fn(),
  isHostAvailable: () => false,
  hostCapabilities: async () => ({ os: 'unknown', windowOpacity: false, edgeHide: false }),
  getCurrentWindow: vi.fn(),
}))
vi.mock('../src/host', () => host)

import App from '../src/App.vue'
import TemplateList from '../src/components/TemplateList.vue'
import { i18n } from '../src/i18n'
import type { ListRecord } from '../src/composables/useTemplateList'

let store: FakeStorage
let wrappers: VueWrapper[] = []
// eslint-disable-next-line @typescript-eslint/no-explicit-any
function mountWith(component: unknown, options: Record<string, unknown> = {}): VueWrapper<any> {
  const w = mount(component as never, { attachTo: document.body, global: { plugins: [i18n] }, ...options })
  wrappers.push(w)
  return w as VueWrapper<never>
}

/** Opens the settings dialog from the title bar and waits for its (lazily loaded) view. */
async function openSettings(w: VueWrapper) {
  await w.get('[data-action="settings"]').trigger('click')
  await vi.waitFor(() => w.get('.settings')) // its view loads lazily
}

beforeEach(() => {
  store = new FakeStorage()
  vi.stubGlobal('localStorage', store)
  vi.spyOn(console, 'info').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  i18n.global.locale.value = 'zh-CN'
})
afterEach(() => {
  wrappers.forEach((w) => w.unmount())
  wrappers = []
  document.body.innerHTML = ''
  document.documentElement.classList.remove('dark')
  vi.unstubAllGlobals()
})

const rec = (id: number, extra: Record<string, unknown> = {}) => ({
  id,
  title: `t${id}`,
  content: '',
  category: '',
  count: 0,
  createdAt: 1,
  updatedAt: 1,
  ...extra,
})
const libraryWrites = () => store.writes.filter(([k]) => k === 'plenoras-v1')

describe('application start-up', () => {
  it('custom sort: records without an order get one and the library is written once; complete orders write nothing', async () => {
    store.setItem('pn-sort-mode', 'custom')
    store.setItem('pn-presets-seeded', '1')
    store.setItem('plenoras-v1', JSON.stringify([rec(1, { order: 4 }), rec(2), rec(3)]))
    store.writes = []
    mountWith(App)
    await flushPromises()
    expect(libraryWrites()).toHaveLength(1)
    expect(JSON.parse(libraryWrites()[0][1]).map((r: { order: number }) => r.order)).toEqual([4, 5, 6])

    wrappers.forEach((w) => w.unmount())
    wrappers = []
    store.writes = []
    mountWith(App)
    await flushPromises()
    expect(libraryWrites()).toHaveLength(0)
  })

  it('the first render already shows the stored library in the stored theme (no second render before the first paint)', () => {
    store.setItem('pn-presets-seeded', '1')
    store.setItem('pn-dark', '1')
    store.setItem('plenoras-v1', JSON.stringify([rec(1, { count: 1 }), rec(2, { count: 5 })]))
    const w = mountWith(App) // no tick: what mounting rendered
    expect(w.findAll('[data-testid="template-row"]').map((r) => r.attributes('data-id'))).toEqual(['2', '1'])
    expect(document.documentElement.classList.contains('dark')).toBe(true)
  })

  it('a stored dark theme is on at start; switching it off stores "0" and removes the class at once', async () => {
    store.setItem('pn-dark', '1')
    const w = mountWith(App)
    await flushPromises()
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    expect(w.get('#root-app').classes()).toContain('dark')
    w.vm.applyDarkMode(false)
    await flushPromises()
    expect(store.getItem('pn-dark')).toBe('0')
    expect(document.documentElement.classList.contains('dark')).toBe(false)
    expect(w.get('#root-app').classes()).not.toContain('dark')
  })

  it('first start: presets seeded, light theme, list sorted by use; a click outside closes the category menu', async () => {
    const w = mountWith(App)
    await flushPromises()
    expect(w.findAll('.template-item')).toHaveLength(30)
    expect(document.documentElement.classList.contains('dark')).toBe(false)
    await w.get('.category-dropdown button').trigger('click')
    expect(w.find('.category-dropdown [role="listbox"]').exists()).toBe(true)
    document.body.click()
    await flushPromises()
    expect(w.find('.category-dropdown [role="listbox"]').exists()).toBe(false)
  })

  it('two stored records with one id: a click copies and counts the clicked one', async () => {
    store.setItem('pn-presets-seeded', '1')
    store.setItem('pn-autopaste', '0')
    store.setItem('pn-autohide', '0')
    const first = rec(4, { title: 'first', content: 'one' })
    store.setItem('plenoras-v1', JSON.stringify([first, { ...first, title: 'second', content: 'two' }]))
    host.writeText.mockReset().mockResolvedValue(undefined)
    const w = mountWith(App)
    await flushPromises()
    await w.findAll('.template-item')[1].trigger('click')
    await flushPromises()
    expect(host.writeText.mock.calls).toEqual([['two']])
    const saved = JSON.parse(store.getItem('plenoras-v1')!) as { id: number; title: string; count: number }[]
    expect(saved.map((r) => [r.id, r.title, r.count])).toEqual([[4, 'first', 0], [5, 'second', 1]])
  })

  it('records change in place, and every view shows the change at once: rows, edit panel, statistics', async () => {
    store.setItem('pn-presets-seeded', '1')
    store.setItem('pn-autopaste', '0')
    store.setItem('pn-autohide', '0')
    store.setItem('plenoras-v1', JSON.stringify([rec(1, { title: 'one', count: 1 }), rec(2, { title: 'two' })]))
    host.writeText.mockReset().mockResolvedValue(undefined)
    const w = mountWith(App)
    await flushPromises()
    const rows = () => w.findAll('.template-item').map((r) => [r.get('.template-item__title').text(), r.get('.template-item__count').text()])
    await w.findAll('.template-item')[1].trigger('click')
    await flushPromises()
    expect(rows()).toEqual([['1. one', '1'], ['2. two', '1']]) // a tie keeps the library order
    await w.findAll('.template-item')[1].trigger('click')
    await flushPromises()
    expect(rows()).toEqual([['1. two', '2'], ['2. one', '1']]) // counted and sorted again
    await w.findAll('.template-item__edit')[0].trigger('click')
    await vi.waitFor(() => w.get('.edit-panel__title'))
    await w.get('.edit-panel__title').setValue('renamed')
    expect(rows()[0]).toEqual(['1. renamed', '2']) // before the debounced write
    await w.get('[data-action="stats"]').trigger('click')
    await vi.waitFor(() => w.get('[data-stat="usage"]'))
    expect(w.get('[data-stat="usage"] .stats__number').text()).toBe('3')
  })

  it('scrolling the copy history loads no page of the hidden template list', async () => {
    store.setItem('pn-presets-seeded', '1')
    store.setItem('plenoras-v1', JSON.stringify(Array.from({ length: 120 }, (_, i) => rec(i + 1))))
    const w = mountWith(App)
    await flushPromises()
    const list = w.get('.template-list')
    // happy-dom lays nothing out: every scroll reads as one at the end of the list.
    await w.get('[data-action="history"]').trigger('click')
    await list.trigger('scroll')
    await w.get('[data-action="history"]').trigger('click')
    await flushPromises()
    expect(w.findAll('.template-item')).toHaveLength(50)
    await list.trigger('scroll')
    expect(w.findAll('.template-item')).toHaveLength(100) // the list itself still pages
  })

  it('first start: the stored layout is migrated before the window behaviour is read', async () => {
    const w = mountWith(App)
    await flushPromises()
    expect([store.getItem('pn-settings-version'), store.getItem('pn-autohide'), store.getItem('pn-autopaste')]).toEqual(['v4', '0', '1'])
    await openSettings(w)
    expect(w.get('[data-setting="autoHide"]').attributes('aria-checked')).toBe('false')
    expect(w.get('[data-setting="autoPaste"]').attributes('aria-checked')).toBe('true')
  })

  it('settings: the title bar opens the general tab; the language switches every text, rows included', async () => {
    store.setItem('pn-presets-seeded', '1')
    store.setItem('plenoras-v1', JSON.stringify([rec(1, { title: 'one' })]))
    const w = mountWith(App)
    await flushPromises()
    await openSettings(w)
    await w.get('[data-tab="about"]').trigger('click')
    await w.get('.settings .modal__close').trigger('click')
    await openSettings(w)
    expect(w.get('[data-tab="general"]').attributes('aria-selected')).toBe('true')
    expect(w.get('.template-item__category').text()).toBe('未分类')
    await w.get('[data-setting="locale"]').setValue('en-US')
    await flushPromises()
    expect(store.getItem('pn-locale')).toBe('en-US')
    expect(w.get('#settings-title').text()).toBe('Settings')
    expect(w.get('.template-item__category').text()).toBe('Uncategorized')
    expect(w.get('[data-action="settings"]').attributes('title')).toBe('Settings')
    i18n.global.locale.value = 'zh-CN'
  })

  it('a restored backup replaces the library and closes the edit panel of the old record', async () => {
    store.setItem('pn-presets-seeded', '1')
    store.setItem('plenoras-v1', JSON.stringify([rec(1, { title: 'old' })]))
    const w = mountWith(App)
    await flushPromises()
    await w.get('.template-item__edit').trigger('click')
    await flushPromises()
    expect(w.find('.main-area').classes()).toContain('edit-open')
    await openSettings(w)
    await w.get('[data-tab="data"]').trigger('click')
    const field = w.get('[data-field="restore"]')
    const backup = { templates: [rec(1, { title: 'restored' })], settings: { sortMode: 'custom' } }
    Object.defineProperty(field.element, 'files', { value: [new File([JSON.stringify(backup)], 'b.json')] })
    await field.trigger('change')
    await flushPromises()
    ;(document.querySelector('.dialog-btn--confirm') as HTMLElement).click()
    await vi.waitFor(() => expect(JSON.parse(store.getItem('plenoras-v1')!)[0].title).toBe('restored'))
    await flushPromises()
    expect(w.find('.main-area').classes()).not.toContain('edit-open')
    expect(store.getItem('pn-sort-mode')).toBe('custom')
    // Ctrl+S now writes no old edit field into the restored record of the same id.
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true }))
    await flushPromises()
    expect(JSON.parse(store.getItem('plenoras-v1')!)[0].title).toBe('restored')
  })

  it('tear-down removes the page-wide listeners', async () => {
    const w = mountWith(App)
    await flushPromises()
    const removed = vi.spyOn(document, 'removeEventListener')
    const removedWin = vi.spyOn(window, 'removeEventListener')
    w.unmount()
    wrappers = []
    expect(removed.mock.calls.map((c) => c[0])).toContain('click')
    expect(removedWin.mock.calls.map((c) => c[0])).toContain('beforeunload')
  })
})

describe('the account in the title bar, the user menu and the profile', () => {
  const q = (selector: string) => document.querySelector(selector) as HTMLElement | null

  it('signed out: a sign-in button and no user menu; signed in: the avatar opens the menu, which leads to the about dialog', async () => {
    store.setItem('pn-consent-accepted', 'true')
    const w = mountWith(App)
    await flushPromises()
    expect(w.find('[data-action="user-menu"]').exists()).toBe(false)
    await w.get('[data-action="login"]').trigger('click')
    await flushPromises()
    const field = (name: string) => q(`[data-field="${name}"]`) as HTMLInputElement
    field('login-username').value = 'alice'
    field('login-username').dispatchEvent(new Event('input'))
    field('login-password').value = 'anything'
    field('login-password').dispatchEvent(new Event('input'))
    field('login-password').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    field('login-password').dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', bubbles: true }))
    await flushPromises()
    expect([store.getItem('pn-user-name'), store.getItem('pn-user-id')]).toEqual(['alice', 'u_alice'])
    expect(q('[data-testid="login-overlay"]')).toBeNull()

    await w.get('[data-action="user-menu"]').trigger('click')
    expect(w.get('[data-testid="user-menu"]').text()).toContain('未开启同步')
    await w.get('.main-area').trigger('click') // a click elsewhere closes it
    expect(w.find('[data-testid="user-menu"]').exists()).toBe(false)
    await w.get('[data-action="user-menu"]').trigger('click')
    await w.get('[data-action="menu-about"]').trigger('click')
    await vi.waitFor(() => expect(q('[data-testid="about-overlay"]')).not.toBeNull())
    expect(w.find('[data-testid="user-menu"]').exists()).toBe(false)
  })

  it('a library pulled from the cloud replaces the library like a restore: the edit panel of the old record closes', async () => {
    for (const [k, v] of Object.entries({
      'pn-presets-seeded': '1',
      'pn-consent-accepted': 'true',
      'pn-user-name': 'alice',
      'pn-device-id': 'dev-1',
      'pn-cloud-sync-enabled': '1',
      'pn-cloud-local-last-modified': String(Date.now() - 60_000),
    })) {
      store.setItem(k, v)
    }
    store.setItem('plenoras-v1', JSON.stringify([rec(1, { title: 'old' })]))
    host.invoke.mockImplementation(async (cmd: string) =>
      cmd === 'api_sync_download'
        ? { userId: 'u_alice', data: { templates: [rec(1, { title: 'cloud' })] }, lastSync: '', lastModified: Date.now() - 1_000, hasData: true }
        : null,
    )
    const w = mountWith(App)
    await flushPromises()
    await w.get('.template-item__edit').trigger('click')
    await flushPromises()
    expect(w.find('.main-area').classes()).toContain('edit-open')
    await w.get('[data-action="user-menu"]').trigger('click')
    await w.get('[data-action="open-profile"]').trigger('click')
    await vi.waitFor(() => expect(q('[data-action="sync-download"]')).not.toBeNull())
    q('[data-action="sync-download"]')!.click()
    await vi.waitFor(() => expect(JSON.parse(store.getItem('plenoras-v1')!)[0].title).toBe('cloud'))
    await flushPromises()
    expect(w.find('.main-area').classes()).not.toContain('edit-open')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true }))
    await flushPromises()
    expect(JSON.parse(store.getItem('plenoras-v1')!)[0].title).toBe('cloud')
  })
})

describe('template rows', () => {
  const rows: ListRecord[] = [
    { id: 7, title: 'Secret', content: 'zvn3:abc', category: '', count: 2, isEncrypted: true },
    { id: 8, title: 'Two lines', content: 'line one\nline two ' + 'x'.repeat(60), category: '提示词', count: 0 },
  ]
  const props = (extra: Record<string, unknown> = {}) => ({
    templates: rows,
    filteredCount: rows.length,
    visibleCount: 50,
    hasMore: false,
    searchQuery: '',
    sortMode: 'count',
    dragIndex: null,
    ...extra,
  })

  it('shows number, title, lock, count, one-line preview of 40 characters and the category', () => {
    const w = mountWith(TemplateList, { props: props({ activeId: 8 }) })
    const items = w.findAll('.template-item')
    expect(items[0].get('.template-item__title').text()).toBe('1. Secret 🔒')
    expect(items[0].classes()).toEqual(expect.arrayContaining(['encrypted']))
    expect(items[0].get('.template-item__category').text()).toBe('未分类')
    expect(items[1].get('.template-item__preview').text()).toBe(('line one line two ' + 'x'.repeat(60)).slice(0, 40))
    expect(items[1].classes()).toContain('active')
    expect(items[1].attributes()).toMatchObject({ role: 'button', tabindex: '0', 'aria-label': 'Two lines', draggable: 'false' })
    expect(w.find('.template-item__edit').exists()).toBe(false) // no edit action handed in
  })

  it('click and Enter / Space / "Spacebar" on the row copy it; keys on the edit button do not', async () => {
    const copyTemplate = vi.fn()
    const editTemplate = vi.fn()
    const w = mountWith(TemplateList, { props: props({ copyTemplate, editTemplate }) })
    const row = w.findAll('.template-item')[1]
    await row.trigger('click')
    for (const key of ['Enter', ' ', 'Spacebar', 'a']) {
      const e = new KeyboardEvent('keydown', { key, cancelable: true, bubbles: true })
      row.element.dispatchEvent(e)
      expect(e.defaultPrevented).toBe(key !== 'a')
    }
    expect(copyTemplate).toHaveBeenCalledTimes(4)
    const edit = row.get('.template-item__edit')
    edit.element.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await edit.trigger('click')
    expect(copyTemplate).toHaveBeenCalledTimes(4)
    expect(editTemplate).toHaveBeenCalledWith(rows[1])
  })

  it('a row at a position is reused for the next template there, drawn and acting for that one', async () => {
    const copyTemplate = vi.fn()
    const w = mountWith(TemplateList, { props: props({ copyTemplate }) })
    const first = w.findAll('.template-item')[0].element
    // Another template that shows exactly the same texts: the row must still act for it.
    const twin = { ...rows[0], id: 9 }
    await w.setProps({ templates: [twin, rows[0]] })
    const items = w.findAll('.template-item')
    expect(items[0].element).toBe(first)
    expect(items.map((r) => [r.attributes('data-id'), r.get('.template-item__title').text()])).toEqual([
      ['9', '1. Secret 🔒'],
      ['7', '2. Secret 🔒'],
    ])
    await items[0].trigger('click')
    expect(copyTemplate).toHaveBeenCalledWith(twin)
  })

  it.each([
    ['typed search (blanks count)', ' ', '没有找到匹配的模板', false],
    ['no search', '', '暂无模板', true],
  ])('empty list with %s', (_name, searchQuery, text, newButton) => {
    const newTemplate = vi.fn()
    const w = mountWith(TemplateList, { props: props({ templates: [], filteredCount: 0, searchQuery, newTemplate }) })
    expect(w.get('.template-empty__text').text()).toBe(text)
    expect(w.find('.template-empty__new').exists()).toBe(newButton)
  })

  it('rows follow a language switch', async () => {
    const w = mountWith(TemplateList, { props: props({ editTemplate: vi.fn() }) })
    const texts = () => [w.get('.template-item__category').text(), w.get('.template-item__edit').attributes('title')]
    expect(texts()).toEqual(['未分类', '编辑'])
    i18n.global.locale.value = 'en-US'
    await nextTick()
    expect(texts()).toEqual(['Uncategorized', 'Edit'])
  })

  it('the paging hint shows shown/total while more remain', () => {
    const w = mountWith(TemplateList, { props: props({ hasMore: true, filteredCount: 120 }) })
    expect(w.get('.template-more').text()).toBe('向下滚动加载更多 (50/120)')
  })
})
