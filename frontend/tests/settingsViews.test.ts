import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, reactive, ref } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import SettingsModal from '../src/views/SettingsModal.vue'
import StatsModal from '../src/views/StatsModal.vue'
import ShortcutsModal from '../src/views/ShortcutsModal.vue'
import { libraryStats } from '../src/core/stats'
import { useKeyboardShortcuts } from '../src/composables/useKeyboardShortcuts'
import { pasteTipState } from '../src/composables/usePasteTip'
import type { TemplateRecord } from '../src/core/records'
import { i18n } from '../src/i18n'

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyWrapper = VueWrapper<any>
let wrappers: AnyWrapper[] = []
function mountWith(component: unknown, props: Record<string, unknown>): AnyWrapper {
  const w = mount(component as never, { attachTo: document.body, props: props as never, global: { plugins: [i18n] } }) as AnyWrapper
  wrappers.push(w)
  return w
}
const rec = (id: number, count: number, category = ''): TemplateRecord => ({
  id,
  title: `t${id}`,
  content: '',
  category,
  count,
  createdAt: 1,
  updatedAt: 1,
})

beforeEach(() => {
  i18n.global.locale.value = 'zh-CN'
})
afterEach(() => {
  wrappers.forEach((w) => w.unmount())
  wrappers = []
  document.body.innerHTML = ''
  i18n.global.locale.value = 'zh-CN'
})

describe('statistics', () => {
  it('an empty library: zeros, no rows', () => {
    expect(libraryStats([])).toEqual({ total: 0, totalUsage: 0, categories: [], top: [] })
  })

  it('per category in order of first occurrence; the top five by count, ties in library order', () => {
    const lib = [rec(1, 5), rec(2, 1, 'B'), rec(3, 5, 'A'), rec(4, 4), rec(5, 3, 'B'), rec(6, 2)]
    const s = libraryStats(lib)
    expect([s.total, s.totalUsage]).toEqual([6, 20])
    expect(s.categories).toEqual([
      { name: '', templates: 3, uses: 11 },
      { name: 'B', templates: 2, uses: 4 },
      { name: 'A', templates: 1, uses: 5 },
    ])
    expect(s.top.map((r) => r.id)).toEqual([1, 3, 4, 5, 6])
  })

  it('the dialog in both languages, with the plural forms of the use count', async () => {
    const lib = [rec(1, 3, '提示词'), rec(2, 4, '提示词'), rec(3, 0), rec(4, 0), rec(5, 0)]
    const w = mountWith(StatsModal, { visible: true, templates: lib })
    const cells = (r: ReturnType<AnyWrapper['find']>) => r.findAll('span').map((c) => c.text().replace(/\s+/g, ' '))
    const rows = () => w.findAll('[data-stat="category"]').map(cells)
    expect(w.find('[role="dialog"]').attributes('aria-labelledby')).toBe('stats-title')
    expect(w.find('#stats-title').text()).toBe('使用统计')
    expect(w.find('[data-stat="total"]').text()).toBe('5模板总数')
    expect(w.find('[data-stat="usage"]').text()).toBe('7总使用次数')
    expect(rows()).toEqual([
      ['提示词', '2 个 · 7 次'],
      ['', '3 个 · 0 次'],
    ])
    i18n.global.locale.value = 'en-US'
    await nextTick()
    expect(rows()).toEqual([
      ['提示词', '2 items · 7 uses'],
      ['', '3 items · no uses'],
    ])
    expect(w.findAll('[data-stat="top"]').map(cells)[0]).toEqual(['1', 't2', '4 uses'])
    expect(w.find('#stats-title').text()).toBe('Usage Statistics')

    await w.setProps({ templates: [...lib, rec(6, 1)] })
    expect(w.find('[data-stat="usage"]').text()).toBe('8Total Usage')
    await w.find('[aria-label="Close"]').trigger('click')
    await w.find('[data-testid="stats-overlay"]').trigger('click')
    expect(w.emitted('close')).toHaveLength(2)
  })
})

describe('the shortcut list', () => {
  it.each([
    ['', 'Ctrl + Alt + V'],
    ['Ctrl+Shift+Q', 'Ctrl + Shift + Q'],
  ])('hotkey "%s" is shown as "%s"', async (hotkey, shown) => {
    const w = mountWith(ShortcutsModal, { visible: true, hotkey })
    const rows = [...document.querySelectorAll('.shortcuts__row')].map((r) => [...r.children].map((c) => c.textContent))
    expect(rows).toEqual([
      ['显示/隐藏主窗口', shown],
      ['搜索模板', 'Ctrl + F'],
      ['新建模板', 'Ctrl + N'],
      ['复制选中模板', 'Enter'],
      ['关闭窗口/弹窗', 'Esc'],
    ])
    ;(document.querySelector('[data-testid="shortcuts-overlay"]') as HTMLElement).click()
    expect(w.emitted('close')).toHaveLength(1)
  })
})

