// Browser tests of the statistics, the in-window keyboard shortcuts, the shortcut list and the settings
// dialog with its data actions, in both languages, on the built application with the fake host.
// Registered by run.mjs, which hands in its runner and page helpers.
import { readFile } from 'node:fs/promises'

export function registerSettingsTests({ test, openApp, openPage, fixtureUrl, tpl, equal, assert, waitRows, stored }) {
  const cellTexts = (locator) =>
    locator.evaluateAll((rows) => rows.map((r) => [...r.querySelectorAll('span')].map((s) => s.textContent.replace(/\s+/g, ' ').trim())))
  const library = (page) => stored(page, 'plenoras-v1').then((s) => JSON.parse(s))

  test('statistics in both languages: totals, categories in order of appearance, the five most used', async () => {
    const lib = [
      tpl(1, 'a', { category: '提示词', count: 3 }),
      tpl(2, 'b', { count: 0 }),
      tpl(3, 'c', { category: '提示词', count: 4 }),
      tpl(4, 'd', { count: 0 }),
      tpl(5, 'e', { count: 0 }),
      tpl(6, 'f', { count: 1 }),
    ]
    for (const [locale, expected] of [
      ['zh-CN', { title: '使用统计', cards: ['6 模板总数', '8 总使用次数'], categories: [['提示词', '2 个 · 7 次'], ['', '4 个 · 1 次']], top: ['c 4 次', 'a 3 次', 'f 1 次', 'b 0 次', 'd 0 次'] }],
      ['en-US', { title: 'Usage Statistics', cards: ['6 Total Templates', '8 Total Usage'], categories: [['提示词', '2 items · 7 uses'], ['', '4 items · 1 use']], top: ['c 4 uses', 'a 3 uses', 'f 1 use', 'b no uses', 'd no uses'] }],
    ]) {
      const { page, done } = await openApp({ library: lib, locale })
      await page.locator('[data-action="stats"]').click()
      const dialog = page.getByRole('dialog', { name: expected.title })
      await dialog.waitFor()
      equal(
        await dialog.locator('.stats__card').evaluateAll((cards) => cards.map((c) => [...c.children].map((e) => e.textContent.trim()).join(' '))),
        expected.cards,
        `${locale} cards`,
      )
      equal(await cellTexts(dialog.locator('[data-stat="category"]')), expected.categories, `${locale} categories`)
      equal((await cellTexts(dialog.locator('[data-stat="top"]'))).map((c) => c.slice(1).join(' ')), expected.top, `${locale} top five`)
      equal(Math.round((await dialog.boundingBox()).width), 256, 'the 280 px dialog inside the 280 px window') // overlay padding 12
      await dialog.getByRole('button', { name: locale === 'zh-CN' ? '关闭' : 'Close' }).click()
      await dialog.waitFor({ state: 'detached' })
      await done()
    }
  })

  test('keyboard shortcuts: Ctrl+F and Escape, Ctrl+N, Ctrl+S while typing, Ctrl+D, in both languages', async () => {
    for (const [locale, words] of [
      ['zh-CN', { search: '搜索模板...', saved: '已保存', untitled: '未命名模板', copy: ' (副本)' }],
      ['en-US', { search: 'Search templates...', saved: 'Saved', untitled: 'Untitled Template', copy: ' (Copy)' }],
    ]) {
      const { page, done } = await openApp({ library: [tpl(1, 'alpha'), tpl(2, 'beta')], locale })
      await page.keyboard.press('Control+f')
      const search = page.getByPlaceholder(words.search)
      await search.waitFor()
      await search.fill('beta')
      await waitRows(page, ['beta'], `${locale} filtered`)
      await page.keyboard.press('Escape')
      await search.waitFor({ state: 'detached' })
      await waitRows(page, ['alpha', 'beta'], `${locale} unfiltered after Escape`)

      // Ctrl+N opens a new template; Ctrl+S while typing in its content writes it at once.
      await page.keyboard.press('Control+n')
      const content = page.locator('.edit-panel textarea')
      await content.waitFor()
      await content.focus()
      await page.keyboard.type('typed')
      const prevented = await page.evaluate(() => {
        const e = new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true, cancelable: true })
        document.activeElement.dispatchEvent(e)
        return e.defaultPrevented
      })
      assert(prevented, "the browser's own save was not prevented")
      equal((await library(page))[0].content, 'typed', `${locale} written at once`)
      equal((await page.locator('[data-testid="paste-tip"]').textContent()).trim(), words.saved, `${locale} tip`)

      // Ctrl+D duplicates the active template, also with the panel closed.
      await page.locator('.edit-panel').getByRole('button', { name: locale === 'zh-CN' ? '关闭' : 'Close' }).click()
      await page.keyboard.press('Control+d')
      await waitRows(page, [`${words.untitled}${words.copy}`, words.untitled, 'alpha', 'beta'], `${locale} duplicated`)
      await done()
    }
  })

  test('the shortcut list in both languages, the hotkey text spaced', async () => {
    const { page, done } = await openPage(`${fixtureUrl()}/fixture.html`)
    const fx = (fn, ...args) => page.evaluate(([f, a]) => window.__fixture[f](...a), [fn, args])
    for (const [locale, title, hotkey, first] of [
      ['zh-CN', '快捷键', '', ['显示/隐藏主窗口', 'Ctrl + Alt + V']],
      ['en-US', 'Shortcuts', 'Ctrl+Shift+Q', ['Show/Hide main window', 'Ctrl + Shift + Q']],
    ]) {
      await fx('setLocale', locale)
      await fx('shortcuts', hotkey)
      const dialog = page.getByRole('dialog', { name: title })
      await dialog.waitFor()
      const rows = await dialog.locator('.shortcuts__row').evaluateAll((rs) => rs.map((r) => [...r.children].map((c) => c.textContent)))
      equal(rows[0], first, `${locale} first row`)
      equal(rows.slice(1).map((r) => r[1]), ['Ctrl + F', 'Ctrl + N', 'Enter', 'Esc'], `${locale} keys`)
      assert((await dialog.boundingBox()).width <= 480, 'at most 480 px wide')
      await page.locator('[data-testid="shortcuts-overlay"]').click({ position: { x: 3, y: 3 } })
      await dialog.waitFor({ state: 'detached' })
    }
    await done()
  })

  test('settings: a delay from a restored backup selects no entry; import and export through real files', async () => {
    const { page, done } = await openApp({
      library: [tpl(41, 'mine')],
      storage: { 'pn-auto-show-delay': '60' },
      locale: 'en-US',
    })
    await page.locator('[data-action="settings"]').click()
    const dialog = page.getByRole('dialog', { name: 'Settings' })
    await dialog.waitFor()
    equal(await dialog.locator('[data-setting="autoShowDelay"]').evaluate((s) => s.selectedIndex), -1, 'no delay selected')
    await dialog.getByRole('tab', { name: 'Data' }).click()

    // Import: a bare array with a byte-order mark, merged after the largest id.
    const file = { name: 'import.json', mimeType: 'application/json', buffer: Buffer.from('\uFEFF' + JSON.stringify([{ title: 'imported', content: 'x', id: 1 }])) }
    await dialog.locator('[data-field="import"]').setInputFiles(file)
    const confirm = page.getByRole('dialog', { name: 'Import Templates' })
    await confirm.waitFor()
    assert((await confirm.textContent()).includes('Found 1 templates.'), await confirm.textContent())
    await confirm.getByRole('button', { name: 'Confirm' }).click()
    await page.locator('[data-testid="toast"]', { hasText: 'merged 1 templates imported' }).waitFor()
    equal((await library(page)).map((r) => [r.id, r.title]), [[41, 'mine'], [42, 'imported']], 'merged')

    // Export: the library as downloaded by the browser; the page confirms once the host reports the
    // file written (as the program's shell does after its save dialog).
    const [download] = await Promise.all([page.waitForEvent('download'), dialog.locator('[data-action="export"]').click()])
    await download.path()
    equal(await page.locator('[data-testid="paste-tip"]').count(), 0, 'no confirmation before the file is written')
    await page.evaluate((uri) => window.__plenoraHostEvent({ event: 'download:finished', window: 'main', payload: { uri, status: 'saved' } }), download.url())
    await page.locator('[data-testid="paste-tip"]', { hasText: 'Templates exported' }).waitFor()
    assert(/^plenoras-\d{4}-\d{2}-\d{2}\.json$/.test(download.suggestedFilename()), download.suggestedFilename())
    const exported = JSON.parse(await readFile(await download.path(), 'utf8'))
    equal(exported.map((r) => r.title), ['mine', 'imported'], 'exported library')
    await done()
  })
}
