// The library saved record by record inside the program: after every save the host holds exactly
// JSON.stringify of the library, and only what changed crossed; a write larger than one message crosses
// in pieces.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeHost, type FakeHost } from './support/fakeHost'
import { decodeStorageWrite, type DecodedStorageWrite } from './support/storageWrites.mjs'
import { encodeStorageLoad, MESSAGE_TEXT_UNITS } from '../src/core/hostStorage'

const KEY = 'plenoras-v1'
type Rec = Record<string, unknown> & { id: number | string }

let host: FakeHost
/** The host's store as the writes leave it, and every write it received, read back. */
let held: Map<string, string>
let received: DecodedStorageWrite[]
let pieces: string[]

const rec = (id: number, title = `t${id}`): Rec => ({
  id,
  title,
  content: `第${id}条 🙂`,
  category: '',
  count: 0,
  createdAt: 1_700_000_000_000,
  updatedAt: 1_700_000_000_000,
})

beforeEach(() => {
  host = installFakeHost()
  held = new Map()
  received = []
  pieces = []
  host.answers.set('storage_write', (args: { text: string; part?: number; parts?: number }) => {
    if ((args.part ?? 0) === 0) pieces = []
    pieces.push(args.text)
    if ((args.part ?? 0) < (args.parts ?? 1) - 1) return null
    const write = decodeStorageWrite(pieces.join(''))
    write.applyTo({ get: (k) => held.get(k) ?? null, set: (k, v) => held.set(k, v), remove: (k) => held.delete(k) })
    received.push(write)
    return null
  })
})
afterEach(() => host.uninstall())

/** A page whose storage the host loaded with `library` kept as rows, the records adopted as stored. */
async function open(library: Rec[]) {
  held.set(KEY, JSON.stringify(library))
  const load = { items: { [KEY]: held.get(KEY)! }, notices: [], records: [KEY] }
  host.answers.set('storage_load', encodeStorageLoad(load))
  vi.resetModules()
  const storage = await import('../src/core/storage')
  await storage.openPageStorage()
  const records = JSON.parse(storage.safeGetItem(KEY)!) as Rec[]
  storage.adoptStoredRecords(KEY, records)
  return { storage, records }
}

/** What the last save handed over, in short. */
function crossed() {
  const w = received.at(-1)!
  if (w.op !== 'records') return { op: w.op }
  return { replace: w.replace, put: w.put!.map(([id]) => id), remove: w.remove, order: w.order !== null }
}

describe('the library saved record by record', () => {
  it('leaves the host with the library as JSON.stringify writes it, handing over only what changed', async () => {
    const { storage, records } = await open(Array.from({ length: 1_000 }, (_, i) => rec(i + 1)))
    let lib = records
    let gone: string[] = []
    type Crossed = ReturnType<typeof crossed>
    const steps: [string, () => void, Crossed | null | (() => Crossed)][] = [
      ['nothing changed', () => {}, null],
      ['a use counted', () => (lib[4].count = 1), { replace: false, put: ['5'], remove: [], order: false }],
      [
        'a new one at the front',
        () => lib.unshift(rec(5000, 'new')),
        { replace: false, put: ['5000'], remove: [], order: true },
      ],
      ['one deleted', () => lib.splice(10, 1), { replace: false, put: [], remove: ['10'], order: false }],
      [
        'two imported at the end',
        () => lib.push(rec(6000), rec(6001)),
        { replace: false, put: ['6000', '6001'], remove: [], order: false },
      ],
      [
        'one dragged down',
        () => lib.splice(300, 0, ...lib.splice(3, 1)),
        { replace: false, put: [], remove: [], order: true },
      ],
      [
        'a field added and one taken away',
        () => ((lib[0].isEncrypted = true), delete lib[1].category),
        { replace: false, put: ['5000', '1'], remove: [], order: false },
      ],
      ['an object field changed inside', () => (lib[2].meta = { a: 1 }), { replace: false, put: ['2'], remove: [], order: false }],
      [
        '...and changed again in place',
        () => ((lib[2].meta as { a: number }).a = 2),
        { replace: false, put: ['2'], remove: [], order: false },
      ],
      [
        'a restore: a new list, some records the same',
        () => {
          gone = lib.map((r) => String(r.id)).filter((id) => id !== '1' && id !== '2')
          lib = [rec(1), rec(2, 'other'), rec(7777)]
        },
        () => ({ replace: false, put: ['1', '2', '7777'], remove: gone, order: false }),
      ],
      ['ids repeated: the text crosses whole', () => lib.push(rec(1)), { op: 'set' }],
      [
        'unique again: every record, as a whole',
        () => lib.pop(),
        { replace: true, put: ['1', '2', '7777'], remove: [], order: false },
      ],
      ['emptied', () => (lib = []), { op: 'set' }],
    ]
    for (const [name, change, expected] of steps) {
      const before = received.length
      change()
      await storage.storeRecords(KEY, lib)
      expect(held.get(KEY), name).toBe(JSON.stringify(lib))
      expect(storage.safeGetItem(KEY), name).toBe(JSON.stringify(lib))
      if (expected === null) expect(received.length, name).toBe(before)
      else expect(crossed(), name).toEqual(typeof expected === 'function' ? expected() : expected)
    }
  })

  it('hands over every record after a failed write, whatever the host kept of it', async () => {
    const { storage, records } = await open([rec(1), rec(2), rec(3)])
    host.failures.set('storage_write', '写入本地存储失败: database or disk is full')
    records[0].count = 5
    await expect(storage.storeRecords(KEY, records)).rejects.toMatch('disk is full')
    host.failures.delete('storage_write')
    records[1].count = 6
    await storage.storeRecords(KEY, records)
    expect(crossed()).toEqual({ replace: true, put: ['1', '2', '3'], remove: [], order: false })
    expect(held.get(KEY)).toBe(JSON.stringify(records))
  })

  it('crosses in pieces of at most one message each', async () => {
    const { storage, records } = await open([rec(1)])
    // Characters beyond the BMP everywhere: a piece must never end between the two halves of one.
    const big = Array.from({ length: 3 }, (_, i) => ({
      ...rec(10 + i),
      content: '😀'.repeat(MESSAGE_TEXT_UNITS / 2 + 7),
    }))
    records.push(...big)
    const piecesSent = () =>
      host.sent
        .filter((m) => m.name === 'storage_write')
        .map((m) => m.args as { text: string; part: number; parts: number; write: number })
    await storage.storeRecords(KEY, records)
    const sent = piecesSent()
    expect(sent.length).toBeGreaterThan(3)
    // Every piece names its write, which the host continues with that piece alone.
    expect(Number.isSafeInteger(sent[0].write)).toBe(true)
    sent.forEach((piece, i) => {
      expect(piece.part).toBe(i)
      expect(piece.parts).toBe(sent.length)
      expect(piece.write).toBe(sent[0].write)
      expect(piece.text.length).toBeLessThanOrEqual(MESSAGE_TEXT_UNITS)
      expect((piece.text as string & { isWellFormed(): boolean }).isWellFormed()).toBe(true)
    })
    expect(held.get(KEY)).toBe(JSON.stringify(records))

    // The next write in pieces has a number of its own.
    await storage.storeRecords(KEY, records.map((r) => ({ ...r, title: `${r.title}!` })))
    const next = piecesSent().slice(sent.length)
    expect(next.length).toBeGreaterThan(1)
    expect(new Set(next.map((p) => p.write))).toEqual(new Set([next[0].write]))
    expect(next[0].write).not.toBe(sent[0].write)
  })
})
