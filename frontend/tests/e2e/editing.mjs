// Browser tests of editing, the row menu, variables and encrypted templates, on the built application
// with the fake host. Registered by run.mjs, which hands in its runner and page helpers.
import { createCipheriv, pbkdf2Sync, randomBytes } from 'node:crypto'

/** A "zvn3:" text made with Node's OpenSSL crypto, independently of the page's own cipher. */
function sealZvn3(plain, password) {
  const salt = randomBytes(16)
  const iv = randomBytes(12)
  const key = pbkdf2Sync(Buffer.from(password, 'utf8'), salt, 600_000, 32, 'sha256')
  const c = createCipheriv('aes-256-gcm', key, iv)
  const body = Buffer.concat([c.update(Buffer.from(plain, 'utf8')), c.final(), c.getAuthTag()])
  return `zvn3:${salt.toString('base64')}:${iv.toString('base64')}:${body.toString('base64')}`
}

export function registerEditingTests({ test, openApp, tpl, equal, assert, waitRows, stored }) {
  const clipboardWrites = (page) =>
    page.evaluate(() => window.__hostCalls.filter((m) => m.kind === 'op' && m.op === 'clipboard:write-text').map((m) => m.args.text))
  const rowByTitle = (page, title) => page.locator('.template-item', { hasText: title }).first()
  const library = (page) => stored(page, 'plenoras-v1').then((s) => JSON.parse(s))
  /** Storage text and the page's log, to prove that secrets never reached them. */
  const everythingStored = (page) =>
    page.evaluate(() => Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`).join('\n'))
  const noCopyFlow = { 'pn-autopaste': '0', 'pn-autohide': '0' }

  test('editing: create from the category manager, type, close; edit from a row; the panel loads on first use', async () => {
    const { page, done, requests } = await openApp({ library: [tpl(1, 'One'), tpl(2, 'Two')], locale: 'en-US' })
    assert(!requests.some((p) => /EditPanel/.test(p)), 'the edit panel was fetched before it was opened')
    await page.locator('[data-action="manage-categories"]').click()
    await page.locator('.category-manage__row').first().locator('.category-manage__btn.new').click()
    const panel = page.getByRole('dialog', { name: 'Edit' })
    await panel.waitFor()
    assert(requests.some((p) => /\/assets\/EditPanel-[\w-]+\.js$/.test(p)), 'the edit panel script was not fetched')
    equal(await page.locator('.category-manage').count(), 0, 'manager closed')
    equal(await page.locator('main.main-area').getAttribute('class'), 'main-area edit-open', 'main area marked')
    equal(await panel.getByPlaceholder('Template title').inputValue(), 'Untitled Template', 'new title')
    await panel.getByPlaceholder('Template title').fill('  Created  ')
    await panel.getByPlaceholder('Enter template content here...').fill('Hello {{name:World}}')
    equal((await panel.locator('.edit-panel__count').textContent()).trim(), '20 chars', 'count')
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('plenoras-v1'))[0].content === 'Hello {{name:World}}')
    const created = (await library(page))[0]
    equal([created.id, created.title, created.count], [3, 'Created', 0], 'stored record (title trimmed)')
    await panel.getByRole('button', { name: 'Close' }).click()
    await panel.waitFor({ state: 'detached' })
    await waitRows(page, ['Created', 'One', 'Two'], 'the new template first among equal counts')

    await rowByTitle(page, 'Two').getByRole('button', { name: 'Edit' }).click()
    await panel.waitFor()
    equal(await panel.getByPlaceholder('Template title').inputValue(), 'Two', 'opened record')
    await panel.getByPlaceholder('Template title').fill('Two edited')
    await panel.locator('select').selectOption('Prompts')
    await panel.getByRole('button', { name: 'Close' }).click()
    const two = (await library(page)).find((r) => r.id === 2)
    equal([two.title, two.category], ['Two edited', 'Prompts'], 'written at once on close')
    equal(await clipboardWrites(page), [], 'editing copies nothing')
    await done()
  })

  test('row menu: placed inside the window, keyboard to duplicate, delete after confirmation, copy', async () => {
    const { page, done } = await openApp({ library: [tpl(1, 'One'), tpl(2, 'Two')], storage: noCopyFlow, locale: 'en-US' })
    const menu = page.getByRole('menu')
    const row = rowByTitle(page, 'Two')
    const box = await row.boundingBox()
    await page.mouse.click(box.x + box.width - 2, box.y + 10, { button: 'right' })
    await menu.waitFor()
    const m = await menu.boundingBox()
    equal(Math.round(m.x + m.width), 276, 'right side 4 px inside the 280 px window')
    equal(await page.evaluate(() => document.activeElement.textContent.trim()), 'Copy', 'first item focused')
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('Enter')
    await menu.waitFor({ state: 'detached' })
    await waitRows(page, ['Two (Copy)', 'One', 'Two'], 'duplicate at the top')
    equal((await page.locator('[data-testid="paste-tip"]').textContent()).trim(), 'Template copied', 'tip')
    equal((await library(page)).map((r) => r.id), [3, 1, 2], 'stored at once')

    // A right click whose pointer is at the window's bottom edge (the rows do not reach it).
    await rowByTitle(page, 'One').evaluate((el) =>
      el.dispatchEvent(new MouseEvent('contextmenu', { clientX: 20, clientY: 538, button: 2, bubbles: true, cancelable: true })),
    )
    await menu.waitFor()
    const low = await menu.boundingBox()
    equal(Math.round(low.y + low.height), 536, 'bottom 4 px inside the window')
    await page.keyboard.press('Escape')
    await menu.waitFor({ state: 'detached' })

    await rowByTitle(page, 'One').click({ button: 'right' })
    await page.keyboard.press('End')
    equal(await page.evaluate(() => document.activeElement.textContent.trim()), 'Delete', 'End')
    await page.keyboard.press('Enter')
    const confirm = page.getByRole('dialog', { name: 'Delete Template' })
    await confirm.waitFor()
    await confirm.getByRole('button', { name: 'Confirm' }).click()
    await waitRows(page, ['Two (Copy)', 'Two'], 'deleted')

    await rowByTitle(page, 'Two (Copy)').click({ button: 'right' })
    await menu.getByRole('menuitem', { name: 'Copy' }).click()
    await page.waitForFunction(() => window.__hostCalls.some((m) => m.op === 'clipboard:write-text'))
    equal(await clipboardWrites(page), ['content of Two'], 'copied from the menu')
    await done()
  })

  test('variables: the dialog asks with the written default, copies the filled text, remembers the value', async () => {
    const lib = [tpl(1, 'Mail', { content: 'Dear {{name:friend}}, {{ name }} ({{Date}})' })]
    const { page, done } = await openApp({ library: lib, storage: noCopyFlow, locale: 'en-US' })
    await rowByTitle(page, 'Mail').click()
    const dialog = page.getByRole('dialog', { name: 'Fill Template Variables' })
    await dialog.waitFor()
    const fields = dialog.getByRole('textbox')
    equal(await fields.evaluateAll((els) => els.map((e) => [e.value, e.placeholder])), [['friend', 'Enter name'], ['', 'Enter Date']], 'fields')
    equal(await clipboardWrites(page), [], 'nothing copied before confirming')
    await fields.first().fill('Ann')
    await fields.nth(1).fill('today')
    await page.keyboard.press('Enter')
    await dialog.waitFor({ state: 'detached' })
    equal(await clipboardWrites(page), ['Dear Ann, Ann (today)'], 'filled text')
    equal(JSON.parse(await stored(page, 'pn-var-history')), { name: 'Ann', Date: 'today' }, 'remembered')
    equal((await library(page))[0].count, 1, 'counted once')
    equal(JSON.parse(await stored(page, 'pn-clipboard-history'))[0].content, 'Dear Ann, Ann (today)', 'history')

    await rowByTitle(page, 'Mail').click()
    await dialog.waitFor()
    equal(await fields.first().inputValue(), 'Ann', 'the remembered value wins over the default')
    await dialog.getByRole('button', { name: 'Cancel' }).click()
    await dialog.waitFor({ state: 'detached' })
    await done()
  })

  test('encrypted: an independently made record unlocks; encrypt and decrypt in the panel; secrets never stored', async () => {
    const plain = '卡号 6222-0000 for {{date}}'
    const lib = [tpl(1, 'Vault', { content: sealZvn3(plain, 'correct horse'), isEncrypted: true }), tpl(2, 'Note', { content: 'my note' })]
    const { page, done } = await openApp({ library: lib, storage: noCopyFlow, locale: 'en-US' })
    const dialog = page.getByRole('dialog', { name: 'Enter Password' })
    // Enter on the focused row opens the dialog; the release of that Enter must not submit it.
    await rowByTitle(page, 'Vault').focus()
    await page.keyboard.press('Enter')
    await dialog.waitFor()
    const field = dialog.getByPlaceholder('Please enter password')
    equal(await field.getAttribute('type'), 'password', 'masked')
    await page.waitForFunction(() => document.activeElement?.type === 'password')
    await page.waitForTimeout(200)
    equal(await dialog.locator('.modal__error').count(), 0, 'no attempt made by the opening key')
    await field.fill('wrong-pw-1')
    await page.keyboard.press('Enter')
    await dialog.locator('.modal__error').waitFor()
    equal((await dialog.locator('.modal__error').textContent()).trim(), 'Wrong password or corrupted data', 'error line')
    await field.fill('correct horse')
    await dialog.getByRole('button', { name: 'OK' }).click()
    await dialog.waitFor({ state: 'detached' })
    const today = await page.evaluate(() => { const d = new Date(); return `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()}` })
    equal(await clipboardWrites(page), [plain.replace('{{date}}', today)], 'plain text on the clipboard')
    equal(JSON.parse(await stored(page, 'pn-clipboard-history'))[0].content, '🔒 Encrypted content hidden', 'history placeholder')

    // Encrypt "Note" in the panel, then decrypt it for good.
    await rowByTitle(page, 'Note').getByRole('button', { name: 'Edit' }).click()
    const panel = page.getByRole('dialog', { name: 'Edit' })
    await panel.getByRole('button', { name: 'Encrypt' }).click()
    for (const message of ['Enter encryption password', 'Enter the password again to confirm']) {
      const prompt = page.getByRole('dialog', { name: 'Encrypt Template' })
      await prompt.getByText(message).waitFor()
      equal(await prompt.locator('input').getAttribute('type'), 'password', 'masked prompt')
      await prompt.locator('input').fill('s3cret-pw')
      await prompt.getByRole('button', { name: 'Confirm' }).click()
    }
    await panel.getByRole('button', { name: 'Decrypt' }).waitFor()
    equal(await panel.locator('textarea').inputValue(), '****** Encrypted content, click and enter password to view ******', 'placeholder')
    const note = (await library(page)).find((r) => r.id === 2)
    assert(note.isEncrypted === true && note.content.startsWith('zvn3:'), `not encrypted: ${JSON.stringify(note)}`)
    await panel.getByRole('button', { name: 'Decrypt' }).click()
    const prompt = page.getByRole('dialog', { name: 'Enter Password' })
    await prompt.locator('input').fill('s3cret-pw')
    await prompt.getByRole('button', { name: 'Confirm' }).click()
    await panel.getByRole('button', { name: 'Encrypt' }).waitFor()
    equal(await panel.locator('textarea').inputValue(), 'my note', 'plain again')
    await panel.getByRole('button', { name: 'Close' }).click()

    await page.evaluate(() => window.dispatchEvent(new Event('pagehide'))) // write the page's log now
    const all = await everythingStored(page)
    for (const secret of ['6222-0000', 'correct horse', 's3cret-pw', 'wrong-pw-1']) {
      assert(!all.includes(secret), `"${secret}" reached the page's storage`)
    }
    await done()
  })
}
