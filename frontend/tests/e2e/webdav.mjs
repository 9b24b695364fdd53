// Browser test of the WebDAV panel in the built application with the fake host: opened from the settings
// dialog (its own lazily loaded view), configured, a backup uploaded and one downloaded in its place.
// Registered by run.mjs, which hands in its runner and page helpers.
export function registerWebdavTests({ test, openApp, tpl, equal, assert, waitRows, stored }) {
  test('WebDAV: opened from the settings, configured without storing the password, upload and download', async () => {
    const { page, done, requests } = await openApp({ library: [tpl(1, 'mine')], locale: 'en-US' })
    await page.locator('[data-action="settings"]').click()
    const settings = page.getByRole('dialog', { name: 'Settings' })
    await settings.getByRole('tab', { name: 'Data' }).click()
    await settings.locator('[data-action="webdav"]').click()
    const panel = page.getByRole('dialog', { name: 'Cloud Sync (WebDAV)' })
    await panel.waitFor()
    await settings.waitFor({ state: 'detached' })
    assert(requests.some((p) => /\/assets\/WebdavPanel-[\w-]+\.js$/.test(p)), 'the panel is a view of its own')
    // Measured once its entrance (a fade and a scale from 95 %) has ended.
    await page.locator('.webdav-fade-enter-active').waitFor({ state: 'detached' })
    equal(Math.round((await panel.boundingBox()).width), 256, 'the 300 px panel inside the 280 px window')

    await panel.getByLabel('Server URL').fill('https://dav.example/dav')
    await panel.getByLabel('Username').fill('me')
    await panel.getByLabel('Password').fill('s3cret')
    await panel.getByLabel('Server URL').focus() // the password field loses focus: the edit is handed over
    await page.waitForFunction(() => window.__hostCalls.some((m) => m.cmd === 'save_webdav_password'))
    equal(JSON.parse(await stored(page, 'pn-webdav-config')), { url: 'https://dav.example/dav', username: 'me', enabled: false }, 'stored')

    await panel.getByRole('button', { name: 'Upload' }).click()
    await panel.getByText('Upload successful').waitFor()
    const upload = await page.evaluate(() => window.__hostCalls.find((m) => m.cmd === 'webdav_upload').args)
    equal([upload.url, upload.username, upload.password, upload.filename], ['https://dav.example/dav', 'me', 's3cret', 'plenora-sync.json'], 'upload')
    equal(JSON.parse(upload.content).templates.map((r) => r.title), ['mine'], 'the library uploaded')

    const file = { version: '1.0', templates: [tpl(5, 'from the server')], settings: { dark: true } }
    await page.evaluate((text) => (window.__hostReplies.webdav_download = { value: text }), JSON.stringify(file))
    await panel.getByRole('button', { name: 'Download' }).click()
    const confirm = page.getByRole('dialog', { name: 'Download Cloud Data' })
    await confirm.getByRole('button', { name: 'Confirm' }).click()
    await panel.getByText('Download successful').waitFor()
    await panel.getByRole('button', { name: 'Close' }).click()
    await waitRows(page, ['from the server'], 'the library downloaded')
    assert(await page.evaluate(() => document.documentElement.classList.contains('dark')), 'the dark theme applied')
    await done()
  })
}
