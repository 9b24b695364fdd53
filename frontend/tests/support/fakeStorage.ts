// A local storage that can be made to refuse writes: always, or beyond a quota of characters.
export class FakeStorage implements Storage {
  private data = new Map<string, string>()
  /** Most characters (keys + values) held; a write beyond it throws like a full storage. */
  quota = Infinity
  /** Every write throws (storage disabled). */
  refuseAll = false
  writes: [string, string][] = []

  get length(): number {
    return this.data.size
  }
  key(i: number): string | null {
    return [...this.data.keys()][i] ?? null
  }
  getItem(key: string): string | null {
    return this.data.has(key) ? this.data.get(key)! : null
  }
  setItem(key: string, value: string): void {
    const v = String(value)
    if (this.refuseAll) throw new DOMException('denied', 'SecurityError')
    let size = 0
    for (const [k, old] of this.data) if (k !== key) size += k.length + old.length
    if (size + key.length + v.length > this.quota) throw new DOMException('full', 'QuotaExceededError')
    this.data.set(key, v)
    this.writes.push([key, v])
  }
  removeItem(key: string): void {
    if (this.refuseAll) throw new DOMException('denied', 'SecurityError')
    this.data.delete(key)
  }
  clear(): void {
    this.data.clear()
  }
}
