import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import ContextMenu from '../src/components/ContextMenu.vue'
import DecryptModal from '../src/views/DecryptModal.vue'
import VariableModal from '../src/views/VariableModal.vue'
import EditPanel from '../src/views/EditPanel.vue'
import { i18n } from '../src/i18n'

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyWrapper = VueWrapper<any>
let wrappers: AnyWrapper[] = []
function mountWith(component: unknown, props: Record<string, unknown>): AnyWrapper {
  const w = mount(component as never, { attachTo: document.body, props: props as never, global: { plugins: [i18n] } }) as AnyWrapper
  wrappers.push(w)
  return w
}
const key = (type: string, k: string, target: EventTarget) => {
  const e = new KeyboardEvent(type, { key: k, bubbles: true, cancelable: true })
  target.dispatchEvent(e)
  return e
}
const tpl = { id: 5, title: 'Secret', content: 'zvn3:x', category: '', count: 0, createdAt: 1, updatedAt: 1, isEncrypted: true }

beforeEach(() => {
  i18n.global.locale.value = 'zh-CN'
})
afterEach(() => {
  wrappers.forEach((w) => w.unmount())
  wrappers = []
  document.body.innerHTML = ''
})

describe('ContextMenu', () => {
  async function open() {
    const before = document.createElement('button')
    document.body.appendChild(before)
    before.focus()
    const w = mountWith(ContextMenu, { visible: false, x: 30, y: 40, template: tpl })
    await w.setProps({ visible: true })
    await flushPromises()
    const items = () => [...document.querySelectorAll<HTMLElement>('.context-menu [role="menuitem"]')]
    return { w, before, items, menu: () => document.querySelector<HTMLElement>('.context-menu') }
  }

  it('lists four items, focuses the first, and moves with the arrow keys, Home and End (wrapping)', async () => {
    const { items, menu } = await open()
    expect(items().map((i) => i.textContent!.trim())).toEqual(['复制', '编辑', '复制模板', '删除'])
    expect(menu()!.getAttribute('role')).toBe('menu')
    expect(document.activeElement).toBe(items()[0])
    const steps: [string, string][] = [
      ['ArrowUp', '删除'],
      ['ArrowDown', '复制'],
      ['ArrowDown', '编辑'],
      ['End', '删除'],
      ['Home', '复制'],
    ]
    for (const [k, label] of steps) {
      expect(key('keydown', k, document.activeElement!).defaultPrevented).toBe(true)
      await nextTick()
      expect(document.activeElement!.textContent!.trim()).toBe(label)
      expect(items().map((i) => i.tabIndex).filter((n) => n === 0)).toHaveLength(1)
    }
  })

  it.each([
    ['Enter on the focused item', 'Enter', 'copy'],
    ['Space', ' ', 'copy'],
    ['"Spacebar"', 'Spacebar', 'copy'],
  ])('%s activates it', async (_n, k, event) => {
    const { w } = await open()
    key('keydown', k, document.activeElement!)
    expect(w.emitted(event)).toHaveLength(1)
  })

  it('a click activates an item without reaching the page', async () => {
    const { w, items } = await open()
    const pageClick = vi.fn()
    document.body.addEventListener('click', pageClick)
    items()[2].click()
    expect(w.emitted('duplicate')).toHaveLength(1)
    expect(pageClick).not.toHaveBeenCalled()
    document.body.removeEventListener('click', pageClick)
  })

  it('closes itself on Escape, a main-button press or a scroll outside, and gives the focus back', async () => {
    const outside = document.createElement('div')
    document.body.appendChild(outside)
    const cases: [string, (menu: HTMLElement) => void][] = [
      ['Escape', () => key('keydown', 'Escape', outside)],
      ['press', () => outside.dispatchEvent(new MouseEvent('mousedown', { button: 0, bubbles: true }))],
      ['scroll', () => outside.dispatchEvent(new Event('scroll'))],
    ]
    for (const [name, act] of cases) {
      const { w, before, menu } = await open()
      act(menu()!)
      await flushPromises()
      expect(menu(), name).toBeNull()
      expect(w.emitted('close'), name).toHaveLength(1)
      expect(document.activeElement, name).toBe(before)
      w.unmount()
      wrappers = []
    }
  })

  it('stays open for a secondary press, a press or a scroll inside; a new position opens it again', async () => {
    const { w, menu } = await open()
    document.body.dispatchEvent(new MouseEvent('mousedown', { button: 2, bubbles: true }))
    menu()!.dispatchEvent(new MouseEvent('mousedown', { button: 0, bubbles: true }))
    menu()!.dispatchEvent(new Event('scroll'))
    await flushPromises()
    expect(menu()).not.toBeNull()
    key('keydown', 'Escape', document.body)
    await flushPromises()
    expect(menu()).toBeNull()
    await w.setProps({ x: 100, y: 120 }) // the shell did not hide it; a right click elsewhere moves it
    await flushPromises()
    expect(menu()!.style.left).toBe('100px')
  })

  it('removes its window listeners when removed', async () => {
    const { w } = await open()
    const removed = vi.spyOn(window, 'removeEventListener')
    w.unmount()
    wrappers = []
    expect(removed.mock.calls.map((c) => c[0]).sort()).toEqual(['keydown', 'mousedown', 'resize', 'scroll'])
  })
})

