// The encrypted-template text and its cipher: "zvn3:" + Base64 salt + ":" + Base64 IV + ":" + Base64
// AES-GCM output (cipher text and its 16-byte tag), with a key derived from the password by PBKDF2
// (HMAC-SHA-256, 600,000 iterations). "zvn2:" texts (150,000 iterations) and the legacy scrambled
// form of earlier versions are read, never written. Everything runs through the web view's Web Crypto;
// no key and no password is kept between calls.
import { decodeBase64, encodeBase64 } from './base64'
import { logger } from './log'

export const CIPHER_PREFIX = 'zvn3:'
export const OLD_CIPHER_PREFIX = 'zvn2:'
/** PBKDF2 iterations of the current form (the cost of every encryption and unlock). */
export const PBKDF2_ITERATIONS = 600_000
/** PBKDF2 iterations of the older "zvn2:" form. */
export const OLD_PBKDF2_ITERATIONS = 150_000
export const SALT_BYTES = 16
export const IV_BYTES = 12
/** AES-GCM authentication tag: the shortest possible cipher-text part. */
export const TAG_BYTES = 16

export class CryptoError extends Error {
  declare cause?: unknown
  constructor(message: string, options?: { cause?: unknown }) {
    super(message)
    this.name = 'CryptoError'
    if (options && 'cause' in options) this.cause = options.cause
  }
}

/** The encrypted text is malformed (prefix, parts, Base64, salt or IV length, short cipher text). */
export class CryptoFormatError extends CryptoError {
  constructor(message: string, options?: { cause?: unknown }) {
    super(message, options)
    this.name = 'CryptoFormatError'
  }
}

/** AES-GCM refused the data: a wrong password, or damaged or altered data. */
export class CryptoDecryptError extends CryptoError {
  constructor(message: string, options?: { cause?: unknown }) {
    super(message, options)
    this.name = 'CryptoDecryptError'
  }
}

/** True for a text that starts with "zvn2:" or "zvn3:" (case-sensitive). */
export function isCipherText(value: unknown): value is string {
  return typeof value === 'string' && (value.startsWith(CIPHER_PREFIX) || value.startsWith(OLD_CIPHER_PREFIX))
}

function webCrypto(): Crypto | null {
  const c = (globalThis as { crypto?: Crypto | null }).crypto
  return c && c.subtle ? c : null
}

export function isWebCryptoAvailable(): boolean {
  return webCrypto() !== null
}

function requireSubtle(): SubtleCrypto {
  const c = webCrypto()
  if (!c) throw new Error('WebCrypto API not available')
  return c.subtle
}

const utf8 = new TextEncoder()

/** The AES-GCM key for a password and salt: not exportable, for encryption and decryption only. */
export async function deriveTemplateKey(password: string, salt: BufferSource, iterations: number): Promise<CryptoKey> {
  const subtle = requireSubtle()
  const base = await subtle.importKey('raw', utf8.encode(password), 'PBKDF2', false, ['deriveKey'])
  return subtle.deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  )
}

function randomBytes(c: Crypto, n: number): Uint8Array<ArrayBuffer> {
  if (typeof c.getRandomValues !== 'function') throw new Error('Secure random number generator not available')
  return c.getRandomValues(new Uint8Array(n))
}

/** The text encrypted in the current form, under a fresh salt and IV. */
export async function encryptText(text: string, password: string): Promise<string> {
  const c = webCrypto()
  if (!c) throw new Error('WebCrypto API not available')
  const salt = randomBytes(c, SALT_BYTES)
  const iv = randomBytes(c, IV_BYTES)
  const key = await deriveTemplateKey(password, salt, PBKDF2_ITERATIONS)
  const sealed = await c.subtle.encrypt({ name: 'AES-GCM', iv, tagLength: 128 }, key, utf8.encode(text))
  return `${CIPHER_PREFIX}${encodeBase64(salt)}:${encodeBase64(iv)}:${encodeBase64(new Uint8Array(sealed))}`
}

const described = (e: unknown) =>
  e instanceof Error ? `${e.name}: ${e.message}` : `Error: ${String(e)}`

/** Checks the text's form in a fixed order, then derives the key and opens the cipher text. */
export async function decryptText(encrypted: unknown, password: string): Promise<string> {
  let prefix: string
  let iterations: number
  if (typeof encrypted === 'string' && encrypted.startsWith(CIPHER_PREFIX)) {
    ;[prefix, iterations] = [CIPHER_PREFIX, PBKDF2_ITERATIONS]
  } else if (typeof encrypted === 'string' && encrypted.startsWith(OLD_CIPHER_PREFIX)) {
    ;[prefix, iterations] = [OLD_CIPHER_PREFIX, OLD_PBKDF2_ITERATIONS]
  } else {
    throw new CryptoFormatError('密文格式错误：缺少 zvn2:/zvn3: 前缀')
  }
  const parts = encrypted.slice(prefix.length).split(':')
  if (parts.length !== 3 || parts.some((p) => p === '')) {
    throw new CryptoFormatError('密文格式损坏：密文应由 salt/iv/ciphertext 三段组成')
  }
  let salt: Uint8Array<ArrayBuffer>, iv: Uint8Array<ArrayBuffer>, sealed: Uint8Array<ArrayBuffer>
  try {
    ;[salt, iv, sealed] = parts.map(decodeBase64)
  } catch (e) {
    logger.warn('密文 Base64 解码失败', { error: described(e) })
    throw new CryptoFormatError('密文格式损坏：Base64 解码失败', { cause: e })
  }
  if (salt.length !== SALT_BYTES) throw new CryptoFormatError(`密文格式损坏：salt 长度应为 ${SALT_BYTES} 字节`)
  if (iv.length !== IV_BYTES) throw new CryptoFormatError(`密文格式损坏：iv 长度应为 ${IV_BYTES} 字节`)
  if (sealed.length < TAG_BYTES) throw new CryptoFormatError('密文格式损坏：密文长度不足（缺少 GCM 认证标签）')

  const subtle = requireSubtle()
  const key = await deriveTemplateKey(password, salt, iterations)
  let plain: ArrayBuffer
  try {
    plain = await subtle.decrypt({ name: 'AES-GCM', iv, tagLength: 128 }, key, sealed)
  } catch (e) {
    logger.warn('AES-GCM 解密失败', { error: described(e) })
    throw new CryptoDecryptError('解密失败：密码错误或数据已被损坏/篡改', { cause: e })
  }
  // A leading U+FEFF is part of the template text: keep it.
  return new TextDecoder('utf-8', { ignoreBOM: true }).decode(plain)
}

/**
 * djb2 over the password's UTF-16 code units (start 5381, h = h * 33 + unit, 32 bits), read as a signed
 * integer and written in lower-case hexadecimal ("-" and the absolute value's digits when negative).
 */
export function legacyPasswordHash(password: string): string {
  let h = 5381
  for (let i = 0; i < password.length; i++) h = (Math.imul(h, 33) + password.charCodeAt(i)) | 0
  return h.toString(16)
}

/** The plain text of a legacy record's content, or null when it cannot be read. Never throws. */
export function legacyDecrypt(content: unknown, password: string): string | null {
  try {
    if (typeof content !== 'string' || typeof password !== 'string' || password === '') return null
    const bytes = decodeBase64(content)
    const scrambled = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes)
    let out = ''
    for (let i = 0; i < scrambled.length; i++) {
      out += String.fromCharCode(scrambled.charCodeAt(i) ^ password.charCodeAt(i % password.length))
    }
    return out
  } catch {
    return null
  }
}
