// Browser tests: the built page in headless Chromium under the production content-security policy,
// with a fake host injected before any page script runs. Prints "N passed, M failed" as its last line.
//
//   npm run build && node tests/e2e/run.mjs
//
// dist/ (the application) comes from `npm run build`; dist-e2e/ (the test page that drives the notices,
// dialogs and the error boundary) is built here.
import { spawnSync } from 'node:child_process'
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs'
import { createServer } from 'node:http'
import { extname, join, normalize, resolve, sep } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { registerEditingTests } from './editing.mjs'
import { registerSettingsTests } from './settings.mjs'
import { registerStorageTests } from './storage.mjs'
import { registerWebdavTests } from './webdav.mjs'
import { decodeStorageWrite } from '../support/storageWrites.mjs'

const FRONTEND = resolve(fileURLToPath(new URL('../..', import.meta.url)))
const ROOT = resolve(FRONTEND, '..')
const DIST = join(FRONTEND, 'dist')
const DIST_E2E = join(FRONTEND, 'dist-e2e')

/** A string constant of a C++ source: `name = "..." "...";`, its literals joined (simple escapes). */
function cppStringConstant(file, name) {
  const source = readFileSync(file, 'utf8')
  const found = new RegExp(`\\b${name}\\s*=\\s*((?:"(?:[^"\\\\\\n]|\\\\.)*"\\s*)+);`).exec(source)
  if (!found) throw new Error(`no string constant ${name} in ${file}`)
  const literals = [...found[1].matchAll(/"((?:[^"\\\n]|\\.)*)"/g)].map((m) => m[1])
  return literals.map((l) => l.replace(/\\(.)/g, (_, c) => ({ n: '\n', t: '\t' })[c] ?? c)).join('')
}

/**
 * The policy the program ships, read from the manifest itself (a typo there must fail these tests),
 * with the IPC origin filled in as the framework does when it serves the page.
 */
function shippedPolicy() {
  const origin = cppStringConstant(join(ROOT, 'src', 'shell', 'shell.h'), 'kOrigin')
  return cppStringConstant(join(ROOT, 'manifest', 'manifest.h'), 'kCsp').replaceAll('{ipc}', origin)
}
/** Sent with every response of the test servers; set before they start. */
let CSP = ''
// Chromium reports a policy it cannot parse (an unknown directive, an invalid source) on the console.
const POLICY_COMPLAINT = /Content[- ]Security[- ]Policy|Refused to/i
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml; charset=utf-8',
  '.png': 'image/png',
  '.json': 'application/json; charset=utf-8',
}

// --- a tiny static server per folder --------------------------------------------------------------
function serve(root) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname)
    const file = normalize(join(root, path === '/' ? 'index.html' : path))
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404, { 'Content-Security-Policy': CSP }).end()
      return
    }
    res.writeHead(200, {
      'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': CSP,
      'Cache-Control': 'no-store',
    })
    res.end(readFileSync(file))
  })
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)))
}
const origin = (server) => `http://127.0.0.1:${server.address().port}`

// --- the fake host, injected before the page's scripts ---------------------------------------------
// Records every message; answers `invoke` by the table in window.__hostReplies (cmd -> {value}|{error}).
// The page's storage commands are answered like the host's store, kept in the browser's local storage
// (which the tests read), unless the table says otherwise; writes are read by tests/support/storageWrites.
function fakeHost() {
  window.__hostCalls = []
  window.__hostReplies = window.__hostReplies || {}
  // As the host's store: a wait for everything to be saved is answered once a write succeeds again.
  let storageSaved = true
  const waitingForSaved = []
  window.__csp = []
  document.addEventListener('securitypolicyviolation', (e) =>
    window.__csp.push(`${e.violatedDirective} ${e.blockedURI}`),
  )
  window.webkit = {
    messageHandlers: {
      plenora: {
        postMessage: async (original) => {
          // The web view's channel clones the message: what cannot be cloned (a reactive proxy) fails.
          const msg = structuredClone(original)
          window.__hostCalls.push(msg)
          if (msg && msg.kind === 'invoke') {
            const reply = window.__hostReplies[msg.cmd]
            if (reply && 'error' in reply) {
              if (msg.cmd.startsWith('storage_')) storageSaved = false
              throw reply.error
            }
            if (reply) return reply.value
            if (msg.cmd === 'storage_load') {
              const items = {}
              for (let i = 0; i < localStorage.length; i++) items[localStorage.key(i)] = localStorage.getItem(localStorage.key(i))
              // As the host answers: a header line, then every key and text cut by their lengths.
              const texts = Object.entries(items).flat()
              const header = JSON.stringify({ notices: window.__storageNotices || [], lengths: texts.map((t) => t.length) })
              return `${header}\n${texts.join('')}`
            }
            if (msg.cmd === 'storage_wait_saved' && !storageSaved) return new Promise((resolve) => waitingForSaved.push(resolve))
            if (msg.cmd === 'storage_remove_item') localStorage.removeItem(msg.args.key)
            if (msg.cmd === 'storage_write') {
              // A write, whole or in pieces (the last piece completes it), applied as the host applies it.
              const { text, part = 0, parts = 1 } = msg.args
              if (part === 0) window.__writePieces = []
              window.__writePieces.push(text)
              if (part < parts - 1) return null
              window.__decodeStorageWrite(window.__writePieces.join('')).applyTo({
                get: (k) => localStorage.getItem(k),
                set: (k, v) => localStorage.setItem(k, v),
                remove: (k) => localStorage.removeItem(k),
              })
            }
            if (msg.cmd === 'storage_write' || msg.cmd === 'storage_remove_item') {
              storageSaved = true
              for (const resolve of waitingForSaved.splice(0)) resolve(null)
            }
            return null
          }
          return null
        },
      },
    },
  }
}

