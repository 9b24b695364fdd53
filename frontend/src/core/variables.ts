// Template variables: "{{name}}" and "{{name:default}}" placeholders, filled in each time a template is
// copied. Six built-in names are filled in by the program (time, date, a random number); the values
// the user confirmed for the other names are remembered under pn-var-history.
//
// Names are user text and are only ever used as keys of lists, sets and objects without a prototype,
// so "constructor" or "__proto__" are names like any other.
import { BUILTIN_VARIABLE_NAMES, STORAGE_KEYS } from './constants'
import { safeGetItem, saveJsonSetting } from './storage'

/** "{{", one or more characters other than "}" (line breaks and "{" included), "}}". */
const PLACEHOLDER = /\{\{([^}]+)\}\}/g

const BUILTINS: ReadonlySet<string> = new Set(BUILTIN_VARIABLE_NAMES)

export type VariableValues = Record<string, string>

/** An empty object without a prototype: any name is an own key and nothing else is found. */
export function emptyValues(): VariableValues {
  return Object.create(null) as VariableValues
}

export function isBuiltinVariable(name: string): boolean {
  return BUILTINS.has(name)
}

/** The inside of a placeholder split into its name and default (after the first colon), both trimmed. */
function parsePlaceholder(inside: string): { name: string; fallback: string } {
  const trimmed = inside.trim()
  const colon = trimmed.indexOf(':')
  if (colon < 0) return { name: trimmed, fallback: '' }
  return { name: trimmed.slice(0, colon).trim(), fallback: trimmed.slice(colon + 1).trim() }
}

/** The placeholder names in order of first appearance, each once, empty names left out. */
export function extractVariables(text: string): string[] {
  const seen = new Set<string>()
  for (const m of String(text ?? '').matchAll(PLACEHOLDER)) {
    const { name } = parsePlaceholder(m[1])
    if (name !== '') seen.add(name)
  }
  return [...seen]
}

/** The names the user is asked for: every placeholder name except the built-in ones. */
export function userVariables(text: string): string[] {
  return extractVariables(text).filter((n) => !BUILTINS.has(n))
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')

/**
 * The default written for the name: the first "{{" + name + ":" + default + "}}" (blanks allowed around
 * the colon, none between "{{" and the name; letters of the name compared without regard to case),
 * trimmed; "" when there is none.
 */
export function getVariableDefault(text: string, name: string): string {
  const pattern = new RegExp(`\\{\\{${escapeRegExp(name)}\\s*:\\s*([^}]+)\\}\\}`, 'i')
  const m = pattern.exec(String(text ?? ''))
  return m ? m[1].trim() : ''
}

const pad2 = (n: number) => String(n).padStart(2, '0')

/** A built-in name's text, taken anew for every occurrence; null for any other name. */
function builtinValue(name: string): string | null {
  switch (name) {
    case '当前时间':
    case 'time': {
      const now = new Date()
      return `${pad2(now.getHours())}:${pad2(now.getMinutes())}` // zh-CN short time, 24-hour clock
    }
    case '今天日期':
    case 'date': {
      const now = new Date()
      return `${now.getFullYear()}/${now.getMonth() + 1}/${now.getDate()}` // zh-CN numeric date
    }
    case '随机数':
    case 'random':
      return String(Math.floor(Math.random() * 10_000))
    default:
      return null
  }
}

function ownText(values: Readonly<Record<string, unknown>>, name: string): string {
  if (!Object.prototype.hasOwnProperty.call(values, name)) return ''
  const v = values[name]
  return typeof v === 'string' ? v : ''
}

/**
 * Replaces every placeholder in one pass: a built-in by its text, else by the non-empty value given,
 * else by the non-empty default, else by nothing. Replacements are not scanned again.
 */
export function applyVariables(text: string, values: Readonly<Record<string, unknown>> = {}): string {
  return String(text ?? '').replace(PLACEHOLDER, (_match, inside: string) => {
    const { name, fallback } = parsePlaceholder(inside)
    const builtin = builtinValue(name)
    if (builtin !== null) return builtin
    const given = ownText(values, name)
    return given !== '' ? given : fallback
  })
}

/**
 * The remembered values: the stored object's entries (name to text) without a prototype; a stored
 * value that is not an object reads as empty.
 */
export function getVarHistory(): Record<string, unknown> {
  const out = Object.create(null) as Record<string, unknown>
  const raw = safeGetItem(STORAGE_KEYS.varHistory)
  if (!raw) return out
  let parsed: unknown
  try {
    parsed = JSON.parse(raw)
  } catch {
    return out
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return out
  for (const [k, v] of Object.entries(parsed)) out[k] = v
  return out
}

/** Remembers the value for the name; a refused write is ignored. */
export function rememberVariableValue(name: string, value: string): void {
  const history = getVarHistory()
  history[name] = value
  saveJsonSetting(STORAGE_KEYS.varHistory, history)
}

/**
 * The dialog's first values for a plain template: the remembered value when not empty, else the
 * written default, else "".
 */
export function initialVariableValues(content: string, names: readonly string[]): VariableValues {
  const remembered = getVarHistory()
  const values = emptyValues()
  for (const name of names) {
    const fromHistory = remembered[name]
    values[name] = typeof fromHistory === 'string' && fromHistory !== '' ? fromHistory : getVariableDefault(content, name)
  }
  return values
}
