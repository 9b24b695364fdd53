import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  applyVariables,
  extractVariables,
  getVarHistory,
  getVariableDefault,
  initialVariableValues,
  rememberVariableValue,
  userVariables,
} from '../src/core/variables'
import { FakeStorage } from './support/fakeStorage'

let store: FakeStorage
beforeEach(() => {
  store = new FakeStorage()
  vi.stubGlobal('localStorage', store)
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date(2030, 2, 5, 9, 5)) // the fifth of March 2030, 09:05 local time
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('placeholders', () => {
  // text, names asked for (built-ins included), values given, copied text
  it.each([
    ['Dear {{name}}, {{ name }} and {{name:friend}}', ['name'], { name: 'friend' }, 'Dear friend, friend and friend'],
    ['Dear {{name}}, {{ name }} and {{name:friend}}', ['name'], { name: '' }, 'Dear ,  and friend'],
    ['{{a:b:c}}', ['a'], {}, 'b:c'],
    ['{{ a : spaced default }}', ['a'], {}, 'spaced default'],
    ['{{}} and {{ }} and {{:x}}', [], {}, '{{}} and  and x'],
    ['{{date}} {{今天日期}} {{time}} {{当前时间}}', ['date', '今天日期', 'time', '当前时间'], {}, '2030/3/5 2030/3/5 09:05 09:05'],
    ['{{time:x}} {{Time}} {{Date}}', ['time', 'Time', 'Date'], { Time: 'T' }, '09:05 T '],
    ['{{multi\nline}} {{a{b}}', ['multi\nline', 'a{b'], { 'a{b': '1' }, ' 1'],
    ['{{x}} gives $& and {{y}}', ['x', 'y'], { x: '{{y}}', y: '$&' }, '{{y}} gives $& and $&'],
    ['{{constructor}} {{__proto__}} {{toString:d}} {{hasOwnProperty}}', ['constructor', '__proto__', 'toString', 'hasOwnProperty'], {}, '  d '],
    ['{{__proto__}}/{{constructor}}', ['__proto__', 'constructor'], JSON.parse('{"__proto__":"p","constructor":"c"}'), 'p/c'],
  ])('%j', (text, names, values, copied) => {
    expect(extractVariables(text)).toEqual(names)
    expect(applyVariables(text, values)).toBe(copied)
  })

  it('user variables leave out exactly the six built-in names', () => {
    expect(userVariables('{{随机数}} {{random}} {{date}} {{Random}} {{name}}')).toEqual(['Random', 'name'])
  })

  it('{{random}} twice gives two numbers of 0 to 9999 drawn each time', () => {
    const random = vi.spyOn(Math, 'random').mockReturnValueOnce(0).mockReturnValueOnce(0.99999)
    expect(applyVariables('{{random}}-{{随机数}}')).toBe('0-9999')
    expect(random).toHaveBeenCalledTimes(2)
  })

  it.each([
    ['{{name:friend}}', 'name', 'friend'],
    ['{{Name : Friend }}', 'name', 'Friend'], // letters of the name without regard to case
    ['{{ name:x}}', 'name', ''], // no blank between the braces and the name
    ['{{a.b:dot}} {{axb:x}}', 'a.b', 'dot'], // the name is literal text, not a pattern
    ['{{n}} {{n:first}} {{n:second}}', 'n', 'first'],
    ['{{n:}}', 'n', ''],
    ['{{(x:paren}}', '(x', 'paren'],
  ])('getVariableDefault(%j, %j) = %j', (text, name, fallback) => {
    expect(getVariableDefault(text, name)).toBe(fallback)
  })
})

describe('remembered values', () => {
  it.each([['not json'], ['[1,2]'], ['null'], ['"text"']])('a stored %s reads as empty and is rewritten as a fresh object', (raw) => {
    store.setItem('pn-var-history', raw)
    expect(Object.keys(getVarHistory())).toEqual([])
    rememberVariableValue('name', 'Ann')
    expect(JSON.parse(store.getItem('pn-var-history')!)).toEqual({ name: 'Ann' })
  })

  it('names such as __proto__ and constructor are stored as entries and touch no prototype', () => {
    rememberVariableValue('__proto__', 'p')
    rememberVariableValue('constructor', 'c')
    expect(JSON.parse(store.getItem('pn-var-history')!)).toEqual(JSON.parse('{"__proto__":"p","constructor":"c"}'))
    expect(({} as Record<string, unknown>).p).toBeUndefined()
    expect(Object.prototype.hasOwnProperty.call(Object.prototype, 'p')).toBe(false)
    expect(initialVariableValues('{{constructor}} {{__proto__}} {{toString:d}}', ['constructor', '__proto__', 'toString'])).toEqual(
      Object.assign(Object.create(null), JSON.parse('{"constructor":"c","__proto__":"p","toString":"d"}')),
    )
  })

  it('the first values: remembered when not empty, else the written default, else empty', () => {
    store.setItem('pn-var-history', JSON.stringify({ a: 'kept', b: '', c: 5 }))
    expect({ ...initialVariableValues('{{a:da}} {{b:db}} {{c:dc}} {{d}}', ['a', 'b', 'c', 'd']) }).toEqual({
      a: 'kept',
      b: 'db',
      c: 'dc',
      d: '',
    })
  })
})
