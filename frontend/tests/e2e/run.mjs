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

const FRONTEND = resolve(fileURLToPath(new URL('../..', import.meta.url)))
const DIST = join(FRONTEND, 'dist')
const DIST_E2E = join(FRONTEND, 'dist-e2e')
const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  "font-src 'self'; connect-src 'self' ipc: plenora://localhost; base-uri 'self'; object-src 'none'; " +
  "frame-ancestors 'none'"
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
function fakeHost() {
  window.__hostCalls = []
  window.__hostReplies = window.__hostReplies || {}
  window.__csp = []
  document.addEventListener('securitypolicyviolation', (e) =>
    window.__csp.push(`${e.violatedDirective} ${e.blockedURI}`),
  )
  window.webkit = {
    messageHandlers: {
      plenora: {
        postMessage: async (msg) => {
          window.__hostCalls.push(msg)
          if (msg && msg.kind === 'invoke') {
            const reply = window.__hostReplies[msg.cmd]
            if (reply && 'error' in reply) throw reply.error
            return reply ? reply.value : null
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

let browser
let fixtureUrl
let appUrl

/** A fresh context and page (own storage), failing on CSP violations and page errors. */
async function openPage(url, { locale } = {}) {
  const context = await browser.newContext()
  const page = await context.newPage()
  const problems = []
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`))
  page.on('console', (m) => {
    if (/Content Security Policy|Refused to/i.test(m.text())) problems.push(`console: ${m.text()}`)
  })
  await page.addInitScript(fakeHost)
  if (locale) await page.addInitScript((l) => localStorage.setItem('pn-locale', l), locale)
  await page.goto(url)
  const done = async () => {
    const csp = await page.evaluate(() => window.__csp).catch(() => [])
    await context.close()
    problems.push(...csp.map((v) => `CSP violation: ${v}`))
    if (problems.length) throw new Error(problems.join('\n'))
  }
  return { page, done }
}

const fx = (page, fn, ...args) => page.evaluate(([f, a]) => window.__fixture[f](...a), [fn, args])
const texts = (page, selector) => page.locator(selector).allTextContents().then((l) => l.map((s) => s.trim()))
const answers = (page) => page.evaluate(() => window.__fixture.answers)

// --- the tests -----------------------------------------------------------------------------------
test('the built application starts under the production policy', async () => {
  assert(existsSync(join(DIST, 'index.html')), 'dist/ is missing: run `npm run build` first')
  const { page, done } = await openPage(`${appUrl}/`)
  await page.locator('#root-app').waitFor()
  const logo = await page.evaluate(async () => (await fetch('/logo.png')).ok)
  assert(logo, '/logo.png is not served')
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