describe('in-window keyboard shortcuts', () => {
  function setup(active: TemplateRecord | null = rec(7, 0)) {
    const deps = {
      saveEdit: vi.fn(),
      flushPendingSave: vi.fn(),
      t: i18n.global.t as unknown as (k: string) => string,
      searchOpen: ref(false),
      searchQuery: ref('abc'),
      newTemplate: vi.fn(),
      activeTemplate: ref(active),
      duplicateTemplate: vi.fn(),
      variableModal: reactive({ show: false }),
      cancelVariableModal: vi.fn(),
    }
    const { handleGlobalKeydown } = useKeyboardShortcuts(deps)
    const press = (key: string, mods: KeyboardEventInit = {}) => {
      const e = new KeyboardEvent('keydown', { key, cancelable: true, ...mods })
      handleGlobalKeydown(e)
      return e.defaultPrevented
    }
    return { deps, press }
  }

  it('Ctrl+S writes the edit at once and confirms; Ctrl+F opens the search; Ctrl+N and Ctrl+Shift+N create', () => {
    const { deps, press } = setup()
    expect(press('s', { ctrlKey: true })).toBe(true)
    expect(deps.saveEdit).toHaveBeenCalled()
    expect(deps.flushPendingSave).toHaveBeenCalled()
    expect(pasteTipState).toMatchObject({ show: true, text: '已保存' })
    expect(press('f', { metaKey: true })).toBe(true)
    expect(deps.searchOpen.value).toBe(true)
    expect(press('N', { ctrlKey: true, shiftKey: true })).toBe(true)
    expect(deps.newTemplate).toHaveBeenCalledWith()
    expect(press('n', { altKey: true })).toBe(false)
    expect(press('x', { ctrlKey: true })).toBe(false)
    expect(deps.newTemplate).toHaveBeenCalledTimes(1)
  })

  it('Ctrl+D duplicates the active template; without one it only prevents the default', () => {
    const withActive = setup()
    expect(withActive.press('d', { ctrlKey: true })).toBe(true)
    expect(withActive.deps.duplicateTemplate).toHaveBeenCalledWith(withActive.deps.activeTemplate.value)
    const without = setup(null)
    expect(without.press('d', { ctrlKey: true })).toBe(true)
    expect(without.deps.duplicateTemplate).not.toHaveBeenCalled()
  })

  it('Escape cancels the variable dialog first, else closes the search box and empties its text', () => {
    const { deps, press } = setup()
    deps.searchOpen.value = true
    deps.variableModal.show = true
    press('Escape')
    expect(deps.cancelVariableModal).toHaveBeenCalledTimes(1)
    expect([deps.searchOpen.value, deps.searchQuery.value]).toEqual([true, 'abc'])
    deps.variableModal.show = false
    press('Escape', { ctrlKey: true })
    expect([deps.searchOpen.value, deps.searchQuery.value]).toEqual([false, ''])
  })
})

