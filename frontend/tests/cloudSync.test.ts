import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import type { VueWrapper } from '@vue/test-utils'
import { installFakeHost, type FakeHost } from './support/fakeHost'
import { testI18n } from './support/i18n'
import { logMessages, mountComposable } from './support/composable'
import { useCloudSync } from '../src/composables/useCloudSync'
import { toastState } from '../src/composables/useToast'
import { logger } from '../src/core/log'
import type { HistoryItem, TemplateRecord } from '../src/core/records'
import { sanitizeTemplates } from '../src/core/records'

let host: FakeHost
let wrapper: VueWrapper | undefined
type Sync = ReturnType<typeof useCloudSync>
const t = testI18n().global.t as unknown as (key: string, named?: Record<string, unknown>) => string

const NOW = 1_750_000_000_000
const SIGNED_IN = { 'pn-user-id': 'u_alice', 'pn-device-id': 'dev-1', 'pn-cloud-sync-enabled': '1' }
const rec = (id: number, title = `t${id}`): TemplateRecord => ({
  id,
  title,
  content: `c${id}`,
  category: '',
  count: 0,
  createdAt: 1,
  updatedAt: 1,
})

function start(stored: Record<string, string> = SIGNED_IN, answers: boolean[] = []) {
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v)
  const questions: string[] = []
  const dialogConfirm = vi.fn(async (_title: string, message: string) => {
    questions.push(message)
    return answers.shift() ?? false
  })
  const ctx = {
    templates: ref<TemplateRecord[]>([rec(1, 'local one'), rec(2, 'local two')]),
    categories: ref<string[]>(['全部', '客服话术']),
    clipboardHistory: ref<HistoryItem[]>([]),
    isDark: ref(false),
    opacity: ref(1),
    autoHideOnCopy: ref(true),
    autoPaste: ref(true),
    isPinned: ref(true),
    edgeHideEnabled: ref(false),
    autoShowDelay: ref(3),
    sortMode: ref('count'),
    currentLocale: ref('zh-CN'),
    saveToStorage: vi.fn(),
    applyDarkMode: vi.fn(),
    applyOpacity: vi.fn(),
    applyEdgeHide: vi.fn(),
    t,
    dialogConfirm,
    sanitizeTemplates: (list: readonly unknown[]) => sanitizeTemplates(list, (c) => c),
    onLibraryReplaced: vi.fn(),
  }
  const mounted = mountComposable(() => useCloudSync(ctx))
  wrapper = mounted.wrapper
  const sync = mounted.value
  sync.loadCloudSyncConfig()
  return { sync, ctx, questions }
}

const calls = (name: string) => host.sent.filter((m) => m.name === name)
const names = () => host.names().filter((n) => n.startsWith('api_sync'))
const download = (data: unknown, lastModified: number, extra: Record<string, unknown> = {}) =>
  host.answers.set('api_sync_download', { userId: 'u_alice', data, lastSync: 'yesterday', lastModified, hasData: true, ...extra })
const uploaded = { userId: 'u_alice', syncedAt: 'now', deviceId: 'dev-1', lastModified: NOW }

beforeEach(() => {
  localStorage.clear()
  host = installFakeHost()
  host.answers.set('api_sync_upload', uploaded)
  host.answers.set('api_sync_status', { userId: 'u_alice', lastModified: 0, lastSync: '', deviceCount: 2, devices: [] })
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
  vi.setSystemTime(NOW)
  logger.clear()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
  host.uninstall()
})

