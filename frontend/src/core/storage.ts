// Local-storage helpers. None of them throws: storage may be full, disabled or missing.
// Booleans are stored as "1" and "0".

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage
  } catch {
    return null // reading the property itself throws when storage is disabled
  }
}

/** The stored text, or null when absent or unreadable. */
export function safeGetItem(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null
  } catch {
    return null
  }
}

/** Stores the text; false when storage refuses (full, disabled). */
export function safeSetItem(key: string, value: string): boolean {
  const s = storage()
  if (!s) return false
  try {
    s.setItem(key, value)
    return true
  } catch {
    return false
  }
}

/** Stores the value's JSON text; false when it cannot be serialised or storage refuses. */
export function saveJsonSetting(key: string, value: unknown): boolean {
  let text: string | undefined
  try {
    text = JSON.stringify(value)
  } catch {
    return false
  }
  if (text === undefined) return false
  return safeSetItem(key, text)
}

/** Stores "1" or "0"; the outcome is not reported. */
export function saveBoolSetting(key: string, flag: boolean): void {
  safeSetItem(key, flag ? '1' : '0')
}

/** The default when the key is absent, otherwise whether it holds exactly "1". */
export function loadBoolSetting(key: string, defaultValue = false): boolean {
  const v = safeGetItem(key)
  return v === null ? defaultValue : v === '1'
}

/** Removes the key; any failure is ignored. */
export function safeRemoveItem(key: string): void {
  try {
    storage()?.removeItem(key)
  } catch {
    /* nothing to do */
  }
}

/** Every key held, in the storage's order; empty when storage is missing or cannot be read. */
export function storageKeys(): string[] {
  const s = storage()
  if (!s) return []
  try {
    const keys: string[] = []
    for (let i = 0; i < s.length; i++) {
      const key = s.key(i)
      if (key !== null) keys.push(key)
    }
    return keys
  } catch {
    return []
  }
}
