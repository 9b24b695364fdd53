import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { acceptedSettings, applySyncedSettings, isPlainObject } from '../src/core/settings'
import { i18n } from '../src/i18n'
import { FakeStorage } from './support/fakeStorage'

let store: FakeStorage
beforeEach(() => {
  store = new FakeStorage()
  vi.stubGlobal('localStorage', store)
  i18n.global.locale.value = 'zh-CN'
})
afterEach(() => {
  vi.unstubAllGlobals()
  i18n.global.locale.value = 'zh-CN'
})

describe('the value rules of a received settings object', () => {
  it('isPlainObject', () => {
    expect([{}, { a: 1 }, [], null, 'x', 1, undefined].map(isPlainObject)).toEqual([true, true, false, false, false, false, false])
  })

  it.each([
    [{ opacity: 0.1 }, { opacity: 0.3 }],
    [{ opacity: 5 }, { opacity: 1 }],
    [{ opacity: '0.5' }, {}],
    [{ autoShowDelay: 60000 }, { autoShowDelay: 60000 }],
    [{ autoShowDelay: 0 }, { autoShowDelay: 0 }],
    [{ autoShowDelay: 2.5 }, { autoShowDelay: 2.5 }],
    [{ autoShowDelay: 60001 }, {}],
    [{ autoShowDelay: -1 }, {}],
    [{ autoShowDelay: '2' }, {}],
    [{ sortMode: 'title', locale: 'en', dark: true }, { dark: true }],
    [{ sortMode: 'custom', locale: 'en-US' }, { sortMode: 'custom', locale: 'en-US' }],
    [{ locale: 'fr-FR', pinned: false, edgeHide: 1 }, { pinned: false }],
    [{ autoHide: 'true', autoPaste: false, other: 1 }, { autoPaste: false }],
    [[{ dark: true }], {}],
    [null, {}],
  ])('%j gives %j', (input, expected) => {
    expect(acceptedSettings(input)).toEqual(expected)
  })
})

describe('applySyncedSettings', () => {
  function context() {
    return {
      applyDarkMode: vi.fn(),
      applyOpacity: vi.fn(),
      autoHideOnCopy: ref(true),
      autoPaste: ref(true),
      applyEdgeHide: vi.fn(),
      autoShowDelay: ref(3),
      sortMode: ref('count'),
      currentLocale: ref('zh-CN'),
    }
  }

  it('puts every valid key into effect and stores it; the pin is never applied', () => {
    const ctx = context()
    applySyncedSettings(
      { dark: true, opacity: 0.1, autoHide: false, autoPaste: false, pinned: false, edgeHide: true, autoShowDelay: 10, sortMode: 'custom', locale: 'en-US' },
      ctx,
    )
    expect(ctx.applyDarkMode).toHaveBeenCalledWith(true)
    expect(ctx.applyOpacity).toHaveBeenCalledWith(0.3)
    expect(ctx.applyEdgeHide).toHaveBeenCalledWith(true)
    expect([ctx.autoHideOnCopy.value, ctx.autoPaste.value, ctx.autoShowDelay.value, ctx.sortMode.value, ctx.currentLocale.value]).toEqual([
      false,
      false,
      10,
      'custom',
      'en-US',
    ])
    expect(i18n.global.locale.value).toBe('en-US')
    expect(Object.fromEntries(store.writes)).toEqual({
      'pn-opacity': '0.3',
      'pn-autohide': '0',
      'pn-autopaste': '0',
      'pn-auto-show-delay': '10',
      'pn-sort-mode': 'custom',
      'pn-locale': 'en-US',
    })
  })

  it('skips bad keys one by one and ignores what is not a plain object', async () => {
    const ctx = context()
    applySyncedSettings({ sortMode: 'title', locale: 'en', autoShowDelay: -1, opacity: '0.5', autoPaste: false }, ctx)
    expect(ctx.sortMode.value).toBe('count')
    expect(ctx.currentLocale.value).toBe('zh-CN')
    expect(ctx.autoShowDelay.value).toBe(3)
    expect(ctx.applyOpacity).not.toHaveBeenCalled()
    expect(ctx.autoPaste.value).toBe(false)
    for (const value of [null, [], 'x']) applySyncedSettings(value, ctx)
    expect(store.writes).toEqual([['pn-autopaste', '0']])

    // A refused edge-hide change is its owner's to report; it does not escape the applier.
    ctx.applyEdgeHide.mockRejectedValue('refused')
    applySyncedSettings({ edgeHide: true }, ctx)
    await Promise.resolve()
  })
})