// --- a minimal runner ---------------------------------------------------------------------------
const tests = []
const test = (name, fn) => tests.push({ name, fn })
function assert(cond, message) {
  if (!cond) throw new Error(message)
}
function equal(actual, expected, what) {
  const a = JSON.stringify(actual)
  const e = JSON.stringify(expected)
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`)
}

// How long a wait for an element or a condition may take: only a real fault exceeds it, however busy the
// machine (Playwright's own default is 30 s).
const PATIENCE = 60_000

let browser
let fixtureUrl
let appUrl

/**
 * A fresh context and page (own storage) of the test page, failing on CSP violations and page errors.
 * It returns once the test page has mounted: before that the catalogue of its start language may still
 * be loading, and a text asked for then would be the fallback language's.
 */
async function openPage(url, { locale } = {}) {
  const context = await browser.newContext()
  context.setDefaultTimeout(PATIENCE)
  const page = await context.newPage()
  const problems = []
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`))
  page.on('console', (m) => {
    if (POLICY_COMPLAINT.test(m.text())) problems.push(`console: ${m.text()}`)
  })
  await page.addInitScript({ content: `window.__decodeStorageWrite = ${decodeStorageWrite}` })
  await page.addInitScript(fakeHost)
  if (locale) await page.addInitScript((l) => localStorage.setItem('pn-locale', l), locale)
  await page.goto(url)
  await page.locator('#root-app').waitFor({ state: 'attached' })
  const done = async () => {
    const csp = await page.evaluate(() => window.__csp).catch(() => [])
    await context.close()
    problems.push(...csp.map((v) => `CSP violation: ${v}`))
    if (problems.length) throw new Error(problems.join('\n'))
  }
  return { page, done }
}

// --- the real application (dist/) with a pre-filled local storage ----------------------------------
/** A library record as the store keeps it. */
const tpl = (id, title, extra = {}) => ({
  id,
  title,
  content: `content of ${title}`,
  category: '',
  count: 0,
  createdAt: 1_700_000_000_000,
  updatedAt: 1_700_000_000_000,
  ...extra,
})

/**
 * Opens dist/ in a 280 x 540 page whose local storage holds `storage` (values as stored) at start;
 * `notices`: what the host says about the start of its storage. The consent dialog has been answered
 * unless `firstStart` says otherwise.
 */