describe('the settings dialog', () => {
  const props = (extra: Record<string, unknown> = {}) => ({
    visible: true,
    tab: 'general',
    isPinned: true,
    isDark: false,
    locale: 'zh-CN',
    autoHide: false,
    autoPaste: true,
    autoShowDelay: 3,
    opacity: 1,
    ...extra,
  })
  const labels = (w: AnyWrapper) => w.findAll('.settings-row__label').map((l) => l.text())

  it('the general tab: each control shows its value and emits its event', async () => {
    const w = mountWith(SettingsModal, props({ opacity: 0.35 }))
    expect(labels(w)).toEqual(['窗口置顶', '深色主题', '语言', '复制后自动隐藏', '复制后自动粘贴', '粘贴后自动显示', '窗口透明度'])
    expect(w.find('[data-setting="pin"]').attributes('aria-checked')).toBe('true')
    expect(w.find('[data-setting="dark"]').attributes('aria-checked')).toBe('false')
    expect(w.text()).toContain('调整窗口透明度（35%）')
    for (const [setting, event] of [
      ['pin', 'togglePin'],
      ['dark', 'toggleTheme'],
      ['autoHide', 'toggleAutoHide'],
      ['autoPaste', 'toggleAutoPaste'],
    ]) {
      await w.find(`[data-setting="${setting}"]`).trigger('click')
      expect(w.emitted(event), event).toHaveLength(1)
    }
    await w.find('[data-setting="locale"]').setValue('en-US')
    expect(w.emitted('localeChange')).toEqual([['en-US']])
    await w.find('[data-setting="autoShowDelay"]').setValue('10')
    expect(w.emitted('autoShowDelayChange')).toEqual([[10]])
    const delays = w.findAll('[data-setting="autoShowDelay"] option').map((o) => [o.attributes('value'), o.text()])
    expect(delays.map(([v]) => v)).toEqual(['1', '3', '5', '10', '0'])
    await w.find('[data-setting="opacity"]').setValue('0.55')
    expect(w.emitted('opacityChange')).toEqual([[0.55]])
  })

  it('entries of features not in this build are not shown; with them, hotkey capture and edge hiding', async () => {
    const w = mountWith(SettingsModal, props())
    for (const s of ['edgeHide', 'hotkey', 'autoUpdate']) expect(w.find(`[data-setting="${s}"]`).exists(), s).toBe(false)
    await w.setProps({ tab: 'data' })
    expect(w.find('[data-action="webdav"]').exists()).toBe(false)
    await w.setProps({ tab: 'about' })
    expect(labels(w)).toEqual(['导出日志'])
    expect(w.find('.settings__version').text()).toBe('v1.4.0')
    expect(w.find('.settings__logo').attributes('alt')).toBe('Zorvane Plenora')

    const all = { edgeHide: true, hotkey: true, autoUpdate: true, webdav: true, telemetry: true, checkUpdate: true, feedback: true }
    await w.setProps({ features: all, tab: 'general', edgeHide: true, hotkeyDisplay: 'Ctrl+Alt+V' })
    expect(labels(w)).toContain('贴边自动隐藏')
    const field = w.find('[data-setting="hotkey"]')
    expect((field.element as HTMLInputElement).value).toBe('Ctrl+Alt+V')
    const press = (init: KeyboardEventInit) => {
      const e = new KeyboardEvent('keydown', { cancelable: true, bubbles: true, ...init })
      field.element.dispatchEvent(e)
      return e.defaultPrevented
    }
    expect(press({ key: 'q', code: 'KeyQ', ctrlKey: true })).toBe(true)
    expect(press({ key: 'Tab', code: 'Tab' })).toBe(false) // moves the focus on, captures nothing
    expect(w.emitted('hotkeyCapture')).toHaveLength(1)
    // Keys let go, and the focus leaving the field, reach the capture too (the Windows key is tracked).
    await field.trigger('keyup', { key: 'Super', code: 'OSLeft' })
    await field.trigger('blur')
    expect(w.emitted('hotkeyRelease')?.map((e) => (e[0] as KeyboardEvent | undefined)?.code)).toEqual(['OSLeft', undefined])
    await w.find('[data-action="reset-hotkey"]').trigger('click')
    await w.find('[data-setting="edgeHide"]').trigger('click')
    expect([w.emitted('resetHotkey'), w.emitted('toggleEdgeHide')].map((e) => e?.length)).toEqual([1, 1])
    await w.setProps({ tab: 'about' })
    expect(labels(w)).toEqual(['匿名使用统计', '检查更新', '意见反馈', '导出日志'])
  })

  it('data tab actions, tabs by click and arrow keys, closing by the button and the overlay only', async () => {
    const w = mountWith(SettingsModal, props({ tab: 'data' }))
    await w.find('[data-action="backup"]').trigger('click')
    await w.find('[data-action="export"]').trigger('click')
    await w.find('[data-field="restore"]').trigger('change')
    await w.find('[data-field="import"]').trigger('change')
    expect(['backup', 'export', 'restore', 'import'].map((e) => w.emitted(e)?.length)).toEqual([1, 1, 1, 1])
    expect(w.find('[data-field="restore"]').attributes('accept')).toBe('.json')

    await w.find('[data-tab="about"]').trigger('click')
    expect(w.emitted('update:tab')).toEqual([['about']])
    await w.find('[data-tab="data"]').trigger('keydown', { key: 'ArrowRight' })
    await w.find('[data-tab="data"]').trigger('keydown', { key: 'Home' })
    expect(w.emitted('update:tab')!.slice(1)).toEqual([['about'], ['general']])
    expect(w.findAll('[role="tab"]').map((t) => t.attributes('tabindex'))).toEqual(['-1', '0', '-1'])

    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await w.find('.settings').trigger('click')
    expect(w.emitted('close')).toBeUndefined()
    await w.find('[data-testid="settings-overlay"]').trigger('click')
    await w.find('.settings .modal__close').trigger('click')
    expect(w.emitted('close')).toHaveLength(2)
  })
})