describe('pulling: whether the cloud copy may replace local data', () => {
  const cloud = { templates: [rec(7, 'cloud')], categories: ['全部', '云端'], settings: { sortMode: 'custom' }, clipboardHistory: [] }
  it.each([
    // stored local time, cloud time -> question asked (null: none), applied
    ['0', NOW - 5_000, 'cloudNewer', false], // never synced: unknown, asks; answered no
    [String(NOW - 10_000), NOW - 5_000, null, true], // cloud later: applied without asking
    [String(NOW - 5_000), NOW - 5_000, null, true], // equal
    [String((NOW - 10_000) / 1000), NOW - 5_000, null, true], // local stored in seconds
    [String(NOW - 1_000), NOW - 5_000, 'overwrite', false], // local later: asks with both times
    [String(NOW - 1_000), NOW + 2 * 86_400_000, 'cloudNewer', false], // cloud time too far ahead: unknown
  ])('local %s, cloud %s: asks %s, applied %s', async (local, server, question, applied) => {
    const { sync, ctx, questions } = start({ ...SIGNED_IN, 'pn-cloud-local-last-modified': local })
    download(cloud, server)
    await sync.cloudSyncDownload()
    expect(questions).toHaveLength(question ? 1 : 0)
    if (question === 'overwrite') {
      expect(questions[0]).toBe(
        t('sync.overwriteConfirm', { local: new Date(NOW - 1_000).toLocaleString(), server: new Date(server).toLocaleString() }),
      )
    }
    if (question === 'cloudNewer') expect(questions[0]).toBe(t('sync.cloudNewerConfirm'))
    expect(ctx.templates.value.map((r) => r.title)).toEqual(applied ? ['cloud'] : ['local one', 'local two'])
    expect(ctx.onLibraryReplaced).toHaveBeenCalledTimes(applied ? 1 : 0)
    expect(sync.cloudSyncState.message).toBe(t(applied ? 'sync.pullSuccess' : 'sync.keptLocalData'))
    if (applied) {
      expect(localStorage.getItem('pn-cloud-local-last-modified')).toBe(String(server))
      expect(ctx.sortMode.value).toBe('custom')
      expect(JSON.parse(localStorage.getItem('pn-categories')!)).toEqual(['全部', '云端'])
    }
  })

  it.each([
    [{ userId: 'u_alice', hasData: false, data: null, lastModified: 0 }],
    [{ userId: 'u_alice', hasData: true, data: null, lastModified: NOW }],
  ])('no data in the cloud (%o): says so and changes nothing', async (answer) => {
    const { sync, ctx, questions } = start()
    host.answers.set('api_sync_download', answer)
    await sync.cloudSyncDownload()
    expect([sync.cloudSyncState.message, toastState.message]).toEqual([t('sync.cloudNoData'), t('sync.cloudNoDataTip')])
    expect(ctx.templates.value).toHaveLength(2)
    expect(questions).toEqual([])
  })

  it('an empty cloud library asks before emptying the local one; no keeps it and still applies the rest', async () => {
    const { sync, ctx, questions } = start({ ...SIGNED_IN, 'pn-cloud-local-last-modified': String(NOW - 9_000) })
    download({ templates: [], categories: [1, 2], settings: { sortMode: 'custom' }, clipboardHistory: [{ content: 'h' }] }, NOW)
    await sync.cloudSyncDownload()
    expect(questions).toEqual([t('sync.clearLocalTemplatesMsg')])
    expect(ctx.templates.value).toHaveLength(2)
    expect(ctx.categories.value).toEqual(['全部', '客服话术']) // numbers only: kept, with a warning
    expect(logMessages(logger, 'warn')).toContain('[CloudSync] 云端分类数据全部无效，已保留本地分类')
    expect(ctx.sortMode.value).toBe('custom')
    expect(ctx.clipboardHistory.value.map((h) => h.content)).toEqual(['h'])
  })

  it('a copy cut to fit the size limit replaces a fuller library only when the user says so', async () => {
    const partial = { templates: [rec(7, 'cloud')], truncatedFrom: { templates: 40, clipboardHistory: 0 } }
    for (const answer of [false, true]) {
      const { sync, ctx, questions } = start({ ...SIGNED_IN, 'pn-cloud-local-last-modified': String(NOW - 9_000) }, [answer])
      download(partial, NOW)
      await sync.cloudSyncDownload()
      expect(questions).toEqual([t('sync.truncatedCloudConfirm', { kept: 1, total: 40, local: 2 })])
      expect(ctx.templates.value.map((r) => r.title)).toEqual(answer ? ['cloud'] : ['local one', 'local two'])
      wrapper!.unmount()
    }
  })
})

