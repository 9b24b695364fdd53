import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  nextMonotonicId,
  normalizeHistory,
  normalizeTemplate,
  normalizeTemplates,
  sanitizeTemplates,
} from '../src/core/records'
import * as util from '../src/core/util'

afterEach(() => vi.useRealTimers())

const MAX_SAFE = Number.MAX_SAFE_INTEGER
const BIG = 2 ** 53

describe('nextMonotonicId', () => {
  it.each([
    [[], 1],
    [[3, -2, '9', NaN], 4],
    [[Infinity, 2], 3],
    [[0, -5], 1],
    [[1.5], 2.5],
  ])('%j -> %d', (ids, expected) => {
    expect(nextMonotonicId(ids as unknown[])).toBe(expected)
  })

  it.each([
    ['an id at 2^53', [2 ** 53], MAX_SAFE],
    ['the largest safe id taken too', [2 ** 53, MAX_SAFE], MAX_SAFE - 1],
    ['the largest safe id itself', [MAX_SAFE], MAX_SAFE - 1],
    ['a huge finite id', [1e300, MAX_SAFE, MAX_SAFE - 1], MAX_SAFE - 2],
    ['just below the limit', [MAX_SAFE - 1], MAX_SAFE],
  ])('beyond the safe-integer range gives the largest free safe integer: %s', (_name, ids, expected) => {
    expect(nextMonotonicId(ids)).toBe(expected)
  })

  it('is the helper the util module exports', () => {
    expect(util.nextMonotonicId).toBe(nextMonotonicId)
  })
})

describe('list repair gives unique ids', () => {
  const ids = (list: unknown[]) => normalizeTemplates(list).map((r) => r.id)
  it.each([
    ['duplicates after the first get numbers above every id', [{ id: 7 }, { id: 7 }, { id: 3 }], [7, 8, 3]],
    ['a numeric string is no id', [{ id: 2 }, { id: '2' }], [2, 3]],
    ['zeros with no positive id', [{ id: 0 }, { id: 0 }], [0, 1]],
    ['zeros with a later larger id', [{ id: 0 }, { id: 0 }, { id: 5 }], [0, 6, 5]],
    ['missing ids follow the maximum in order', [{}, { id: 4 }, null, { id: 4 }], [5, 4, 6, 7]],
    ['fractional and negative unique ids stay', [{ id: 1.5 }, { id: -3 }], [1.5, -3]],
    ['an empty list', [], []],
  ])('%s', (_name, list, expected) => {
    expect(ids(list)).toEqual(expected)
  })

  // Above 2^53 - 1 adding 1 no longer gives a new number: the repair must still end, and still keep
  // the first holder of an id, so it hands out the largest free safe integers instead.
  it.each([
    ['a duplicate at 2^53', [{ id: BIG }, { id: BIG }], [BIG, MAX_SAFE]],
    ['later ids are not taken from their holders', [{ id: BIG }, { id: BIG }, { id: MAX_SAFE }], [BIG, MAX_SAFE - 1, MAX_SAFE]],
    ['missing ids above a huge maximum', [{}, { id: 1e308 }, null, { id: 1e308 }], [MAX_SAFE, 1e308, MAX_SAFE - 1, MAX_SAFE - 2]],
  ])('huge ids: %s', (_name, list, expected) => {
    expect(ids(list)).toEqual(expected)
    expect(normalizeHistory(list).map((h) => h.id)).toEqual(expected)
  })

  it('works alike for the history', () => {
    expect(normalizeHistory([{ id: 7 }, { id: 7 }, { id: 3 }, 'x']).map((h) => h.id)).toEqual([7, 8, 3, 9])
  })
})