describe('DecryptModal', () => {
  const field = () => document.querySelector<HTMLInputElement>('.decrypt-modal input')!

  it('submits on an Enter pressed and released in its masked field, not on the release of the Enter that opened it', async () => {
    const w = mountWith(DecryptModal, { visible: false, template: tpl })
    await w.setProps({ visible: true })
    await flushPromises()
    expect(field().type).toBe('password')
    expect(document.activeElement).toBe(field())
    expect(document.querySelector('.decrypt-modal')!.textContent).toContain('Secret')
    key('keyup', 'Enter', field()) // the release of the key pressed on the list row
    expect(w.emitted('confirm')).toBeUndefined()
    field().value = 's3cret'
    field().dispatchEvent(new Event('input'))
    key('keydown', 'Enter', field())
    key('keyup', 'Enter', field())
    expect(w.emitted('confirm')).toEqual([['s3cret']])
  })

  it('while busy the confirm button is disabled and Enter does nothing; the error line shows', async () => {
    const w = mountWith(DecryptModal, { visible: true, template: tpl, busy: true, error: '密码错误或数据已损坏' })
    await flushPromises()
    const confirm = document.querySelector<HTMLButtonElement>('[data-action="confirm"]')!
    expect(confirm.disabled).toBe(true)
    expect(document.querySelector('[role="dialog"]')!.getAttribute('aria-busy')).toBe('true')
    key('keydown', 'Enter', field())
    key('keyup', 'Enter', field())
    expect(w.emitted('confirm')).toBeUndefined()
    expect(document.querySelector('.modal__error')!.textContent).toBe('密码错误或数据已损坏')
  })

  it('the field is emptied when it closes; cancel, × and the overlay close it, Escape does not', async () => {
    const w = mountWith(DecryptModal, { visible: true, template: tpl })
    await flushPromises()
    field().value = 'typed'
    field().dispatchEvent(new Event('input'))
    key('keydown', 'Escape', field())
    document.querySelector<HTMLElement>('[data-testid="decrypt-overlay"]')!.click()
    document.querySelector<HTMLElement>('.modal__close')!.click()
    document.querySelector<HTMLElement>('.modal__actions .modal__btn')!.click()
    expect(w.emitted('close')).toHaveLength(3)
    await w.setProps({ visible: false })
    expect((w.vm as unknown as { $: { setupState: { password: string } } }).$.setupState.password).toBe('')
  })
})

describe('VariableModal', () => {
  it('one field per name with its first value (any name), Enter confirms every value, the fields go when it closes', async () => {
    const initialValues = { constructor: 'c' } // a plain object: only its own entries count
    const w = mountWith(VariableModal, {
      visible: false,
      template: { ...tpl, title: 'Mail' },
      variables: ['constructor', '__proto__', 'name'],
      initialValues,
    })
    await w.setProps({ visible: true })
    await flushPromises()
    const inputs = [...document.querySelectorAll<HTMLInputElement>('.variable-modal input')]
    expect(inputs.map((i) => [i.value, i.placeholder])).toEqual([
      ['c', '请输入constructor'],
      ['', '请输入__proto__'],
      ['', '请输入name'],
    ])
    expect(document.activeElement).toBe(inputs[0])
    inputs[1].value = 'p'
    inputs[1].dispatchEvent(new Event('input'))
    key('keyup', 'Enter', inputs[2]) // a release alone does nothing
    key('keydown', 'Enter', inputs[2])
    key('keyup', 'Enter', inputs[2])
    const [[values]] = w.emitted('confirm') as [[Record<string, string>]]
    expect(Object.getPrototypeOf(values)).toBeNull()
    expect(Object.entries(values)).toEqual([
      ['constructor', 'c'],
      ['__proto__', 'p'],
      ['name', ''],
    ])
    await w.setProps({ visible: false })
    expect(document.querySelector('.variable-modal')).toBeNull()
  })
})

describe('EditPanel', () => {
  const props = (over: Record<string, unknown> = {}) => ({
    title: 'T',
    content: 'abc😀',
    category: '',
    template: { ...tpl, isEncrypted: false },
    templateId: 5,
    categories: ['全部', '提示词'],
    autoHide: true,
    autoPaste: false,
    ...over,
  })

  it('emits every input, offers the categories but All, counts UTF-16 units, and shows encrypt or decrypt', async () => {
    const w = mountWith(EditPanel, props())
    expect([...w.findAll('option')].map((o) => o.text())).toEqual(['未分类', '提示词'])
    expect(w.get('.edit-panel__count').text()).toBe('5 字')
    expect(w.find('[data-action="encrypt"]').exists()).toBe(true)
    expect(w.find('[data-action="decrypt"]').exists()).toBe(false)
    await w.get('.edit-panel__title').setValue('New')
    await w.get('textarea').setValue('body')
    await w.get('select').setValue('提示词')
    await w.get('[data-action="delete"]').trigger('click')
    expect([w.emitted('update:title'), w.emitted('update:content'), w.emitted('update:category'), w.emitted('delete')]).toEqual([
      [['New']],
      [['body']],
      [['提示词']],
      [[5]],
    ])
    await w.setProps({ template: tpl, busy: true })
    expect(w.find('[data-action="encrypt"]').exists()).toBe(false)
    expect((w.get('[data-action="decrypt"]').element as HTMLButtonElement).disabled).toBe(true)
    expect((w.get('textarea').element as HTMLTextAreaElement).readOnly).toBe(true)
  })
})