describe('uploading', () => {
  it('sends the payload with the account, the device and the time; a success moves the local time', async () => {
    const { sync } = start()
    await sync.cloudSyncUpload()
    const [call] = calls('api_sync_upload')
    expect(call.args).toMatchObject({ userId: 'u_alice', deviceId: 'dev-1', lastModified: NOW })
    expect(Object.keys(call.args.data as object)).toEqual(['templates', 'categories', 'settings', 'clipboardHistory'])
    expect(localStorage.getItem('pn-cloud-local-last-modified')).toBe(String(NOW))
    expect([sync.cloudSyncState.message, toastState.message, toastState.type]).toEqual([
      t('sync.uploadSuccess'),
      t('sync.cloudUploadSuccess'),
      'success',
    ])
  })

  it('a payload cut down to fit is not reported as a plain success: the user is told what was left out', async () => {
    const { sync, ctx } = start()
    ctx.templates.value = Array.from({ length: 30 }, (_, i) => ({ ...rec(i + 1), content: 'x'.repeat(100_000) }))
    await sync.cloudSyncUpload()
    const sent = calls('api_sync_upload')[0].args.data as { templates: unknown[]; truncatedFrom: unknown }
    const counts = { templates: sent.templates.length, templateTotal: 30, history: 0, historyTotal: 0 }
    expect(sent.truncatedFrom).toEqual({ templates: 30, clipboardHistory: 0 })
    expect([sync.cloudSyncState.message, sync.cloudSyncState.error]).toEqual([t('sync.uploadTruncated', counts), true])
    expect([toastState.message, toastState.type]).toEqual([t('sync.uploadTruncated', counts), 'error'])
    expect(logMessages(logger, 'warn')).toContain(`[CloudSync] 同步数据过大，已截断至 ${sent.templates.length} 模板 + 0 历史`)
  })

  it.each([
    ['Sync Now, the cloud not later: no pull', (sync: Sync) => sync.cloudSyncNow(), NOW],
    ['Sync Now, the cloud later: a pull', (sync: Sync) => sync.cloudSyncNow(), NOW + 5_000],
    ['the start-up sync: upload, then pull', (sync: Sync) => sync.startupSync(), NOW],
  ])('a cut upload is still what %s ends by saying, and it stays in the status line', async (_label, run, cloudTime) => {
    const { sync, ctx } = start()
    ctx.templates.value = Array.from({ length: 30 }, (_, i) => ({ ...rec(i + 1), content: 'x'.repeat(100_000) }))
    host.answers.set('api_sync_status', { lastModified: cloudTime, deviceCount: 1 })
    host.answers.set('api_sync_download', { hasData: false })
    await run(sync)
    const sent = calls('api_sync_upload')[0].args.data as { templates: unknown[] }
    const said = t('sync.uploadTruncated', { templates: sent.templates.length, templateTotal: 30, history: 0, historyTotal: 0 })
    expect([sync.cloudSyncState.message, sync.cloudSyncState.error]).toEqual([said, true])
    expect([toastState.message, toastState.type]).toEqual([said, 'error'])
    await vi.advanceTimersByTimeAsync(10_000)
    expect(sync.cloudSyncState.message).toBe(said)
  })

  it.each([
    // answer to the question -> calls, message
    [true, ['api_sync_upload', 'api_sync_download'], 'sync.pullSuccess', ['cloud']],
    [false, ['api_sync_upload'], 'sync.keptLocalData', ['local one', 'local two']],
  ])('refused with 40901: answered %s', async (answer, expectedCalls, message, titles) => {
    // A later local time would make a pull ask again; the answer given here stands instead.
    const { sync, ctx, questions } = start({ ...SIGNED_IN, 'pn-cloud-local-last-modified': String(NOW - 1) }, [answer])
    host.failures.set('api_sync_upload', 'API错误: code=40901, message=cloud is newer')
    download({ templates: [rec(7, 'cloud')] }, NOW - 60_000)
    await sync.cloudSyncUpload()
    expect(questions).toEqual([t('sync.cloudNewerConfirm')])
    expect(names()).toEqual(expectedCalls)
    expect(sync.cloudSyncState.message).toBe(t(message))
    expect(ctx.templates.value.map((r) => r.title)).toEqual(titles)
    expect(toastState.message).not.toContain('40901')
  })

  it('other failures show the host text, for 3 s; a time-out says only that the result is unknown', async () => {
    const { sync } = start()
    await vi.advanceTimersByTimeAsync(3_000) // the start-up sync, out of the way
    host.failures.set('api_sync_upload', '请求失败: connection refused')
    await sync.cloudSyncUpload()
    expect([sync.cloudSyncState.message, toastState.message]).toEqual([
      t('sync.uploadFailed'),
      t('sync.uploadFailedWithReason', { reason: '请求失败: connection refused' }),
    ])
    await vi.advanceTimersByTimeAsync(2_999)
    expect(sync.cloudSyncState.message).toBe(t('sync.uploadFailed'))
    await vi.advanceTimersByTimeAsync(1)
    expect(sync.cloudSyncState.message).toBe('')

    host.failures.clear()
    host.held.add('api_sync_upload')
    const before = toastState.message
    const run = sync.cloudSyncUpload()
    await vi.advanceTimersByTimeAsync(60_000)
    await run
    expect([sync.cloudSyncState.message, sync.cloudSyncState.error]).toEqual([t('sync.timeoutUnknownResult'), true])
    expect(toastState.message).toBe(before) // no notice
  })
})

