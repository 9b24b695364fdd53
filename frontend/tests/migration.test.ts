import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { runSettingsMigration } from '../src/core/migration'
import { logger } from '../src/core/log'
import { FakeStorage } from './support/fakeStorage'

/** A storage that refuses writes or removals of chosen keys (a full or broken storage mid-way). */
class FailingStorage extends FakeStorage {
  failWrite = (_key: string) => false
  failRemove = (_key: string) => false
  setItem(key: string, value: string): void {
    if (this.failWrite(key)) throw new DOMException('full', 'QuotaExceededError')
    super.setItem(key, value)
  }
  removeItem(key: string): void {
    if (this.failRemove(key)) throw new DOMException('denied', 'SecurityError')
    super.removeItem(key)
  }
}

let store: FailingStorage
const put = (entries: Record<string, string>) => {
  for (const [k, v] of Object.entries(entries)) store.setItem(k, v)
  store.writes = []
}
const all = () => Object.fromEntries(Array.from({ length: store.length }, (_, i) => store.key(i)!).map((k) => [k, store.getItem(k)]))

let info: ReturnType<typeof vi.spyOn>
let warn: ReturnType<typeof vi.spyOn>
let error: ReturnType<typeof vi.spyOn>
beforeEach(() => {
  store = new FailingStorage()
  vi.stubGlobal('localStorage', store)
  info = vi.spyOn(logger, 'info').mockImplementation(() => {})
  warn = vi.spyOn(logger, 'warn').mockImplementation(() => {})
  error = vi.spyOn(logger, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

const windowState = JSON.stringify({ x: 10, y: 20, width: 300, height: 0 })
const history = JSON.stringify([
  { id: 7, content: 'a', title: 'A', time: 5 },
  { id: 7, content: 'b', time: 6 },
])
const repairedHistory = JSON.stringify([
  { id: 7, content: 'a', title: 'A', time: 5, pinned: false },
  { id: 8, content: 'b', title: 'b', time: 6, pinned: false },
])

describe('settings layout migration', () => {
  // stored before -> stored after (keys not named are unchanged); every case ends at "v4".
  const cases: [string, Record<string, string>, Record<string, string | null>][] = [
    ['a first start (no keys at all)', {}, { 'pn-autohide': '0', 'pn-autopaste': '1' }],
    [
      'v1 (no version key): hide-after-copy off, position dropped, history repaired, paste default',
      { 'pn-autohide': '1', 'pn-window-state': windowState, 'pn-clipboard-history': history },
      {
        'pn-autohide': '0',
        'pn-autopaste': '1',
        'pn-window-state': JSON.stringify({ width: 300, height: 540 }),
        'pn-clipboard-history': repairedHistory,
      },
    ],
    ['an empty version text counts as v1', { 'pn-settings-version': '', 'pn-autohide': '1' }, { 'pn-autohide': '0', 'pn-autopaste': '1' }],
    [
      'v2: only the last two steps; a stored "0" stays',
      { 'pn-settings-version': 'v2', 'pn-autohide': '0', 'pn-window-state': '{"x":1,"y":2}' },
      { 'pn-autohide': '0', 'pn-autopaste': '1', 'pn-window-state': JSON.stringify({ width: 280, height: 540 }) },
    ],
    [
      'v2: a window state that is not JSON, or null, is removed; a history that is no array is left',
      { 'pn-settings-version': 'v2', 'pn-window-state': 'null', 'pn-clipboard-history': '{"a":1}' },
      { 'pn-window-state': null, 'pn-clipboard-history': '{"a":1}', 'pn-autohide': '1', 'pn-autopaste': '1' },
    ],
    [
      'v3: missing switches get their defaults, a stored one is kept, the position stays',
      { 'pn-settings-version': 'v3', 'pn-autopaste': '0', 'pn-window-state': windowState },
      { 'pn-autohide': '1', 'pn-autopaste': '0', 'pn-window-state': windowState },
    ],
  ]
  it.each(cases)('%s', (_name, before, changes) => {
    put({ 'plenoras-v1': '[]', ...before })
    runSettingsMigration()
    const expected: Record<string, string | null> = { 'plenoras-v1': '[]', ...before, 'pn-settings-version': 'v4' }
    for (const [k, v] of Object.entries(changes)) {
      if (v === null) delete expected[k]
      else expected[k] = v
    }
    expect(all()).toEqual(expected)
    const from = before['pn-settings-version'] ?? 'null'
    expect(info).toHaveBeenCalledWith(`数据迁移 ${from} -> v4 完成`)
    expect(error).not.toHaveBeenCalled()
  })

  it('a version of "v2" runs the v3→v4 step and logs it', () => {
    put({ 'pn-settings-version': 'v2' })
    runSettingsMigration()
    expect(info).toHaveBeenCalledWith('v3→v4 迁移：自动粘贴和自动隐藏默认值已补齐（不覆盖用户设置）')
  })

  it.each(['v4', 'v5', 'latest'])('version "%s" changes nothing', (version) => {
    put({ 'pn-settings-version': version, 'pn-autohide': '1', 'pn-window-state': windowState })
    runSettingsMigration()
    expect(store.writes).toEqual([])
    expect(all()).toEqual({ 'pn-settings-version': version, 'pn-autohide': '1', 'pn-window-state': windowState })
    if (version === 'v4') expect(warn).not.toHaveBeenCalled()
    else expect(warn).toHaveBeenCalledWith(`数据迁移跳过：无法识别的版本号 "${version}"`)
  })

  it('removes snapshots left by an earlier run', () => {
    put({ 'pn-settings-version': 'v3', 'pn-migration-backup-v1': '{}' })
    runSettingsMigration()
    expect(Object.keys(all()).filter((k) => k.startsWith('pn-migration-backup-'))).toEqual([])
  })
})

describe('a migration that fails part-way', () => {
  const before = {
    'pn-settings-version': 'v2',
    'pn-autohide': '0',
    'pn-window-state': windowState,
    'pn-clipboard-history': history,
    'plenoras-v1': '[{"id":1}]',
  }

  it('storage refusing a step: every key back as it was, no snapshot left, retried at the next start', () => {
    put(before)
    store.failWrite = (k) => k === 'pn-clipboard-history' // after the window state was rewritten
    runSettingsMigration()
    expect(all()).toEqual(before)
    expect(error).toHaveBeenCalledWith('数据迁移 v2 -> v4 失败，已回滚', { error: '写入 pn-clipboard-history 失败' })

    store.failWrite = () => false
    runSettingsMigration()
    expect(all()['pn-settings-version']).toBe('v4')
    expect(all()['pn-window-state']).toBe(JSON.stringify({ width: 300, height: 540 }))
  })

  it('a failure after the version was written takes the version back too', () => {
    put({ ...before, 'pn-migration-backup-v1': '{}' })
    // The old snapshot cannot be removed: the last step fails after "v4" was written.
    store.failRemove = (k) => k === 'pn-migration-backup-v1'
    runSettingsMigration()
    expect(all()).toEqual({ ...before, 'pn-migration-backup-v1': '{}' })
    expect(error).toHaveBeenCalledWith('数据迁移 v2 -> v4 失败，已回滚', expect.anything())
  })

  it('a snapshot that cannot be stored: nothing changes; a failing rollback only goes to the console', () => {
    const first = { 'pn-autohide': '1', 'plenoras-v1': 'x'.repeat(100) }
    put(first)
    store.quota = 150 // too small for a second copy of the library
    runSettingsMigration()
    expect(all()).toEqual(first)

    const console_ = vi.spyOn(console, 'error').mockImplementation(() => {})
    store.quota = Infinity
    put({ 'pn-settings-version': 'v2', 'pn-window-state': windowState, 'pn-clipboard-history': '[]' })
    // The step's first write succeeds, the next fails; so does putting the first back.
    let refused = 0
    store.failWrite = (k) => k === 'pn-clipboard-history' || (k === 'pn-window-state' && refused++ > 0)
    runSettingsMigration()
    expect(console_).toHaveBeenCalledWith('[Migration] 回滚失败，数据可能处于不一致状态:', new Error('写入 pn-window-state 失败'))
  })
})
