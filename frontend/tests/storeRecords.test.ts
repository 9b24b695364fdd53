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

/** A page whose storage the host loaded with `library` kept as rows (its modules loaded afresh). */
async function load(library: Rec[]) {
  held.set(KEY, JSON.stringify(library))
  const load = { items: { [KEY]: held.get(KEY)! }, notices: [], records: [KEY] }
  host.answers.set('storage_load', encodeStorageLoad(load))
  vi.resetModules()
  const storage = await import('../src/core/storage')
  await storage.openPageStorage()
  return storage
}

/** The same, the records adopted as stored. */
async function open(library: Rec[]) {
  const storage = await load(library)
  const records = JSON.parse(storage.safeGetItem(KEY)!) as Rec[]
  storage.adoptStoredRecords(KEY, records)
  return { storage, records }
}

/** What the last save handed over, in short. */
function crossed(w = received.at(-1)!) {
  if (w.op !== 'records') return { op: w.op }
  const out: Crossed = { replace: w.replace, put: w.put!.map(([id]) => id), remove: w.remove, order: w.order !== null }
  if (w.place!.length) out.place = w.place
  return out
}

type Crossed = Record<string, unknown>
/** A change of rows that crosses with only these parts. */
const only = (change: Crossed): Crossed => ({ replace: false, put: [], remove: [], order: false, ...change })

