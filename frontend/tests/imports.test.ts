// The page's modules import one another without a circle: in a circle, whichever module the bundle
// evaluates first sees the others' exports still undefined, depending on which one was imported first.
// Only static imports count (a dynamic `import()` is evaluated later, and type imports not at all).
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, relative, resolve } from 'node:path'
import { describe, expect, it } from 'vitest'

const SRC = resolve(__dirname, '../src')
const STATIC_IMPORT = /^\s*(?:import|export)\s+(?!type\b)[^'"]*?\bfrom\s+'(\.[^']+)'/gm

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) return sourceFiles(path)
    return /\.(ts|vue)$/.test(name) ? [path] : []
  })
}

function resolveImport(from: string, spec: string): string | null {
  const base = resolve(dirname(from), spec)
  for (const path of [base, `${base}.ts`, join(base, 'index.ts')]) {
    try {
      if (statSync(path).isFile()) return path
    } catch {
      // not this one
    }
  }
  return null
}

/** Every chain of imports that leads from a module back to itself, as the modules' paths. */
function circles(files: string[]): string[][] {
  const imports = new Map<string, string[]>()
  for (const file of files) {
    const specs = [...readFileSync(file, 'utf8').matchAll(STATIC_IMPORT)].map((m) => m[1])
    imports.set(file, specs.map((s) => resolveImport(file, s)).filter((p): p is string => p !== null))
  }
  const found: string[][] = []
  const done = new Set<string>()
  const visit = (file: string, path: string[]) => {
    const at = path.indexOf(file)
    if (at >= 0) return void found.push(path.slice(at).map((p) => relative(SRC, p)))
    if (done.has(file)) return
    for (const next of imports.get(file) ?? []) visit(next, [...path, file])
    done.add(file)
  }
  for (const file of files) visit(file, [])
  return found
}

describe('the module graph', () => {
  it('has no circle of static imports', () => {
    const files = sourceFiles(SRC)
    expect(files.length).toBeGreaterThan(50) // the walk found the sources
    expect(circles(files)).toEqual([])
  })
})