describe('normalizeTemplate field by field', () => {
  const NOW = 5_000
  const base = { id: 1, title: 'T', content: 'C', category: 'K', count: 2, createdAt: 10, updatedAt: 20 }
  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['blank title takes the first content line, trimmed', { title: '  ', content: '  hi there \nsecond' }, { title: 'hi there' }],
    ['blank title and content starting with a line feed give an empty title', { title: ' ', content: '\nbody' }, { title: '' }],
    ['a title keeps its outer blanks', { title: ' Hi ' }, { title: ' Hi ' }],
    ['a blank category becomes uncategorized', { category: '   ' }, { category: '' }],
    ['a category keeps its text unchanged', { category: ' 提示词 ' }, { category: ' 提示词 ' }],
    ['a negative count becomes 0', { count: -1 }, { count: 0 }],
    ['a count given as text becomes 0', { count: '3' }, { count: 0 }],
    ['content that is no string becomes empty', { content: 42 }, { content: '' }],
    ['an id given as text takes the fallback id', { id: '1' }, { id: 99 }],
    ['createdAt falls back to time, updatedAt to createdAt', { createdAt: undefined, updatedAt: undefined, time: 1000 }, { createdAt: 1000, updatedAt: 1000 }],
    ['createdAt as text falls back to now', { createdAt: '10', updatedAt: null }, { createdAt: NOW, updatedAt: NOW }],
  ])('%s', (_name, patch, expected) => {
    expect(normalizeTemplate({ ...base, ...patch }, 99, NOW)).toMatchObject(expected)
  })

  it('keeps optional fields only with their right types, and drops every other key', () => {
    const wrong = normalizeTemplate({ ...base, isEncrypted: 'true', passwordHash: 5, order: 'x', extra: 1 }, 99, NOW)
    expect(Object.keys(wrong)).toEqual(['id', 'title', 'content', 'category', 'count', 'createdAt', 'updatedAt'])
    expect(normalizeTemplate({ ...base, order: Infinity }, 99, NOW)).not.toHaveProperty('order')

    const right = normalizeTemplate({ order: 2, passwordHash: 'h', isEncrypted: false, ...base }, 99, NOW)
    expect(Object.keys(right)).toEqual([
      'id', 'title', 'content', 'category', 'count', 'createdAt', 'updatedAt', 'isEncrypted', 'passwordHash', 'order',
    ])
    expect(right).toMatchObject({ isEncrypted: false, passwordHash: 'h', order: 2 })
  })

  it('turns values that are no records into defaults with consecutive ids and one current time', () => {
    vi.useFakeTimers({ now: 123_456 })
    const out = normalizeTemplates([null, 5, 'text'])
    expect(out).toEqual([1, 2, 3].map((id) => ({
      id, title: '', content: '', category: '', count: 0, createdAt: 123_456, updatedAt: 123_456,
    })))
  })

  it('leaves a well-formed list as it was, without changing the input', () => {
    const input = [{ ...base, order: 0, extra: 'x' }, { ...base, id: 2, isEncrypted: true }]
    const copy = structuredClone(input)
    const out = normalizeTemplates(input)
    expect(input).toEqual(copy)
    expect(out).toEqual([{ ...base, order: 0 }, { ...base, id: 2, isEncrypted: true }])
    expect(out[0]).not.toBe(input[0])
  })
})

describe('normalizeHistory', () => {
  it('repairs each item and always sets pinned', () => {
    vi.useFakeTimers({ now: 777 })
    const out = normalizeHistory([
      { id: 1, content: 'a\nb', timestamp: 50, pinned: 'yes', extra: 1 },
      { id: 2, content: 'x', title: 'T', time: 60, pinned: true },
      { content: 3, time: '60' },
    ])
    expect(out).toEqual([
      { id: 1, content: 'a\nb', title: 'a', time: 50, pinned: false },
      { id: 2, content: 'x', title: 'T', time: 60, pinned: true },
      { id: 3, content: '', title: '', time: 777, pinned: false },
    ])
    expect(Object.keys(out[0])).toEqual(['id', 'content', 'title', 'time', 'pinned'])
  })
})

describe('sanitizeTemplates', () => {
  it('maps every category through the resolver', () => {
    const list = ['全部', '提示词']
    const resolve = (n: string) => (n !== '全部' && list.includes(n) ? n : '')
    const out = sanitizeTemplates(
      [{ id: 1, category: '提示词' }, { id: 2, category: '全部' }, { id: 3, category: 'gone' }, { id: 1 }],
      resolve,
    )
    expect(out.map((r) => [r.id, r.category])).toEqual([[1, '提示词'], [2, ''], [3, ''], [4, '']])
  })
})