async function openApp({ storage, library, locale, notices, firstStart } = {}) {
  const entries = { ...(firstStart ? {} : { 'pn-consent-accepted': 'true' }), ...(storage ?? {}) }
  if (library) {
    entries['plenoras-v1'] = JSON.stringify(library)
    entries['pn-presets-seeded'] = '1'
  }
  const context = await browser.newContext({ viewport: { width: 280, height: 540 } })
  context.setDefaultTimeout(PATIENCE)
  const page = await context.newPage()
  const problems = []
  const requests = []
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`))
  page.on('console', (m) => {
    if (POLICY_COMPLAINT.test(m.text())) problems.push(`console: ${m.text()}`)
  })
  page.on('request', (r) => requests.push(new URL(r.url()).pathname))
  await page.addInitScript({ content: `window.__decodeStorageWrite = ${decodeStorageWrite}` })
  await page.addInitScript(fakeHost)
  // The time the first row entered the document (performance clock), for the order of start-up work.
  await page.addInitScript(() => {
    const seen = new MutationObserver(() => {
      if (!document.querySelector('.template-item')) return
      window.__firstRowAt = performance.now()
      seen.disconnect()
    })
    seen.observe(document, { childList: true, subtree: true })
  })
  if (notices) await page.addInitScript((n) => (window.__storageNotices = n), notices)
  // Only on the first load: a reload must see what the page itself stored.
  await page.addInitScript((e) => {
    if (sessionStorage.getItem('__filled')) return
    sessionStorage.setItem('__filled', '1')
    for (const [k, v] of Object.entries(e)) localStorage.setItem(k, v)
  }, locale ? { ...entries, 'pn-locale': locale } : entries)
  await page.goto(`${appUrl}/`)
  await page.locator('#root-app .category-bar').waitFor()
  /** Problems that match `expected` (a test's own deliberate violation) do not fail it. */
  const done = async ({ expected } = {}) => {
    const csp = await page.evaluate(() => window.__csp).catch(() => [])
    await context.close()
    problems.push(...csp.map((v) => `CSP violation: ${v}`))
    const left = problems.filter((p) => !expected?.test(p))
    if (left.length) throw new Error(left.join('\n'))
  }
  return { page, done, requests }
}

/** The titles of the drawn rows, without their "n. " prefix. */
const rowTitles = (page) =>
  page.locator('.template-item .template-item__title').allTextContents().then((l) => l.map((s) => s.trim().replace(/^\d+\.\s*/, '')))
const rowCount = (page) => page.locator('.template-item').count()
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key)
async function waitRows(page, expected, what) {
  try {
    await page.waitForFunction(
      (want) => JSON.stringify([...document.querySelectorAll('.template-item .template-item__title')].map((e) => e.textContent.trim().replace(/^\d+\.\s*/, ''))) === JSON.stringify(want),
      expected,
      { timeout: PATIENCE },
    )
  } catch {
    equal(await rowTitles(page), expected, what)
  }
}

const fx = (page, fn, ...args) => page.evaluate(([f, a]) => window.__fixture[f](...a), [fn, args])
const texts = (page, selector) => page.locator(selector).allTextContents().then((l) => l.map((s) => s.trim()))
const answers = (page) => page.evaluate(() => window.__fixture.answers)

// --- the tests -----------------------------------------------------------------------------------
test('the built application starts under the production policy', async () => {
  assert(existsSync(join(DIST, 'index.html')), 'dist/ is missing: run `npm run build` first')
  const { page, done } = await openApp()
  const logo = await page.evaluate(async () => (await fetch('/logo.png')).ok)
  assert(logo, '/logo.png is not served')
  // The policy is in force: an inline script is refused.
  const inline = await page.evaluate(async () => {
    const refused = new Promise((ok) => document.addEventListener('securitypolicyviolation', ok, { once: true }))
    const script = document.createElement('script')
    script.textContent = 'window.__inlineRan = true'
    document.head.append(script)
    const e = await refused
    return { ran: window.__inlineRan === true, directive: e.effectiveDirective }
  })
  equal(inline, { ran: false, directive: 'script-src-elem' }, 'inline script under the policy')
  await done({ expected: /inline script|script-src-elem inline/ })
})

test('the emoji the page shows are drawn in colour with its own font, not as empty boxes', async () => {
  const { page, done } = await openApp({ library: [tpl(1, 'One')] })
  const coloured = await page.evaluate(() => {
    const font = `32px ${getComputedStyle(document.body).fontFamily}`
    return ['📌', '📍', '🔒'].map((emoji) => {
      const canvas = document.createElement('canvas')
      canvas.width = canvas.height = 48
      const ctx = canvas.getContext('2d', { willReadFrequently: true })
      ctx.font = font
      ctx.fillStyle = '#000'
      ctx.fillText(emoji, 4, 36)
      const px = ctx.getImageData(0, 0, 48, 48).data
      let n = 0
      for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 0 && (px[i] !== px[i + 1] || px[i + 1] !== px[i + 2])) n++
      return [emoji, n > 20]
    })
  })
  equal(coloured, [['📌', true], ['📍', true], ['🔒', true]], 'emoji drawn in colour')
  await done()
})

test('the built bundle evaluates no code from text', async () => {
  const offenders = []
  for (const root of [DIST, DIST_E2E]) {
    const walk = (dir) =>
      readdirSync(dir, { withFileTypes: true }).flatMap((d) =>
        d.isDirectory() ? walk(join(dir, d.name)) : d.name.endsWith('.js') ? [join(dir, d.name)] : [],
      )
    for (const file of walk(root)) {
      const src = readFileSync(file, 'utf8')
      if (/\bnew Function\s*\(/.test(src) || /(^|[^\w$.])eval\s*\(/.test(src)) offenders.push(file)
    }
  }
  equal(offenders, [], 'scripts using new Function / eval')
})

test('a notice and the paste tip in both languages, language switched at run time', async () => {
  const { page, done } = await openPage(`${fixtureUrl}/fixture.html`)
  await fx(page, 'toast', 'tip.logsExported', 'success', 0)
  const toast = page.locator('[data-testid="toast"]')
  equal((await toast.textContent()).trim(), '日志已导出', 'zh-CN notice')
  equal(await toast.getAttribute('role'), 'status', 'notice role')
  equal(await page.locator('h1').textContent(), 'Zorvane Plenora', 'content')

  await fx(page, 'setLocale', 'en-US')
  await fx(page, 'toast', 'tip.logsExported', 'success', 0)
  equal((await toast.textContent()).trim(), 'Logs exported', 'en-US notice')
  equal(await page.evaluate(() => localStorage.getItem('pn-locale')), 'en-US', 'stored language')

  await fx(page, 'pasteTip', '<b>copied</b>')
  const tip = page.locator('[data-testid="paste-tip"]')
  equal((await tip.textContent()).trim(), '<b>copied</b>', 'paste tip shows text, not HTML')
  await page.getByRole('button', { name: 'Close' }).click()
  await tip.waitFor({ state: 'detached' })
  await done()
})

test('a confirmation: answers, captions follow a language switch while open, Escape cancels', async () => {
  const { page, done } = await openPage(`${fixtureUrl}/fixture.html`)
  await fx(page, 'confirm', 'dialog.clearCache', 'tip.cacheClearConfirm')
  const dialog = page.getByRole('dialog', { name: '清除缓存' })
  await dialog.waitFor()
  equal(await texts(page, '[role="dialog"] button'), ['取消', '确认'], 'zh-CN captions')
  await fx(page, 'setLocale', 'en-US')
  await page.getByRole('dialog').getByRole('button', { name: 'Confirm' }).waitFor()
  equal(await texts(page, '[role="dialog"] button'), ['Cancel', 'Confirm'], 'en-US captions')
  await page.getByRole('button', { name: 'Confirm' }).click()
  await page.waitForFunction(() => window.__fixture.answers.length === 1)

  // Two more requests: the second opens after the first is answered, with its own texts.
  await fx(page, 'confirm', 'dialog.clearHistory', 'tip.historyClearConfirm')
  await fx(page, 'confirm', 'dialog.deleteTemplate', 'tip.deleteConfirm')
  await page.getByRole('dialog', { name: 'Clear History' }).waitFor()
  await page.keyboard.press('Escape')
  await page.getByRole('dialog', { name: 'Delete Template' }).waitFor()
  await page.locator('[data-testid="dialog-overlay"]').click({ position: { x: 5, y: 5 } })
  await page.waitForFunction(() => window.__fixture.answers.length === 3)
  equal(await answers(page), [true, false, false], 'answers in request order')
  await done()
})

test('a prompt: initial text selected, typing replaces it, Enter submits; a masked prompt', async () => {
  const { page, done } = await openPage(`${fixtureUrl}/fixture.html`, { locale: 'en-US' })
  await fx(page, 'prompt', 'dialog.renameCategory', 'dialog.renameCategoryPrompt', 'Old name')
  const input = page.getByRole('dialog', { name: 'Rename Category' }).getByRole('textbox')
  await input.waitFor()
  await page.waitForFunction(() => document.activeElement?.tagName === 'INPUT')
  await page.keyboard.type('新分类 ')
  await page.keyboard.press('Enter')
  await page.waitForFunction(() => window.__fixture.answers.length === 1)

  await fx(page, 'setLocale', 'zh-CN')
  await fx(page, 'prompt', 'dialog.encryptTitle', 'dialog.encryptPasswordPrompt', '', true)
  const field = page.getByRole('dialog', { name: '加密模板' }).locator('input')
  await field.waitFor()
  equal(await field.getAttribute('type'), 'password', 'masked field')
  await field.fill('s3cret')
  await page.getByRole('button', { name: '确认' }).click()
  await page.waitForFunction(() => window.__fixture.answers.length === 2)
  equal(await answers(page), ['新分类 ', 's3cret'], 'prompt answers')
  await done()
})

test('a child that throws shows the recovery screen; retry and restart', async () => {
  const { page, done } = await openPage(`${fixtureUrl}/fixture.html`)
  await fx(page, 'crash', true)
  const screen = page.getByRole('alert')
  await screen.waitFor()
  equal(await screen.locator('h2').textContent(), '页面出现异常', 'zh-CN title')
  equal(await texts(page, '[role="alert"] button'), ['重试', '重启应用'], 'zh-CN buttons')
  await screen.locator('summary').click()
  equal(await screen.locator('pre').textContent(), 'fixture child failed <b>not bold</b>', 'details as text')
  // The error is stored at once (the shell's tear-down writes the pending log).
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('pn-logs') || '[]'))
  assert(
    stored.some((e) => e.level === 'error' && e.message.startsWith('[ErrorBoundary] FixtureContent: fixture child failed')),
    `error not stored: ${JSON.stringify(stored)}`,
  )

  await page.evaluate(() => window.__fixture.setLocale('en-US'))
  equal(await screen.locator('h2').textContent(), 'Something went wrong', 'en-US title')

  await fx(page, 'crash', false)
  await page.getByRole('button', { name: 'Retry' }).click()
  await page.locator('#content').waitFor()
  equal(await page.locator('#mounts').textContent(), '2', 'content created anew')

  await fx(page, 'crash', true)
  await page.getByRole('button', { name: 'Restart App' }).click()
  await page.waitForFunction(() => window.__hostCalls.some((m) => m.kind === 'invoke' && m.cmd === 'restart_app'))

  // When the host cannot restart, the page reloads.
  await page.evaluate(() => {
    window.__hostReplies.restart_app = { error: '重启失败' }
  })
  await Promise.all([page.waitForEvent('load'), page.getByRole('button', { name: 'Restart App' }).click()])
  await page.locator('#content').waitFor()
  await done()
})

test('first start: the 30 Chinese presets sorted by use, light theme, the about view fetched once the list shows', async () => {
  const { page, done } = await openApp()
  await page.waitForFunction(() => document.querySelectorAll('.template-item').length === 30)
  const titles = await rowTitles(page)
  assert(titles[0] === '界面优化', `first preset: ${titles[0]}`)
  equal(await page.locator('.template-item').first().getAttribute('draggable'), 'false', 'rows not draggable by count')
  equal(JSON.parse(await stored(page, 'plenoras-v1')).length, 30, 'presets stored at once')
  equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), false, 'light theme')
  equal(
    await page.locator('[data-action="sort"]').getAttribute('title'),
    '按使用次数排序（点击切换为自定义）',
    'sort button title',
  )
  // Fetched at start without being opened, but only after the list's first row was there.
  const fetched = await page.waitForFunction(() => {
    const at = (re) => performance.getEntriesByType('resource').find((e) => re.test(e.name))?.startTime
    const js = at(/\/assets\/AboutModal-[\w-]+\.js$/)
    const css = at(/\/assets\/AboutModal-[\w-]+\.css$/)
    return js !== undefined && css !== undefined && { js, css, row: window.__firstRowAt }
  })
  const { js, css, row } = await fetched.jsonValue()
  assert(row !== undefined && js > row && css > row, `the about view was fetched before the list showed: ${JSON.stringify({ js, css, row })}`)
  await done()
})

test('first start: the consent dialog lies above everything, ignores the dimmed area, and Escape in it declines', async () => {
  const { page, done, requests } = await openApp({ firstStart: true, locale: 'en-US' })
  const dialog = page.getByRole('dialog', { name: 'Welcome to Plenora' })
  await dialog.waitFor()
  const box = await dialog.boundingBox()
  assert(box.width <= 280 && box.height <= 540 * 0.9 + 1, `dialog fits the window: ${JSON.stringify(box)}`)
  // The topmost element at the title bar's settings button is the dimmed layer, not the button.
  const onTop = await page.evaluate(() => {
    const r = document.querySelector('[data-action="settings"]').getBoundingClientRect()
    return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.dataset.testid
  })
  equal(onTop, 'consent-overlay', 'what lies over the page')
  await page.mouse.click(3, 3)
  await page.getByRole('button', { name: 'View EULA' }).click()
  await page.getByText('This is proprietary software.').waitFor()
  await page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'detached' })
  const consent = await page.evaluate(() =>
    window.__hostCalls.filter((m) => m.cmd === 'set_telemetry_consent').map((m) => m.args.enabled),
  )
  equal(consent, [false, false], 'the host told "off" by the answer and by the start-up')
  equal(await stored(page, 'pn-telemetry-enabled'), 'false', 'stored answer')
  // The profile and feedback views are fetched during start-up like the other dialogs.
  for (const view of ['ProfileModal', 'FeedbackModal']) {
    assert(requests.some((p) => new RegExp(`/assets/${view}-[\\w-]+\\.js$`).test(p)), `${view} was not fetched at start`)
  }
  await done()
})

test('dark theme stored: on before the rows show, on the root element and the shell', async () => {
  const { page, done } = await openApp({ storage: { 'pn-dark': '1' }, library: [tpl(1, 'One')] })
  await page.locator('.template-item').waitFor()
  equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), true, 'root class')
  equal(await page.evaluate(() => document.getElementById('root-app').classList.contains('dark')), true, 'shell class')
  equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(28, 28, 30)', 'page colour')
  await done()
})

test('search: debounced filter on title and content, clear button, hidden box keeps the filter', async () => {
  const library = [
    tpl(1, 'ABC title', { content: 'x' }),
    tpl(2, 'other', { content: 'xxabcxx inside a word' }),
    tpl(3, 'no match', { content: 'a b c' }),
    tpl(4, 'a blank abc', { content: 'nothing' }),
  ]
  const { page, done } = await openApp({ library, locale: 'en-US' })
  await waitRows(page, ['ABC title', 'other', 'no match', 'a blank abc'], 'all rows at start')
  await page.locator('[data-action="search"]').click()
  const field = page.getByPlaceholder('Search templates...')
  await field.waitFor()
  equal(await page.evaluate(() => document.activeElement?.placeholder), 'Search templates...', 'field has the focus')
  await page.keyboard.type('abc')
  await waitRows(page, ['ABC title', 'other', 'a blank abc'], 'matches of "abc"')
  await field.fill(' abc')
  await waitRows(page, ['a blank abc'], 'a leading blank must match too')
  await field.fill('   ')
  await waitRows(page, ['ABC title', 'other', 'no match', 'a blank abc'], 'blanks filter nothing')
  await field.fill('zzz')
  await page.locator('.template-empty').waitFor()
  equal((await page.locator('.template-empty').textContent()).trim(), 'No matching templates', 'empty search state')
  await page.getByRole('button', { name: 'Clear search' }).click()
  await waitRows(page, ['ABC title', 'other', 'no match', 'a blank abc'], 'cleared')
  equal(await field.inputValue(), '', 'field emptied')

  await field.fill('zzz')
  await page.locator('.template-empty').waitFor()
  await page.locator('[data-action="search"]').click() // hide the box; the text stays
  await field.waitFor({ state: 'detached' })
  equal((await page.locator('.template-empty').textContent()).trim(), 'No matching templates', 'still filtered')
  await done()
})

test('category filter through the dropdown; the count follows the category', async () => {
  const library = [
    tpl(1, 'p1', { category: '提示词' }),
    tpl(2, 'none'),
    tpl(3, 'p2', { category: '提示词' }),
    tpl(4, 'code', { category: '代码片段' }),
  ]
  const { page, done } = await openApp({ library })
  await waitRows(page, ['p1', 'none', 'p2', 'code'], 'all')
  const dropdown = page.locator('.category-dropdown')
  await dropdown.locator('button').first().click()
  await dropdown.getByRole('option', { name: /提示词/ }).click()
  await waitRows(page, ['p1', 'p2'], 'prompts only')
  equal((await dropdown.locator('button').first().textContent()).replace(/\s+/g, ''), '提示词2▾', 'trigger')
  // A click elsewhere closes an open menu.
  await dropdown.locator('button').first().click()
  await dropdown.getByRole('listbox').waitFor()
  await page.locator('.template-list').click({ position: { x: 5, y: 400 } })
  await dropdown.getByRole('listbox').waitFor({ state: 'detached' })
  equal(await page.locator('.template-item .template-item__category').allTextContents(), ['提示词', '提示词'], 'row categories')
  await done()
})

test('sort by use: count descending, ties in library order; switching to custom numbers the library', async () => {
  const library = [tpl(1, 'newest', { count: 2 }), tpl(2, 'top', { count: 9 }), tpl(3, 'older', { count: 2 }), tpl(4, 'zero')]
  const { page, done } = await openApp({ library })
  await waitRows(page, ['top', 'newest', 'older', 'zero'], 'count order')
  equal(await page.locator('.template-item .template-item__count').allTextContents(), ['9', '2', '2', '0'], 'badges')

  await page.locator('[data-action="sort"]').click()
  await waitRows(page, ['newest', 'top', 'older', 'zero'], 'custom order = library order')
  equal(await stored(page, 'pn-sort-mode'), 'custom', 'stored mode')
  equal(JSON.parse(await stored(page, 'plenoras-v1')).map((r) => r.order), [0, 1, 2, 3], 'stored orders')
  equal(await page.locator('.template-item').first().getAttribute('draggable'), 'true', 'draggable in custom mode')
  equal(await page.locator('[data-action="sort"]').getAttribute('title'), '自定义排序（点击切换为按使用次数）', 'title')
  await page.locator('[data-action="sort"]').click()
  await waitRows(page, ['top', 'newest', 'older', 'zero'], 'back to count order')
  equal(await stored(page, 'pn-sort-mode'), 'count', 'stored mode again')
  await done()
})

test('drag and drop in the custom order: the first row over the next three ends fourth, orders renumbered', async () => {
  const library = [tpl(1, 'A', { order: 0 }), tpl(2, 'B', { order: 1 }), tpl(3, 'C', { order: 5 }), tpl(4, 'D', { order: 7 }), tpl(5, 'E')]
  const { page, done } = await openApp({ library, storage: { 'pn-sort-mode': 'custom' } })
  await waitRows(page, ['A', 'B', 'C', 'D', 'E'], 'custom order at start')
  // E had no order: the start gave it the next one and saved.
  equal(JSON.parse(await stored(page, 'plenoras-v1')).map((r) => r.order), [0, 1, 5, 7, 8], 'filled at start')

  const rows = page.locator('.template-item')
  const centre = async (i) => {
    const b = await rows.nth(i).boundingBox()
    return [b.x + b.width / 2, b.y + b.height / 2]
  }
  const points = [await centre(0), await centre(1), await centre(2), await centre(3)]
  await page.mouse.move(...points[0])
  await page.mouse.down()
  for (const p of points.slice(1)) {
    await page.mouse.move(p[0], p[1], { steps: 6 })
    await page.waitForTimeout(50)
  }
  await page.locator('.template-item.dragging').waitFor()
  await page.mouse.up()
  await waitRows(page, ['B', 'C', 'D', 'A', 'E'], 'after the drag')
  equal(await page.locator('.template-item.dragging').count(), 0, 'drag state cleared')
  const saved = JSON.parse(await stored(page, 'plenoras-v1'))
  equal(saved.map((r) => [r.title, r.order]), [['A', 3], ['B', 0], ['C', 1], ['D', 2], ['E', 4]], 'stored orders')
  equal(saved.map((r) => r.updatedAt), library.map((r) => r.updatedAt), 'updatedAt unchanged')
  await done()
})

test('scroll paging: 50 rows and a hint, 50 more at the end of the list, back to 50 on a new search', async () => {
  const library = Array.from({ length: 120 }, (_, i) => tpl(i + 1, `item ${i + 1}`))
  const { page, done } = await openApp({ library, locale: 'en-US' })
  await page.waitForFunction(() => document.querySelectorAll('.template-item').length === 50)
  equal((await page.locator('.template-more').textContent()).trim(), 'Scroll to load more (50/120)', 'hint')
  const toBottom = () => page.evaluate(() => {
    const el = document.querySelector('.template-list')
    el.scrollTop = el.scrollHeight
  })
  await toBottom()
  await page.waitForFunction(() => document.querySelectorAll('.template-item').length === 100)
  equal((await page.locator('.template-more').textContent()).trim(), 'Scroll to load more (100/120)', 'hint 2')
  await toBottom()
  await page.waitForFunction(() => document.querySelectorAll('.template-item').length === 120)
  equal(await page.locator('.template-more').count(), 0, 'hint gone')

  await page.locator('[data-action="search"]').click()
  await page.getByPlaceholder('Search templates...').fill('item')
  await page.waitForFunction(() => document.querySelectorAll('.template-item').length === 50)
  equal(await page.evaluate(() => document.querySelector('.template-list').scrollTop), 0, 'shown from the top')
  await page.waitForTimeout(300) // no further load follows on its own
  equal(await rowCount(page), 50, 'still the first page')
  await done()
})

test('scrolling the copy history leaves the hidden template list at its first page', async () => {
  const library = Array.from({ length: 120 }, (_, i) => tpl(i + 1, `item ${i + 1}`))
  const history = Array.from({ length: 30 }, (_, i) => ({ id: 30 - i, content: `copied ${i}`, title: `h${i}`, time: 1, pinned: false }))
  const { page, done } = await openApp({ library, locale: 'en-US', storage: { 'pn-clipboard-history': JSON.stringify(history) } })
  await page.waitForFunction(() => document.querySelectorAll('.template-item').length === 50)
  await page.locator('[data-action="history"]').click()
  await page.locator('.history-item').nth(29).waitFor()
  // Scroll the history to its end and wait until the page has seen the scroll.
  await page.evaluate(async () => {
    const el = document.querySelector('.template-list')
    const seen = new Promise((ok) => el.addEventListener('scroll', ok, { once: true }))
    el.scrollTop = el.scrollHeight
    await seen
  })
  await page.locator('[data-action="history"]').click()
  await page.locator('.template-more').waitFor()
  equal(await rowCount(page), 50, 'rows after the history was scrolled')
  equal((await page.locator('.template-more').textContent()).trim(), 'Scroll to load more (50/120)', 'hint')
  await done()
})

test('a library with entries that are no records, or repeated ids at 2^53: notice, rows, and a click copies its own row', async () => {
  const big = 2 ** 53
  const cases = [
    { library: [null], rows: [] },
    { library: [null, tpl(big, 'first', { content: 'one' }), 7, tpl(big, 'second', { content: 'two' })], rows: ['first', 'second'] },
  ]
  for (const { library, rows } of cases) {
    const raw = JSON.stringify(library)
    const { page, done } = await openApp({ library, storage: { 'pn-autopaste': '0', 'pn-autohide': '0' } })
    const toast = page.locator('[data-testid="toast"]')
    await toast.waitFor()
    assert((await toast.textContent()).includes('pn-library-unreadable-backup'), `notice: ${await toast.textContent()}`)
    equal(await page.getByRole('alert').count(), 0, `no recovery screen for ${raw}`)
    equal(await stored(page, 'pn-library-unreadable-backup'), raw, 'the stored copy kept aside')
    equal(await stored(page, 'plenoras-v1'), raw, 'the stored text left alone')
    if (rows.length === 0) {
      equal((await page.locator('.template-empty').textContent()).trim().startsWith('暂无模板'), true, 'empty state')
    } else {
      await waitRows(page, rows, 'the records are listed')
      await page.locator('.template-item').nth(1).click()
      await page.waitForFunction(() => window.__hostCalls.some((m) => m.op === 'clipboard:write-text'))
      const copied = await page.evaluate(() =>
        window.__hostCalls.filter((m) => m.op === 'clipboard:write-text').map((m) => m.args.text),
      )
      equal(copied, ['two'], 'the clicked row was copied')
      const saved = JSON.parse(await stored(page, 'plenoras-v1'))
      equal(saved.map((r) => [r.title, r.count]), [['first', 0], ['second', 1]], 'the clicked row was counted')
      equal(new Set(saved.map((r) => r.id)).size, 2, 'unique ids stored')
    }
    await done()
  }
})

test('title bar: a press moves the window, a double click toggles maximise, buttons do neither', async () => {
  const { page, done } = await openApp({ library: [tpl(1, 'One')] })
  const ops = () => page.evaluate(() => window.__hostCalls.filter((m) => m.kind === 'op' && m.op.startsWith('window:')).map((m) => m.op))
  const bar = page.locator('.titlebar')
  // The page shows and focuses its window once after start; count only what the presses cause.
  await page.waitForFunction(() => window.__hostCalls.some((m) => m.op === 'window:set-focus'))
  const before = (await ops()).length
  await bar.click({ position: { x: 120, y: 10 } })
  equal((await ops()).slice(before), ['window:start-dragging'], 'press on the bar')
  await bar.locator('img').click({ force: true })
  equal((await ops()).slice(before), ['window:start-dragging', 'window:start-dragging'], 'press on the logo')
  await bar.dblclick({ position: { x: 120, y: 10 } })
  equal((await ops()).slice(before + 2), ['window:start-dragging', 'window:internal-toggle-maximize'], 'double click')
  await page.locator('[data-action="search"]').click({ button: 'left' })
  await page.locator('[data-action="search"]').click({ button: 'right' })
  equal((await ops()).length, before + 4, 'a button press and a secondary press move nothing')
  await done()
})

registerEditingTests({ test, openApp, tpl, equal, assert, waitRows, stored })
registerStorageTests({ test, openApp, tpl, equal, assert, waitRows, stored })
registerSettingsTests({ test, openApp, openPage, fixtureUrl: () => fixtureUrl, tpl, equal, assert, waitRows, stored })
registerWebdavTests({ test, openApp, tpl, equal, assert, waitRows, stored })

// --- main ---------------------------------------------------------------------------------------
function buildFixture() {
  const vite = join(FRONTEND, 'node_modules', '.bin', 'vite')
  const r = spawnSync(vite, ['build', '--config', 'tests/e2e/vite.e2e.config.ts'], {
    cwd: FRONTEND,
    encoding: 'utf8',
    env: { ...process.env, VITE_CONFIG_NATIVE_IGNORE_WARNING: 'true' },
  })
  if (r.status !== 0) throw new Error(`test page build failed:\n${r.stdout}\n${r.stderr}`)
}

let passed = 0
let failed = 0
const servers = []
try {
  CSP = shippedPolicy()
  buildFixture()
  const appServer = await serve(existsSync(DIST) ? DIST : DIST_E2E)
  const fixtureServer = await serve(DIST_E2E)
  servers.push(appServer, fixtureServer)
  appUrl = origin(appServer)
  fixtureUrl = origin(fixtureServer)
  // launch() gives the browser a fresh, temporary user-data folder of its own.
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
  let n = 0
  for (const { name, fn } of tests) {
    n++
    try {
      await fn()
      passed++
      console.log(`ok ${n} - ${name}`)
    } catch (e) {
      failed++
      console.log(`not ok ${n} - ${name}`)
      console.log(String(e?.stack ?? e).replace(/^/gm, '  # '))
    }
  }
} catch (e) {
  failed++
  console.log(`not ok - browser tier could not run`)
  console.log(String(e?.stack ?? e).replace(/^/gm, '  # '))
} finally {
  await browser?.close().catch(() => {})
  for (const s of servers) s.close()
}
console.log(`${passed} passed, ${failed} failed`)
process.exitCode = failed ? 1 : 0
