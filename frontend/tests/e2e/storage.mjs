// Browser tests of the page's storage kept by the host: the notice that saving failed, and the notices
// of the storage's start. Registered by run.mjs, which hands in its runner and page helpers.
export function registerStorageTests({ test, openApp, tpl, equal, assert, waitRows, stored }) {
  const notice = (page) => page.locator('[data-testid="storage-notice"]')

  test('storage: a write the host refuses keeps the notice up until a write succeeds; the library stays', async () => {
    const { page, done } = await openApp({ library: [tpl(1, 'One'), tpl(2, 'Two')], locale: 'en-US' })
    await page.evaluate(() => (window.__hostReplies.storage_write = { error: '写入本地存储失败 [full]: database or disk is full' }))
    await page.locator('[data-action="sort"]').click()
    await notice(page).locator('[data-notice="save-failed"]').waitFor()
    equal(
      (await notice(page).textContent()).trim(),
      'Local storage is full; data was not saved to disk (kept in memory)',
      'notice',
    )
    await page.waitForTimeout(3_000) // longer than any passing notice: it stays
    assert(await notice(page).isVisible(), 'the notice went while nothing was saved')
    await waitRows(page, ['One', 'Two'], 'the library in memory')
    equal(await stored(page, 'pn-sort-mode'), null, 'nothing reached the store')

    await page.evaluate(() => delete window.__hostReplies.storage_write)
    await page.locator('[data-action="sort"]').click()
    await notice(page).waitFor({ state: 'detached' })
    equal(await stored(page, 'pn-sort-mode'), 'count', 'stored once the host could')
    await done()
  })

  test('storage: what the host says about its start is shown until closed, the library not replaced by presets', async () => {
    const kept = '/home/u/.local/share/com.zorvane.template/storage.sqlite3.damaged-20260301-101500'
    const { page, done } = await openApp({
      storage: { 'pn-presets-seeded': '1' },
      notices: [{ kind: 'damaged', path: kept, recovered: 0 }],
    })
    const line = notice(page).locator('[data-notice="start"]')
    await line.waitFor()
    assert((await line.textContent()).includes(kept), 'the notice names where the file was kept')
    equal(await page.locator('.template-item').count(), 0, 'no presets over a library that existed')
    await line.getByRole('button', { name: '关闭' }).click()
    await notice(page).waitFor({ state: 'detached' })
    await done()
  })
}
