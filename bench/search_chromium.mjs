#!/usr/bin/env node
// Search latency of the template list with a large library, in headless Chromium.
//
// The built page (frontend/dist, `npm run build` first) is served locally and opened in a 280 x 540
// page whose storage (answered by a stand-in of the host) holds N templates (10,000 by default). The
// search box is opened and keys are typed one at a time: a digit, then Backspace, for every digit 1-9, over several rounds, so that
// every keystroke changes the list. For each keystroke the page notes the time of its keydown event
// (capture phase, before the page's own handlers) and the time of the first frame after the list's
// rows changed (a mutation of the list element, then the next animation frame and a task after it).
//
// Printed per run: the median and the 90th percentile of
//   keystroke to updated list   what the user waits for, the search's 200 ms debounce included
//   work after the debounce     the same minus 200 ms: filtering, sorting and drawing the first page
// This is a benchmark: it prints figures and asserts nothing.
//
// Usage: node bench/search_chromium.mjs [--templates N] [--rounds R]   (bench/search runs it as its second line)
import { createRequire } from 'node:module'
import { createServer } from 'node:http'
import { existsSync, readFileSync, statSync } from 'node:fs'
import { dirname, extname, join, normalize, resolve, sep } from 'node:path'
import { fileURLToPath } from 'node:url'

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..')
const DIST = join(ROOT, 'frontend', 'dist')
const require = createRequire(join(ROOT, 'frontend', 'package.json'))
const { chromium } = require('playwright-core')

// The search applies the text this long after the last keystroke (the page's own constant).
const SEARCH_DEBOUNCE_MS = 200
// A keystroke whose list has not changed by then counts as a failed sample.
const SAMPLE_TIMEOUT_MS = 10_000

function arg(name, fallback) {
  const i = process.argv.indexOf(name)
  return i > 0 && process.argv[i + 1] ? Number(process.argv[i + 1]) : fallback
}
const N = arg('--templates', 10_000)
const ROUNDS = arg('--rounds', 3)

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml' }
function serve(root) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname)
    const file = normalize(join(root, path === '/' ? 'index.html' : path))
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end()
      return
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' })
    res.end(readFileSync(file))
  })
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)))
}

/** N templates: varied titles and contents of a realistic length, counts 0-99, five categories. */
function library(n) {
  const categories = ['', '客服话术', '代码片段', '常用信息', '提示词']
  const words = ['订单', '发货', 'refund', 'function', '地址', 'meeting', '报价', 'deploy', '感谢', 'invoice']
  return Array.from({ length: n }, (_, i) => ({
    id: i + 1,
    title: `模板 ${i + 1} ${words[i % words.length]}`,
    content: `${words[(i * 7) % words.length]} 第 ${i} 条内容，用于测试搜索。\nLine two of item ${i} with some text ${words[(i * 3) % words.length]}.`,
    category: categories[i % categories.length],
    count: (i * 37) % 100,
    createdAt: 1_700_000_000_000 + i,
    updatedAt: 1_700_000_000_000 + i,
  }))
}

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b)
  return s[Math.min(s.length - 1, Math.floor(q * (s.length - 1) + 0.5))]
}
const fmt = (ms) => `${ms.toFixed(1)} ms`

async function main() {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error('frontend/dist is missing: run `npm run build` in frontend/ first')
  const server = await serve(DIST)
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  })
  try {
    const context = await browser.newContext({ viewport: { width: 280, height: 540 } })
    const page = await context.newPage()
    // A host that answers the page's storage as the program's does: one text, a header with the lengths,
    // then every key and text (src/core/hostStorage.ts); writes are taken and forgotten.
    await page.addInitScript((items) => {
      const texts = Object.entries(items).flat()
      const load = `${JSON.stringify({ notices: [], lengths: texts.map((t) => t.length) })}\n${texts.join('')}`
      window.webkit = {
        messageHandlers: {
          plenora: { postMessage: async (m) => (m && m.kind === 'invoke' && m.cmd === 'storage_load' ? load : null) },
        },
      }
    }, {
      'plenoras-v1': JSON.stringify(library(N)),
      'pn-presets-seeded': '1',
      // Answered, as on every start but the first: its dialog would cover the list.
      'pn-consent-accepted': 'true',
      'pn-telemetry-enabled': 'false',
    })
    await page.goto(`http://127.0.0.1:${server.address().port}/`)
    await page.waitForFunction(() => document.querySelectorAll('.template-item').length > 0)
    await page.locator('[data-action="search"]').click()
    await page.locator('.search-box input').waitFor()

    const total = []
    const keys = []
    for (let r = 0; r < ROUNDS; r++) for (let d = 1; d <= 9; d++) keys.push(String(d), 'Backspace')
    for (const key of keys) {
      await page.evaluate((timeout) => {
        window.__t0 = 0
        document.addEventListener('keydown', () => (window.__t0 = performance.now()), { capture: true, once: true })
        const list = document.querySelector('.template-list')
        window.__sample = new Promise((done) => {
          const timer = setTimeout(() => {
            mo.disconnect()
            done(null)
          }, timeout)
          const mo = new MutationObserver(() => {
            mo.disconnect()
            clearTimeout(timer)
            requestAnimationFrame(() => setTimeout(() => done(performance.now() - window.__t0)))
          })
          mo.observe(list, { childList: true, subtree: true, characterData: true })
        })
      }, SAMPLE_TIMEOUT_MS)
      await page.keyboard.press(key)
      const ms = await page.evaluate(() => window.__sample)
      if (ms === null) console.error(`no list change after "${key}"`)
      else total.push(ms)
      await page.waitForTimeout(50)
    }
    const work = total.map((ms) => ms - SEARCH_DEBOUNCE_MS)
    console.log(`search latency, ${N} templates, headless Chromium, ${total.length} keystrokes`)
    console.log(`  keystroke to updated list   median ${fmt(quantile(total, 0.5))}   p90 ${fmt(quantile(total, 0.9))}`)
    console.log(`  work after the debounce     median ${fmt(quantile(work, 0.5))}   p90 ${fmt(quantile(work, 0.9))}`)
  } finally {
    await browser.close()
    server.close()
  }
}

main().catch((e) => {
  console.error(e?.stack ?? e)
  process.exitCode = 1
})