describe('the library saved record by record', () => {
  it('leaves the host with the library as JSON.stringify writes it, handing over only what changed', async () => {
    const { storage, records } = await open(Array.from({ length: 1_000 }, (_, i) => rec(i + 1)))
    let lib = records
    const id = (i: number) => String(lib.at(i)!.id)
    // Each step changes the library and says what must cross for it (null: nothing).
    const steps: [string, () => Crossed | null][] = [
      ['nothing changed', () => null],
      ['a use counted', () => ((lib[4].count = 1), only({ put: [id(4)] }))],
      ['a new one at the front', () => (lib.unshift(rec(5000, 'new')), only({ put: ['5000'], place: [['5000', '']] }))],
      [
        'two new ones at the front, one counted far down',
        () => {
          lib.unshift(rec(5002), rec(5001))
          lib[900].count = 3
          return only({ put: ['5002', '5001', id(900)], place: [['5002', ''], ['5001', '5002']] })
        },
      ],
      [
        'a new one in the middle while another is deleted',
        () => {
          const gone = lib.splice(400, 1)[0].id
          lib.splice(20, 0, rec(5003))
          return only({ put: ['5003'], remove: [String(gone)], place: [['5003', id(19)]] })
        },
      ],
      ['one deleted', () => only({ remove: [String(lib.splice(10, 1)[0].id)] })],
      ['two imported at the end', () => (lib.push(rec(6000), rec(6001)), only({ put: ['6000', '6001'] }))],
      [
        'one moved down',
        () => (lib.splice(300, 0, ...lib.splice(3, 1)), only({ place: [[id(300), id(299)]] })),
      ],
      [
        'one moved to the end and edited',
        () => {
          lib.push(...lib.splice(7, 1))
          lib.at(-1)!.title = 'last'
          return only({ put: [id(-1)], place: [[id(-1), '6001']] })
        },
      ],
      [
        'many moved: the whole order crosses',
        () => (lib.splice(100, 200, ...lib.slice(100, 300).reverse()), only({ order: true })),
      ],
      [
        'a field added and one taken away',
        () => ((lib[0].isEncrypted = true), delete lib[1].category, only({ put: [id(0), id(1)] })),
      ],
      ['an object field changed inside', () => ((lib[2].meta = { a: 1 }), only({ put: [id(2)] }))],
      ['...and changed again in place', () => (((lib[2].meta as { a: number }).a = 2), only({ put: [id(2)] }))],
      [
        'a restore: a new list, some records the same',
        () => {
          const gone = lib.map((r) => String(r.id)).filter((id) => id !== '1' && id !== '2')
          lib = [rec(1), rec(2, 'other'), rec(7777)]
          // 1 is as the host holds it, but it stood after 2 there.
          return only({ put: ['2', '7777'], remove: gone, place: [['1', '']] })
        },
      ],
      ['ids repeated: the text crosses whole', () => (lib.push(rec(1)), { op: 'set' })],
      ['unique again: every record, as a whole', () => (lib.pop(), only({ replace: true, put: ['1', '2', '7777'] }))],
      ['emptied', () => ((lib = []), { op: 'set' })],
    ]
    for (const [name, change] of steps) {
      const before = received.length
      const expected = change()
      await storage.storeRecords(KEY, lib)
      expect(held.get(KEY), name).toBe(JSON.stringify(lib))
      expect(storage.safeGetItem(KEY), name).toBe(JSON.stringify(lib))
      if (expected === null) expect(received.length, name).toBe(before)
      else expect(crossed(), name).toEqual(expected)
    }
  })

  it('hands over only the records a drag, a use counted and a new template change in 10,000', async () => {
    const n = 10_000
    await load(Array.from({ length: n }, (_, i) => ({ ...rec(i + 1), order: i })))
    const { effectScope, ref } = await import('vue')
    const { createLibrary } = await import('../src/core/library')
    const { useTemplateStore } = await import('../src/composables/useTemplateStore')
    const { useTemplateList } = await import('../src/composables/useTemplateList')
    const { useDragSort } = await import('../src/composables/useDragSort')
    const { createPostCopyActions } = await import('../src/core/copy')
    const { useTemplateActions } = await import('../src/composables/useTemplateActions')
    const { i18n } = await import('../src/i18n')
    const templates = createLibrary()
    const sortMode = ref<'count' | 'custom'>('custom')
    const scope = effectScope()
    const { store, drag, post, actions } = scope.run(() => {
      const store = useTemplateStore(templates)
      const { filteredTemplates } = useTemplateList(templates, ref('全部'), sortMode)
      const drag = useDragSort({
        templates,
        sortMode,
        dragIndex: ref<number | null>(null),
        filteredTemplates,
        saveToStorageImmediate: store.saveToStorageImmediate,
      })
      const t = (k: string, named?: Record<string, unknown>) =>
        i18n.global.t(k as never, (named ?? {}) as never) as string
      const { postCopyActions: post } = createPostCopyActions({
        templates,
        saveToStorageImmediate: store.saveToStorageImmediate,
        addToHistory: () => {},
        historySafeContent: (text) => text,
        showPasteTip: () => {},
        t,
        autoPaste: ref(false),
        autoHideOnCopy: ref(false),
        triggerPaste: async () => {},
        hideWindow: () => {},
      })
      const actions = useTemplateActions({
        templates,
        activeId: ref<number | null>(null),
        activeCategory: ref('全部'),
        categoryOpen: ref(false),
        editPanelOpen: ref(false),
        editTitle: ref(''),
        editContent: ref(''),
        editCategory: ref(''),
        decryptModal: { show: false, template: null, password: '', error: '' },
        variableModal: { show: false, template: null, variables: [], values: {} },
        getVarHistory: () => ({}),
        writeToClipboard: async () => true,
        postCopyActions: post,
        onCopyStart: () => {},
        showPasteTip: () => {},
        autoPaste: ref(false),
        autoHideOnCopy: ref(false),
        saveToStorage: store.saveToStorage,
        saveToStorageImmediate: store.saveToStorageImmediate,
        flushPendingSave: store.flushPendingSave,
        resolveCategory: () => '',
        dialogConfirm: async () => true,
        t,
      } as unknown as Parameters<typeof useTemplateActions>[0])
      return { store, drag, post, actions }
    })!
    store.loadFromStorage()
    const lib = () => templates.value as unknown as Rec[]
    const settled = async () => {
      await vi.waitFor(() => expect(held.get(KEY)).toBe(JSON.stringify(templates.value)))
      const last = received.at(-1)!
      // A few records and their places: nothing that grows with the library.
      expect(last.put!.map(([, text]) => text).join('').length).toBeLessThan(1_000)
      expect(last.remove!.length + (last.order?.length ?? 0)).toBe(0)
      return crossed()
    }
    const event = new Event('dragover')
    drag.onDragStart(0)
    drag.onDragOver(event, 1)
    drag.onDragOver(event, 2)
    drag.onDragEnd()
    expect(await settled(), 'the first row dragged over two').toEqual(only({ put: ['1', '2', '3'] }))
    await post(lib()[500] as never, 'text')
    expect(await settled(), 'a use counted').toEqual(only({ put: ['501'] }))
    actions.newTemplate()
    const added = String(n + 1)
    expect(lib()[0].id).toBe(n + 1)
    expect(await settled(), 'a new template').toEqual(only({ put: [added], place: [[added, '']] }))
    scope.stop()
  })

  it('hands over the records a save names first; any other change follows at once, nothing is lost', async () => {
    const { storage, records: lib } = await open(Array.from({ length: 1_000 }, (_, i) => rec(i + 1)))
    // Each step changes the library and gives the records it names and what must cross for it.
    const steps: [string, () => [Rec[], Crossed[]]][] = [
      ['a use counted', () => ((lib[500].count = 1), [[lib[500]], [only({ put: ['501'] })]])],
      [
        'two new ones at the front, named',
        () => {
          lib.unshift(rec(2001), rec(2000))
          return [[lib[1], lib[0]], [only({ put: ['2001', '2000'], place: [['2001', ''], ['2000', '2001']] })]]
        },
      ],
      [
        'one named, another changed unnamed',
        () => {
          lib[10].count = 4
          lib[700].title = 'x'
          return [[lib[10]], [only({ put: [String(lib[10].id)] }), only({ put: [String(lib[700].id)] })]]
        },
      ],
      [
        'a new one named while another went: the list is compared',
        () => {
          const gone = String(lib.splice(300, 1)[0].id)
          lib.unshift(rec(3000))
          return [[lib[0]], [only({ put: ['3000'], remove: [gone], place: [['3000', '']] })]]
        },
      ],
      ['a named record that did not change', () => [[lib[3]], []]],
    ]
    for (const [name, change] of steps) {
      const before = received.length
      const [named, expected] = change()
      await storage.storeRecords(KEY, lib, named)
      expect(held.get(KEY), name).toBe(JSON.stringify(lib))
      expect(received.slice(before).map((w) => crossed(w)), name).toEqual(expected)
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