describe('the busy mark and Sync Now', () => {
  it('Upload Local while Sync Now runs says a sync is in progress and does nothing else', async () => {
    const { sync } = start()
    host.held.add('api_sync_upload')
    void sync.cloudSyncNow()
    await vi.advanceTimersByTimeAsync(0)
    await sync.cloudSyncUpload()
    expect(toastState.message).toBe(t('sync.inProgress'))
    expect(calls('api_sync_upload')).toHaveLength(1)
    expect(sync.cloudSyncState.syncing).toBe(true)
  })

  it('Sync Now: a cloud time not later than the new local one ends without a pull; a later one pulls', async () => {
    const { sync } = start()
    host.answers.set('api_sync_status', (args: unknown) => ({ ...(args as object), lastModified: NOW, deviceCount: 1 }))
    await sync.cloudSyncNow()
    expect(names()).toEqual(['api_sync_upload', 'api_sync_status'])
    expect(sync.cloudSyncState.message).toBe(t('sync.nowDone'))

    host.sent.length = 0
    host.answers.set('api_sync_status', { lastModified: NOW + 5_000, deviceCount: 3 })
    download({ templates: [rec(7, 'cloud')] }, NOW + 5_000)
    await sync.cloudSyncNow()
    expect(names()).toEqual(['api_sync_upload', 'api_sync_status', 'api_sync_download', 'api_sync_status'])
    expect(sync.cloudSyncState.deviceCount).toBe(3)
  })
})

describe('the switch and the start-up sync', () => {
  it('turned on: status and pull after 500 ms, the start-up sync (upload first) 3 s after; off within 3 s cancels it', async () => {
    const { sync } = start({ 'pn-user-id': 'u_alice', 'pn-device-id': 'dev-1' })
    host.answers.set('api_sync_download', { hasData: false })
    sync.toggleCloudSync()
    expect(localStorage.getItem('pn-cloud-sync-enabled')).toBe('1')
    await vi.advanceTimersByTimeAsync(499)
    expect(names()).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(names()).toEqual(['api_sync_status', 'api_sync_download'])
    await vi.advanceTimersByTimeAsync(2_500)
    expect(names()).toEqual(['api_sync_status', 'api_sync_download', 'api_sync_upload', 'api_sync_download', 'api_sync_status'])

    host.sent.length = 0
    sync.toggleCloudSync() // off
    sync.toggleCloudSync() // on again
    await vi.advanceTimersByTimeAsync(2_000)
    sync.toggleCloudSync() // off before the start-up sync
    await vi.advanceTimersByTimeAsync(5_000)
    expect(names()).toEqual(['api_sync_status', 'api_sync_download']) // the follow-up only
  })

  it.each([
    [{ 'pn-user-id': 'u_alice', 'pn-cloud-sync-enabled': '1' }], // no device id
    [{ 'pn-device-id': 'dev-1', 'pn-cloud-sync-enabled': '1' }], // not signed in
  ])('without a full sync identity (%o) nothing is sent, at start or on the buttons', async (stored) => {
    const { sync } = start(stored)
    await vi.advanceTimersByTimeAsync(3_000)
    await sync.cloudSyncUpload()
    await sync.cloudSyncDownload()
    await sync.cloudSyncStatus()
    expect(names()).toEqual([])
  })
})
