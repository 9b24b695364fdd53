import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  CryptoDecryptError,
  CryptoError,
  CryptoFormatError,
  decryptText,
  encryptText,
  isCipherText,
  isWebCryptoAvailable,
  legacyDecrypt,
  legacyPasswordHash,
} from '../src/core/cipher'
import { decodeBase64, encodeBase64 } from '../src/core/base64'
import { logger } from '../src/core/log'
import { djb2Hex, legacyContent, openSealed, sealText, splitSealed } from './support/cipherVectors'
import { FakeStorage } from './support/fakeStorage'

const bytes = (n: number, seed = 1) => Buffer.from(Array.from({ length: n }, (_, i) => (i * 37 + seed) & 0xff))
const b64 = (n: number) => bytes(n).toString('base64')
const SALT = bytes(16, 3)
const IV = bytes(12, 5)

// Made once by the independent script: Node's OpenSSL crypto, not the code under test.
const V3 = sealText('zvn3:', '您好 {{name}} 🙂\n第二行', 'pässwörd', SALT, IV)
const V3_BOM = sealText('zvn3:', '\uFEFF带字节序标记', 'pw', SALT, IV)
const V2 = sealText('zvn2:', 'the older form', 'hunter2', SALT, IV)

beforeEach(() => {
  vi.stubGlobal('localStorage', new FakeStorage())
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => vi.unstubAllGlobals())

const warnings = () => logger.getLogs().filter((e) => e.level === 'warn').map((e) => [e.message, e.context])

describe('decryptText against independently made records', () => {
  it.each([
    ['zvn3, Unicode and a line feed', V3, 'pässwörd', '您好 {{name}} 🙂\n第二行'],
    ['zvn3, a leading byte-order mark is kept', V3_BOM, 'pw', '\uFEFF带字节序标记'],
    ['zvn2 (150,000 iterations)', V2, 'hunter2', 'the older form'],
    // The forgiving decoder: padding left out, white space inside a part.
    ['parts without padding and with white space', V2.replace(/=/g, '').replace(/:([^:]*)$/, (_m, ct) => `: ${ct.slice(0, 4)}\n${ct.slice(4)}`), 'hunter2', 'the older form'],
  ])('%s', async (_name, text, password, plain) => {
    expect(await decryptText(text, password)).toBe(plain)
  })

  it('a wrong password, the zvn2 parts under zvn3:, or one flipped bit in any part fail as CryptoDecryptError', async () => {
    const { salt, iv, sealed } = splitSealed(V2)
    const flip = (b: Buffer, i: number) => Buffer.from(b.map((x, j) => (j === i ? x ^ 1 : x)))
    const compose = (s: Buffer, v: Buffer, c: Buffer, prefix = 'zvn2:') =>
      `${prefix}${s.toString('base64')}:${v.toString('base64')}:${c.toString('base64')}`
    const bad = [
      [V2, 'hunter3'],
      [compose(salt, iv, sealed, 'zvn3:'), 'hunter2'],
      [compose(flip(salt, 0), iv, sealed), 'hunter2'],
      [compose(salt, flip(iv, 11), sealed), 'hunter2'],
      [compose(salt, iv, flip(sealed, 2)), 'hunter2'],
      [compose(salt, iv, flip(sealed, sealed.length - 1)), 'hunter2'], // the tag
    ]
    for (const [text, password] of bad) {
      const error = await decryptText(text, password).catch((e) => e)
      expect(error).toBeInstanceOf(CryptoDecryptError)
      expect(error.message).toBe('解密失败：密码错误或数据已被损坏/篡改')
    }
    expect(warnings().filter(([m]) => m === 'AES-GCM 解密失败')).toHaveLength(bad.length)
  }, 30_000)
})

describe('malformed encrypted texts', () => {
  const three = '密文格式损坏：密文应由 salt/iv/ciphertext 三段组成'
  const prefix = '密文格式错误：缺少 zvn2:/zvn3: 前缀'
  const base64 = '密文格式损坏：Base64 解码失败'
  it.each([
    ['no prefix', 'abc', prefix],
    ['prefix in upper case', `ZVN3:${b64(16)}:${b64(12)}:${b64(16)}`, prefix],
    ['prefix after a blank', ` zvn3:${b64(16)}:${b64(12)}:${b64(16)}`, prefix],
    ['not a text', 42, prefix],
    ['two parts', `zvn3:${b64(16)}:${b64(12)}`, three],
    ['four parts', `zvn3:${b64(16)}:${b64(12)}:${b64(16)}:${b64(16)}`, three],
    ['an empty part', `zvn2:${b64(16)}::${b64(16)}`, three],
    ['a character outside the alphabet', `zvn3:${b64(16)}:${b64(12).replace(/^./, '*')}:${b64(16)}`, base64],
    ['padding where none may stand', `zvn3:${b64(16)}:QQ=:${b64(16)}`, base64],
    ['one character left over', `zvn3:${b64(16)}:${b64(12)}:${b64(16)}A`, base64],
    ['a 15-byte salt', `zvn3:${b64(15)}:${b64(12)}:${b64(16)}`, '密文格式损坏：salt 长度应为 16 字节'],
    ['a 17-byte salt', `zvn3:${b64(17)}:${b64(12)}:${b64(16)}`, '密文格式损坏：salt 长度应为 16 字节'],
    ['a 16-byte IV', `zvn3:${b64(16)}:${b64(16)}:${b64(16)}`, '密文格式损坏：iv 长度应为 12 字节'],
    ['a 15-byte cipher text', `zvn3:${b64(16)}:${b64(12)}:${b64(15)}`, '密文格式损坏：密文长度不足（缺少 GCM 认证标签）'],
  ])('%s fails with its message before any key is derived', async (_name, text, message) => {
    const importKey = vi.spyOn(crypto.subtle, 'importKey')
    const error = await decryptText(text, 'pw').catch((e) => e)
    expect(error).toBeInstanceOf(CryptoFormatError)
    expect(error).toBeInstanceOf(CryptoError)
    expect(error).toMatchObject({ name: 'CryptoFormatError', message })
    expect(importKey).not.toHaveBeenCalled()
    if (message === base64) {
      expect(warnings()).toContainEqual(['密文 Base64 解码失败', { error: expect.stringMatching(/^InvalidCharacterError: /) }])
    }
  })
})

describe('encryptText', () => {
  it('writes zvn3 with a 16-byte salt and 12-byte IV that an independent reader opens; twice gives two texts', async () => {
    const plain = '\uFEFF机密 {{x}} 🙂'
    const [a, b] = [await encryptText(plain, 'pässwörd'), await encryptText(plain, 'pässwörd')]
    expect(a).not.toBe(b)
    for (const text of [a, b]) {
      expect(text).toMatch(/^zvn3:[A-Za-z0-9+/]{22}==:[A-Za-z0-9+/]{16}:[A-Za-z0-9+/=]+$/)
      expect(openSealed(text, 'pässwörd')).toBe(plain)
    }
    expect(await decryptText(a, 'pässwörd')).toBe(plain)
  }, 30_000)

  it('the empty text gives a cipher-text part of exactly the 16-byte tag, and decrypts to the empty text', async () => {
    const text = await encryptText('', 'pw')
    expect(splitSealed(text).sealed).toHaveLength(16)
    expect(await decryptText(text, 'pw')).toBe('')
  }, 30_000)

  it('without Web Crypto or a random source it fails with the plain errors; format checks still come first', async () => {
    vi.stubGlobal('crypto', { subtle: crypto.subtle })
    await expect(encryptText('x', 'pw')).rejects.toThrow(/^Secure random number generator not available$/)
    vi.stubGlobal('crypto', undefined)
    expect(isWebCryptoAvailable()).toBe(false)
    await expect(encryptText('x', 'pw')).rejects.toThrow(/^WebCrypto API not available$/)
    await expect(decryptText('nope', 'pw')).rejects.toBeInstanceOf(CryptoFormatError)
    const error = await decryptText(V2, 'hunter2').catch((e) => e)
    expect(error).not.toBeInstanceOf(CryptoError)
    expect(error.message).toBe('WebCrypto API not available')
  })
})

describe('the legacy form', () => {
  it.each([
    ['', '1505'],
    ['a', '2b606'],
    ['password', djb2Hex('password')],
    ['密码 🙂 and a longer phrase', djb2Hex('密码 🙂 and a longer phrase')],
    ['abcdef', '-eb73486'], // top bit set
  ])('legacyPasswordHash(%j) = %s', (password, hash) => {
    expect(legacyPasswordHash(password)).toBe(hash)
  })

  it('a hash whose 32 bits have the top bit set is negative, not the unsigned rendering', () => {
    const pw = 'abcdef'
    const hash = legacyPasswordHash(pw)
    expect(hash.startsWith('-')).toBe(true)
    const unsigned = (2 ** 32 - parseInt(hash.slice(1), 16)).toString(16)
    expect(hash).not.toBe(unsigned)
  })

  it('legacyDecrypt reads an independently scrambled record and gives null for what it cannot read', () => {
    expect(legacyDecrypt(legacyContent('您好，世界 hello', 'key'), 'key')).toBe('您好，世界 hello')
    expect(legacyDecrypt('not base64!', 'key')).toBeNull()
    expect(legacyDecrypt(Buffer.from([0xff, 0xfe, 0x41]).toString('base64'), 'key')).toBeNull() // not UTF-8
    expect(legacyDecrypt(42, 'key')).toBeNull()
  })
})

it('isCipherText: a text starting with either prefix, case-sensitive, at position 0', () => {
  expect([`zvn3:x`, 'zvn2:', 'ZVN3:x', ' zvn3:x', 'zvn1:x', null, 7].map(isCipherText)).toEqual([
    true,
    true,
    false,
    false,
    false,
    false,
    false,
  ])
})

it('the error types keep their name and the cause they were given', () => {
  const cause = new Error('inner')
  const e = new CryptoDecryptError('m', { cause })
  expect(e).toBeInstanceOf(CryptoError)
  expect(e).toBeInstanceOf(Error)
  expect([e.name, e.message, e.cause]).toEqual(['CryptoDecryptError', 'm', cause])
  expect(new CryptoError('x').name).toBe('CryptoError')
})

it('Base64 round-trips every length and agrees with Buffer', () => {
  for (let n = 0; n < 10; n++) {
    const data = bytes(n, n)
    expect(encodeBase64(new Uint8Array(data))).toBe(data.toString('base64'))
    expect(Buffer.from(decodeBase64(data.toString('base64')))).toEqual(data)
  }
})
