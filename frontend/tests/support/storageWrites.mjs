// The host's side of the page's writes, for the fake hosts of the tests: a write as the page spells it
// (core/hostStorage.ts: encodeSet, encodeRemove, encodeRecords) read back, and applied to a store of
// key -> text the way the host's store does it (src/storage/records.h: apply_records).
//
// Self-contained (no imports, no outside names): the browser tests inject the function's own text into
// the page.

/**
 * What one write text says: { op, key, value, replace, put: [[id, text]], remove: [id], order: [id] | null,
 * place: [[id, id before it or '']] }, and `applyTo(store)`, which makes it on { get(key), set(key, text),
 * remove(key) } (and throws, as the host refuses it, when a place names a row the key does not have).
 */
export function decodeStorageWrite(text) {
  const newline = text.indexOf('\n')
  const header = JSON.parse(text.slice(0, newline))
  const body = text.slice(newline + 1)
  const write = { ...header }
  if (header.op === 'set') {
    let value = body
    for (const [offset, unit] of header.lone ?? []) {
      value = value.slice(0, offset) + String.fromCharCode(unit) + value.slice(offset + 1)
    }
    write.value = value
  } else if (header.op === 'records') {
    const lines = body.split('\n')
    if (lines.pop() !== '') throw new Error('a records write ends with a line break')
    let at = 0
    write.put = []
    for (let i = 0; i < header.put; i++, at += 2) write.put.push([lines[at], lines[at + 1]])
    write.remove = lines.slice(at, (at += header.remove))
    write.order = header.order < 0 ? null : lines.slice(at, (at += header.order))
    write.place = []
    for (let i = 0; i < (header.place ?? 0); i++, at += 2) write.place.push([lines[at], lines[at + 1]])
    if (at !== lines.length) throw new Error('a records write with more lines than it says')
  }
  write.applyTo = (store) => {
    if (write.op === 'set') return store.set(write.key, write.value)
    if (write.op === 'remove') return store.remove(write.key)
    // The rows the key's text stands for: [id text, record text] (the page's texts are JSON.stringify's).
    let rows = []
    const current = write.replace ? null : store.get(write.key)
    try {
      const list = current === null ? [] : JSON.parse(current)
      if (Array.isArray(list)) rows = list.map((r) => [JSON.stringify(r && r.id), JSON.stringify(r)])
    } catch {
      rows = []
    }
    const removed = new Set(write.remove)
    rows = rows.filter(([id]) => !removed.has(id))
    for (const [id, record] of write.put) {
      const row = rows.find((r) => r[0] === id)
      if (row) row[1] = record
      else rows.push([id, record])
    }
    if (write.order) {
      const byId = new Map(rows)
      rows = write.order.filter((id) => byId.has(id)).map((id) => [id, byId.get(id)])
    }
    for (const [id, before] of write.place) {
      const at = rows.findIndex((r) => r[0] === id)
      if (at < 0) throw new Error(`a place for a row the key does not have: ${id}`)
      const [row] = rows.splice(at, 1)
      const after = before === '' ? 0 : rows.findIndex((r) => r[0] === before) + 1
      if (after === 0 && before !== '') throw new Error(`a place after a row the key does not have: ${before}`)
      rows.splice(after, 0, row)
    }
    store.set(write.key, `[${rows.map((r) => r[1]).join(',')}]`)
  }
  return write
}
