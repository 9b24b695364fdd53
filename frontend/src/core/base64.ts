// Base64 (RFC 4648, standard alphabet, "=" padding) for the cipher's texts. Decoding is the web
// platform's forgiving decoder: ASCII white space is skipped and the padding may be missing, while any
// other character outside the alphabet, or a length that leaves one character over, fails.

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'
const VALUE: Readonly<Record<string, number>> = Object.fromEntries([...ALPHABET].map((c, i) => [c, i]))

/** A text that is not Base64; named as the platform names the same failure. */
export class Base64Error extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'InvalidCharacterError'
  }
}

export function encodeBase64(bytes: Uint8Array): string {
  let out = ''
  for (let i = 0; i < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | ((bytes[i + 1] ?? 0) << 8) | (bytes[i + 2] ?? 0)
    out += ALPHABET[(n >> 18) & 63] + ALPHABET[(n >> 12) & 63]
    out += i + 1 < bytes.length ? ALPHABET[(n >> 6) & 63] : '='
    out += i + 2 < bytes.length ? ALPHABET[n & 63] : '='
  }
  return out
}

/** The bytes of a Base64 text; throws `Base64Error` for a text the forgiving decoder refuses. */
export function decodeBase64(text: string): Uint8Array<ArrayBuffer> {
  let data = text.replace(/[\t\n\f\r ]/g, '')
  if (data.length % 4 === 0) data = data.replace(/={1,2}$/, '')
  if (data.length % 4 === 1) throw new Base64Error('The string to be decoded is not correctly encoded.')
  const out = new Uint8Array(Math.floor((data.length * 3) / 4))
  let buffer = 0
  let bits = 0
  let n = 0
  for (const c of data) {
    const v = Object.prototype.hasOwnProperty.call(VALUE, c) ? VALUE[c] : undefined
    if (v === undefined) throw new Base64Error('The string to be decoded contains invalid characters.')
    buffer = ((buffer << 6) | v) & 0xffffff
    bits += 6
    if (bits >= 8) {
      bits -= 8
      out[n++] = (buffer >> bits) & 0xff
    }
  }
  return out.subarray(0, n)
}
