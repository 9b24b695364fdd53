import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  loadBoolSetting,
  safeGetItem,
  safeRemoveItem,
  safeSetItem,
  saveBoolSetting,
  saveJsonSetting,
} from '../src/core/storage'
import { COMMAND_TIMEOUTS, commandTimeout, STORAGE_KEYS } from '../src/core/constants'
import { FakeStorage } from './support/fakeStorage'

let store: FakeStorage
beforeEach(() => {
  store = new FakeStorage()
  vi.stubGlobal('localStorage', store)
})
afterEach(() => vi.unstubAllGlobals())

describe('storage helpers', () => {
  it('store booleans as "1"/"0" and read only "1" as true', () => {
    saveBoolSetting(STORAGE_KEYS.dark, true)
    expect(store.getItem('pn-dark')).toBe('1')
    saveBoolSetting(STORAGE_KEYS.dark, false)
    expect(store.getItem('pn-dark')).toBe('0')

    const cases: [string | null, boolean, boolean][] = [
      // stored, default, expected
      ['1', false, true],
      ['0', true, false],
      ['true', true, false],
      ['', true, false],
      [null, true, true],
      [null, false, false],
    ]
    for (const [stored, def, expected] of cases) {
      if (stored === null) store.removeItem('k')
      else store.setItem('k', stored)
      expect(loadBoolSetting('k', def), `${stored} / default ${def}`).toBe(expected)
    }
  })

  it('write JSON text and report success', () => {
    expect(saveJsonSetting('j', { a: [1, 'x'], b: true })).toBe(true)
    expect(store.getItem('j')).toBe('{"a":[1,"x"],"b":true}')
    expect(safeSetItem('t', 'text')).toBe(true)
  })

  it('never throw when storage refuses; writes report false', () => {
    store.refuseAll = true
    expect(safeSetItem('a', 'x')).toBe(false)
    expect(saveJsonSetting('a', [1])).toBe(false)
    expect(() => saveBoolSetting('a', true)).not.toThrow()
    expect(() => safeRemoveItem('a')).not.toThrow()
    store.refuseAll = false
    store.quota = 5
    expect(safeSetItem('a', 'longer than five')).toBe(false)
  })

  it('survive storage that is missing or whose every access throws', () => {
    vi.stubGlobal('localStorage', undefined)
    expect(safeSetItem('a', 'x')).toBe(false)
    expect(safeGetItem('a')).toBeNull()
    expect(loadBoolSetting('a', true)).toBe(true)
    const hostile = new Proxy({}, { get: () => { throw new Error('disabled') } })
    vi.stubGlobal('localStorage', hostile)
    expect(safeSetItem('a', 'x')).toBe(false)
    expect(loadBoolSetting('a', true)).toBe(true)
    expect(() => safeRemoveItem('a')).not.toThrow()
  })

  it('refuse values without JSON text instead of storing "undefined"', () => {
    const cyclic: Record<string, unknown> = {}
    cyclic.self = cyclic
    expect(saveJsonSetting('c', cyclic)).toBe(false)
    expect(saveJsonSetting('u', undefined)).toBe(false)
    expect(store.getItem('c')).toBeNull()
    expect(store.getItem('u')).toBeNull()
  })
})

describe('key table and time-outs', () => {
  it('keys are unique and follow the naming rule', () => {
    const keys = Object.values(STORAGE_KEYS)
    expect(new Set(keys).size).toBe(keys.length)
    for (const k of keys) expect(k === 'plenoras-v1' || k.startsWith('pn-')).toBe(true)
  })

  it('gives each command its call time-out, 30 s when not listed', () => {
    const cases: [string, number][] = [
      ['send_ctrl_v', 10_000],
      ['api_sync_status', 15_000],
      ['auto_update', 30_000],
      ['api_sync_upload', 60_000],
      ['webdav_download', 120_000],
      ['download_patch', 300_000],
      ['not_a_command', 30_000],
      ['toString', 30_000],
    ]
    for (const [cmd, ms] of cases) expect(commandTimeout(cmd), cmd).toBe(ms)
    expect(Object.keys(COMMAND_TIMEOUTS)).toHaveLength(30)
  })
})
