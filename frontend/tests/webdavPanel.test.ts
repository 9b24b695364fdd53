import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, reactive } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import WebdavPanel from '../src/views/WebdavPanel.vue'
import type { WebdavConfig, WebdavSyncStatus } from '../src/composables/useWebdavSync'
import { i18n } from '../src/i18n'

// eslint-disable-next-line @typescript-eslint/no-explicit-any
let wrapper: VueWrapper<any> | null = null
// eslint-disable-next-line @typescript-eslint/no-explicit-any
let panel: VueWrapper<any>
const props = reactive({
  visible: false,
  config: { url: '', username: '', password: '', enabled: false } as WebdavConfig,
  status: { syncing: false, message: '' } as WebdavSyncStatus,
})

/** The panel inside a parent that passes it the (reactive) props, as the shell does. */
function open() {
  const Parent = defineComponent({ setup: () => () => h(WebdavPanel, { ...props }) })
  wrapper = mount(Parent, { attachTo: document.body, global: { plugins: [i18n] } })
  panel = wrapper.findComponent(WebdavPanel) as VueWrapper
  props.visible = true
  return nextTick()
}
const field = (name: string) => document.querySelector<HTMLInputElement>(`[data-field=webdav-${name}]`)!
const button = (action: string) => document.querySelector<HTMLButtonElement>(`[data-action=${action}]`)!
async function type(name: string, value: string) {
  const input = field(name)
  input.value = value
  input.dispatchEvent(new Event('input'))
  input.dispatchEvent(new Event('blur'))
  await nextTick()
}

beforeEach(() => {
  i18n.global.locale.value = 'zh-CN'
  Object.assign(props, {
    visible: false,
    config: { url: 'https://dav.example/dav', username: 'me', password: '', enabled: false },
    status: { syncing: false, message: '' },
  })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

describe('the WebDAV panel', () => {
  it('shows the configuration and hands over the whole working copy when a field loses focus', async () => {
    await open()
    expect(document.querySelector('[role=dialog]')?.getAttribute('aria-labelledby')).toBe('webdav-title')
    expect(document.getElementById('webdav-title')?.textContent).toBe('云同步 (WebDAV)')
    expect([field('url').value, field('username').value, field('password').type]).toEqual([
      'https://dav.example/dav',
      'me',
      'password',
    ])
    await type('username', 'you')
    expect(panel.emitted('save')).toEqual([[{ url: 'https://dav.example/dav', username: 'you', password: '', enabled: false }]])
  })

  it('a password that arrives later fills the empty field without undoing edits', async () => {
    await open()
    await type('url', 'https://edited/dav')
    props.config = { ...props.config, password: 'from store' }
    await nextTick()
    expect([field('url').value, field('password').value]).toEqual(['https://edited/dav', 'from store'])

    // Unedited, the working copy follows the configuration; it is taken afresh each time the panel opens.
    props.visible = false
    await nextTick()
    props.config = { url: 'https://new/dav', username: 'n', password: 'p', enabled: false }
    props.visible = true
    await nextTick()
    expect(field('url').value).toBe('https://new/dav')
    props.config = { ...props.config, username: 'changed' }
    await nextTick()
    expect(field('username').value).toBe('changed')
  })

  it('while a transfer runs both buttons wait and its progress shows; the status reads as success or failure', async () => {
    await open()
    expect([button('webdav-download').textContent?.trim(), button('webdav-upload').textContent?.trim()]).toEqual(['下载', '上传'])
    props.status = { syncing: true, message: '正在上传...', error: false, progress: 0.4 }
    await nextTick()
    for (const b of [button('webdav-download'), button('webdav-upload')]) {
      expect(b.disabled).toBe(true)
      expect(b.textContent?.trim()).toBe('同步中...')
    }
    expect(document.querySelector('[data-testid=webdav-progress]')?.getAttribute('aria-valuenow')).toBe('40')
    props.status = { syncing: false, message: '上传失败', error: true }
    await nextTick()
    expect(document.querySelector('[data-testid=webdav-progress]')).toBeNull()
    expect(document.querySelector('[data-testid=webdav-status]')?.classList.contains('webdav__status--error')).toBe(true)
  })

  it('the buttons, the close button and a click beside the dialog each emit their event', async () => {
    await open()
    button('webdav-upload').click()
    button('webdav-download').click()
    button('close-webdav').click()
    document.querySelector<HTMLElement>('[data-testid=webdav-overlay]')!.click()
    expect(Object.keys(panel.emitted())).toEqual(expect.arrayContaining(['upload', 'download', 'close']))
    expect(panel.emitted('close')).toHaveLength(2)
  })
})
