export interface StorageWriteStore {
  get(key: string): string | null
  set(key: string, text: string): void
  remove(key: string): void
}

export interface DecodedStorageWrite {
  op: 'set' | 'remove' | 'records'
  key: string
  value?: string
  lone?: [number, number][]
  replace?: boolean
  put?: [string, string][]
  remove?: string[]
  order?: string[] | null
  /** [id, the id of the row it follows or '' for the front], made in turn */
  place?: [string, string][]
  applyTo(store: StorageWriteStore): void
}

export function decodeStorageWrite(text: string): DecodedStorageWrite
