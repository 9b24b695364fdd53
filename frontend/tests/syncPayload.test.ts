import { describe, expect, it } from 'vitest'
import {
  collectSyncPayload,
  jsonLength,
  normalizeSyncTimestamp,
  truncatedTemplateTotal,
} from '../src/core/syncPayload'
import type { HistoryItem, TemplateRecord } from '../src/core/records'
import type { SettingsSnapshot } from '../src/core/settings'

const LIMIT = 2_097_152
const NOW = 1_750_000_000_000
const DAY = 86_400_000

describe('sync time stamps', () => {
  it.each([
    [undefined, null],
    [null, null],
    ['', null],
    [NOW, NOW],
    [1_750_000_000, NOW], // ten digits: seconds
    [0, null], // never synced
    [-5, null],
    [Number.NaN, null],
    [NOW + DAY, NOW + DAY],
    [NOW + DAY + 1, null], // more than a day ahead
    [(NOW + DAY) / 1000 + 1, null], // also when given in seconds
    [new Date(NOW).toISOString(), NOW],
    ['not a date', null],
    [{}, null],
  ])('%o -> %o', (value, expected) => {
    expect(normalizeSyncTimestamp(value, NOW)).toBe(expected)
  })
})

const settings: SettingsSnapshot = {
  dark: false,
  opacity: 1,
  autoHide: true,
  autoPaste: true,
  pinned: true,
  edgeHide: false,
  autoShowDelay: 3,
  sortMode: 'count',
  locale: 'zh-CN',
}
const record = (id: number, content = ''): TemplateRecord => ({
  id,
  title: `t${id}`,
  content,
  category: '',
  count: 0,
  createdAt: 1,
  updatedAt: 1,
})
const item = (id: number, content = ''): HistoryItem => ({ id, content, title: `h${id}`, time: 1, pinned: false })

/** A state whose payload is exactly `length` characters long (the first template's content pads it). */
function stateOfLength(length: number, templates = 300, history = 30) {
  const source = {
    templates: Array.from({ length: templates }, (_, i) => record(i + 1, 'x'.repeat(500))),
    categories: ['全部', '客服话术'],
    settings,
    clipboardHistory: Array.from({ length: history }, (_, i) => item(i + 1, 'y'.repeat(100))),
  }
  const missing = length - jsonLength({ ...source })
  source.templates[0] = record(1, 'x'.repeat(500 + missing))
  expect(jsonLength(source)).toBe(length)
  return source
}

describe('the payload and the size limit', () => {
  it('a payload of exactly the limit is sent whole, in key order, with the first 30 history items', () => {
    const source = stateOfLength(LIMIT)
    source.clipboardHistory.push(item(99)) // the 31st is never sent
    const { payload, truncation } = collectSyncPayload(source)
    expect(truncation).toBeNull()
    expect(jsonLength(payload)).toBe(LIMIT)
    expect(Object.keys(payload)).toEqual(['templates', 'categories', 'settings', 'clipboardHistory'])
    expect(payload.templates).toHaveLength(300)
    expect(payload.clipboardHistory).toHaveLength(30)
    expect(source.clipboardHistory).toHaveLength(31) // the state is not changed
  })

  it('one character more is cut: at most 200 templates and 10 history items at once, then it fits', () => {
    const source = stateOfLength(LIMIT + 1)
    const { payload, truncation } = collectSyncPayload(source)
    // ratio just under 1: floor(300 x 0.9) = 269 -> 200, floor(30 x 0.9) = 26 -> 10
    expect(truncation).toEqual({ templates: { kept: 200, total: 300 }, clipboardHistory: { kept: 10, total: 30 } })
    expect(payload.templates.map((r) => r.id)).toEqual(source.templates.slice(0, 200).map((r) => r.id))
    expect(payload.truncatedFrom).toEqual({ templates: 300, clipboardHistory: 30 })
    expect(jsonLength(payload)).toBeLessThanOrEqual(LIMIT)
    expect(source.templates).toHaveLength(300)
  })

  it('steps of 10 templates follow the first cut until it fits; without templates, steps of 5 history items', () => {
    // 3 MB in the first 15 of 20 templates: the ratio keeps floor(20 x 0.7 x 0.9) = 12, still 2.4 MB.
    const big = {
      templates: Array.from({ length: 20 }, (_, i) => record(i + 1, i < 15 ? 'z'.repeat(200_000) : '')),
      categories: [],
      settings,
      clipboardHistory: Array.from({ length: 30 }, (_, i) => item(i + 1)),
    }
    const { payload, truncation } = collectSyncPayload(big)
    expect(truncation).toEqual({ templates: { kept: 2, total: 20 }, clipboardHistory: { kept: 10, total: 30 } })
    expect(jsonLength(payload)).toBeLessThanOrEqual(LIMIT)

    // The same weight in the history: 10 items kept at first (3 MB), then 5.
    const history = { ...big, templates: [], clipboardHistory: Array.from({ length: 30 }, (_, i) => item(i, i < 10 ? 'h'.repeat(300_000) : '')) }
    const cut = collectSyncPayload(history)
    expect(cut.truncation).toEqual({ templates: { kept: 0, total: 0 }, clipboardHistory: { kept: 5, total: 30 } })
  })

  it('a library whose first template alone is over the limit is sent with no templates', () => {
    const source = { templates: [record(1, 'x'.repeat(LIMIT)), record(2)], categories: [], settings, clipboardHistory: [item(1)] }
    const { payload, truncation } = collectSyncPayload(source)
    expect(payload.templates).toEqual([])
    expect(payload.clipboardHistory).toEqual([])
    expect(truncation).toEqual({ templates: { kept: 0, total: 2 }, clipboardHistory: { kept: 0, total: 1 } })
  })

  it('a received copy tells whether it was cut from a larger library', () => {
    expect(truncatedTemplateTotal({ templates: [1, 2], truncatedFrom: { templates: 9, clipboardHistory: 0 } })).toBe(9)
    expect(truncatedTemplateTotal({ templates: [1, 2], truncatedFrom: { templates: 2 } })).toBeNull()
    expect(truncatedTemplateTotal({ templates: [1, 2] })).toBeNull()
    expect(truncatedTemplateTotal({ templates: [], truncatedFrom: { templates: 'many' } })).toBeNull()
  })
})
