// Encrypted-template records made without the program's own code: Node's OpenSSL-backed crypto module
// (not Web Crypto), Buffer's Base64, and the legacy scramble and hash written out from their
// definitions. The cipher tests decrypt these and check the program's output against them.
import { createCipheriv, createDecipheriv, pbkdf2Sync } from 'node:crypto'

export interface Sealed {
  salt: Buffer
  iv: Buffer
  /** Cipher text followed by the 16-byte tag. */
  sealed: Buffer
}

/** "zvnN:" + Base64(salt) + ":" + Base64(iv) + ":" + Base64(cipher text + tag). */
export function sealText(prefix: 'zvn3:' | 'zvn2:', plain: string, password: string, salt: Buffer, iv: Buffer): string {
  const iterations = prefix === 'zvn3:' ? 600_000 : 150_000
  const key = pbkdf2Sync(Buffer.from(password, 'utf8'), salt, iterations, 32, 'sha256')
  const cipher = createCipheriv('aes-256-gcm', key, iv)
  const body = Buffer.concat([cipher.update(Buffer.from(plain, 'utf8')), cipher.final(), cipher.getAuthTag()])
  return `${prefix}${salt.toString('base64')}:${iv.toString('base64')}:${body.toString('base64')}`
}

/** The three decoded parts of an encrypted text. */
export function splitSealed(text: string): Sealed {
  const [salt, iv, sealed] = text.slice(5).split(':').map((p) => Buffer.from(p, 'base64'))
  return { salt, iv, sealed }
}

/** Opens an encrypted text as a reader independent of the program would; throws on a bad tag. */
export function openSealed(text: string, password: string): string {
  const iterations = text.startsWith('zvn3:') ? 600_000 : 150_000
  const { salt, iv, sealed } = splitSealed(text)
  const key = pbkdf2Sync(Buffer.from(password, 'utf8'), salt, iterations, 32, 'sha256')
  const decipher = createDecipheriv('aes-256-gcm', key, iv)
  decipher.setAuthTag(sealed.subarray(sealed.length - 16))
  return Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]).toString('utf8')
}

/** djb2 over UTF-16 code units in unbounded arithmetic, reduced to 32 bits and read as signed. */
export function djb2Hex(password: string): string {
  let h = 5381n
  for (const unit of Array.from({ length: password.length }, (_, i) => password.charCodeAt(i))) {
    h = (h * 33n + BigInt(unit)) % 4294967296n
  }
  const signed = h >= 2147483648n ? h - 4294967296n : h
  return signed < 0n ? `-${(-signed).toString(16)}` : signed.toString(16)
}

/** The legacy content: each code unit xor the password's unit at the same position, as UTF-8 Base64. */
export function legacyContent(plain: string, password: string): string {
  const units = Array.from({ length: plain.length }, (_, i) => plain.charCodeAt(i) ^ password.charCodeAt(i % password.length))
  return Buffer.from(String.fromCharCode(...units), 'utf8').toString('base64')
}
