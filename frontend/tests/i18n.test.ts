import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import { createI18n, useI18n } from 'vue-i18n'
import zhCN from '../src/i18n/zh-CN'
import enUS from '../src/i18n/en-US'

// Every group of the catalogue with its keys, in catalogue order.
const CATALOGUE: [string, string][] = [
  ['app', 'fullName'],
  ['titlebar', 'pinned notPinned minimize'],
  ['toolbar', 'newTemplate searchPlaceholder searchTitle clearSearch'],
  ['template', 'useCount edit copy delete duplicate encrypt decrypt empty emptySearch scrollToLoad untitled duplicateSuffix encryptedPlaceholder'],
  ['decrypt', 'title placeholder wrongPassword formatError cryptoUnavailable'],
  ['history', 'title empty clear searchPlaceholder encryptedPlaceholder pin unpin'],
  ['category', 'all add edit delete deleteConfirmWithCount deleteConfirmSimple uncategorized manage newInCategory defaults.customerService defaults.codeSnippets defaults.commonInfo defaults.prompts'],
  ['dialog', 'addCategory addCategoryPrompt renameCategory renameCategoryPrompt deleteCategory encryptTitle encryptPasswordPrompt encryptConfirmPrompt passwordMismatch confirm cancel deleteTemplate clearCache logoutCloud clearHistory importTemplates restoreBackup applyPatch downloadCloud cloudSync'],
  ['editor', 'titlePlaceholder contentPlaceholder charCount autoHide autoPaste collapse autoHideTooltip autoPasteTooltip varHint'],
  ['variable', 'title confirm placeholder hint'],
  ['settings', 'title general data about pin pinDesc darkMode darkModeDesc autoHide autoHideDesc autoPaste autoPasteDesc autoShowDelay autoShowDelayDesc delay1s delay3s delay5s delay10s delayKeepHidden opacity opacityDesc edgeHide edgeHideDesc customHotkey customHotkeyDesc hotkeyPlaceholder hotkeyReset hotkeySaved hotkeyInvalid autoUpdate autoUpdateDesc cloudSync cloudSyncDesc autoSync autoSyncDesc syncStatusLabel lastSyncLabel boundDevicesLabel deviceCount cloudSyncTip language languageDesc langZh langEn backup backupDesc restoreBackup restoreBackupDesc export exportDesc import importDesc webdav webdavDesc checkUpdate checkUpdateDesc feedback feedbackDesc exportLogs exportLogsDesc telemetry telemetryDesc telemetryOn telemetryOff telemetryOffFailed logsFileName shortcutsTip'],
  ['menu', 'stats sortCustomTip sortCountTip settings'],
  ['update', 'title versionUpdate patchUpdate noUpdate noNotes size download downloading updateNow later forceUpdate'],
  ['patch', 'applyConfirm'],
  ['feedback', 'title placeholder contactPlaceholder submit submitting submitted submitFailed needsTelemetry'],
  ['stats', 'title totalTemplates totalUsage topTemplates categoryStats unitTemplates'],
  ['about', 'title version description copyright rights'],
  ['profile', 'title syncHint chooseAvatar custom appSettings appSettingsDesc clearCache clearCacheDesc'],
  ['auth', 'login register logout username password confirmPassword usernamePlaceholder passwordPlaceholder confirmPasswordPlaceholder noAccount hasAccount registerNow loginNow inputRequired loginSuccess registerSuccess loggedOut resetIdentityFailed confirmDeleteCloud'],
  ['user', 'syncedAt syncOff accountSettings'],
  ['shortcuts', 'title toggleWindow search newTemplate copySelected closeWindow'],
  ['sync', 'title hint url username usernamePlaceholder password appPassword upload download syncing ready syncNow uploadLocal downloadCloud uploadSuccess downloadSuccess uploadFailed downloadFailed syncingUpload syncingDownload syncingPull canceled pullSuccess pullFailed uploadFailedWithReason uploadTruncated pullFailedWithReason passwordMigrateFailedWithReason passwordSaveFailedWithReason cloudEnabled cloudDisabled autoSyncEnabled autoSyncDisabled cloudNotEnabled cloudUploadSuccess cloudPulling cloudPullingTip pullSuccessTip cloudNoData cloudNoDataTip keptLocalData keptLocalDataTip cloudNewerConfirm timeoutUnknownResult overwriteConfirm truncatedCloudConfirm nowDone nowDoneTip inProgress cloudDataDeleted clearLocalTemplatesTitle clearLocalTemplatesMsg clearLocalCategoriesTitle clearLocalCategoriesMsg syncTimeout syncNetworkError syncAuthError syncNoData syncGenericFail'],
  ['common', 'confirm cancel delete edit close backup restore export import config check feedback'],
  ['error', 'title genericMessage details retry restart'],
  ['consent', 'title body items.launch items.error items.usage noCollect privacyLink eulaLink accept decline declineNote privacyText eulaText'],
  ['tip', 'copiedName saved copiedTemplate copyFailed cacheCleared cacheClearFailed cacheClearConfirm exported importMerge importOverwrite importConfirm importOverwriteConfirm importResult importEmpty importFormatError backupDone logsExported restoreConfirm restoreDone restoreFailed webdavNotConfigured uploadSuccess uploadFailed downloadConfirm downloadSuccess downloadFailed invalidData unknownError openUrlFailed categoryExists historyClearConfirm historyCleared passwordMismatch encrypted passwordError decrypted cryptoUnavailable deleteConfirm patchApplyFailed pinToggleFailed edgeHideToggleFailed edgeHideWindowsOnly opacityWindowsOnly autoUpdateToggleFailed storageSaveFailed decryptPasswordPrompt saveFailed readingFile libraryUnreadable libraryUnreadableBackup libraryEntriesUnreadable libraryEntriesUnreadableBackup storageSaveFailedFolderReadonly storageSaveFailedFolderForeign storageSaveFailedFileReadonly storageSaveFailedFileUnwritable storageSaveFailedLocked storageSaveFailedTooLarge storageSaveFailedOther storageDamaged storageAside storageLocked storageFileReadonly storageFileUnwritable storageUnreadable storageFolderForeign storageFolderReadonly'],
]
const PLURAL_KEYS = ['template.useCount', 'settings.deviceCount']
const EXPECTED_KEYS = CATALOGUE.flatMap(([g, names]) => names.split(' ').map((n) => `${g}.${n}`))

const LANGS = [
  ['zh-CN', zhCN],
  ['en-US', enUS],
] as const

function flatten(obj: object, prefix = ''): Map<string, string> {
  const out = new Map<string, string>()
  for (const [k, v] of Object.entries(obj)) {
    if (typeof v === 'string') out.set(prefix + k, v)
    else for (const [fk, fv] of flatten(v, `${prefix}${k}.`)) out.set(fk, fv)
  }
  return out
}

// A message split into its top-level pieces: literals {'...'}, placeholders {name}, plain text.
// A stray brace makes the split fail, so a malformed message cannot pass unnoticed.
const TOKEN = /\{'([^']*)'\}|\{(\w+)\}|([^{}]+)/gy

function tokens(source: string): RegExpMatchArray[] {
  const parts = [...source.matchAll(TOKEN)]
  if (parts.map((m) => m[0]).join('') !== source) throw new Error(`unbalanced braces in ${JSON.stringify(source)}`)
  return parts
}

function placeholders(source: string): string[] {
  return tokens(source).filter((m) => m[2]).map((m) => m[2]).sort()
}

// What the message must render as: plural form chosen by count (0 / 1 / more), placeholders
// filled, literals shown as their characters.
function expectedText(source: string, params: Record<string, string | number>): string {
  const forms = source.split(/\s*\|\s*/) // only plurals hold a bare '|'
  const count = Number(params.count)
  const form =
    forms.length === 1 ? forms[0] : forms.length === 2 ? forms[count === 1 ? 0 : 1] : forms[Math.min(count, 2)]
  let text = ''
  for (const m of tokens(form)) text += m[1] ?? (m[2] !== undefined ? String(params[m[2]]) : m[3])
  return text
}

const zhFlat = flatten(zhCN)
const enFlat = flatten(enUS)

describe('catalogue shape', () => {
  // The shared list, plus our own texts: the notices of a library that could not be read, a cut sync
  // upload or cloud copy, a telemetry switch the host could not turn off, feedback that needs telemetry.
  it('has the 373 keys of the 26 groups, in both languages alike', () => {
    expect(CATALOGUE).toHaveLength(26)
    expect(EXPECTED_KEYS).toHaveLength(373)
    expect(Object.keys(zhCN)).toEqual(CATALOGUE.map(([g]) => g))
    expect(Object.keys(enUS)).toEqual(CATALOGUE.map(([g]) => g))
    expect([...zhFlat.keys()]).toEqual(EXPECTED_KEYS)
    expect([...enFlat.keys()]).toEqual(EXPECTED_KEYS)
  })

  it('uses the same placeholders per key in both languages; no empty message, no stray plural', () => {
    for (const key of EXPECTED_KEYS) {
      const zh = zhFlat.get(key)!
      const en = enFlat.get(key)!
      expect(zh.trim(), key).not.toBe('')
      expect(en.trim(), key).not.toBe('')
      expect([...new Set(placeholders(en))], key).toEqual([...new Set(placeholders(zh))])
      // a bare '|' makes a plural; only these two keys are plurals (in English)
      if (!PLURAL_KEYS.includes(key)) expect(`${zh} ${en}`, key).not.toMatch(/\|(?![^{]*'\})/)
    }
  })
})

describe('every message compiles and renders', () => {
  afterEach(() => {
    vi.unstubAllGlobals()
    vi.restoreAllMocks()
  })

  it.each(LANGS)('%s', (locale, messages) => {
    const problems: string[] = []
    vi.spyOn(console, 'warn').mockImplementation((...a) => void problems.push(a.join(' ')))
    vi.spyOn(console, 'error').mockImplementation((...a) => void problems.push(a.join(' ')))
    const i18n = createI18n({
      legacy: false,
      locale,
      fallbackLocale: locale,
      messages: { [locale]: messages },
      missingWarn: true,
      fallbackWarn: true,
      warnHtmlMessage: true,
    })
    // The page's CSP forbids eval: messages must compile without the Function constructor.
    vi.stubGlobal('Function', function forbidden() {
      throw new Error('Function constructor used')
    })
    const mismatches: string[] = []
    for (const [key, source] of flatten(messages)) {
      const params: Record<string, string | number> = { count: 5 }
      for (const name of placeholders(source)) if (name !== 'count') params[name] = `<${name}>`
      const shown = i18n.global.t(key, params)
      const expected = expectedText(source, params)
      if (shown !== expected) mismatches.push(`${key}: ${JSON.stringify(shown)} != ${JSON.stringify(expected)}`)
    }
    expect(mismatches).toEqual([])
    expect(problems).toEqual([])
  })
})

describe('plurals, literals and line feeds', () => {
  const t = (locale: string, key: string, params: Record<string, unknown>) =>
    createI18n({ legacy: false, locale, messages: { 'zh-CN': zhCN, 'en-US': enUS } }).global.t(key, params)

  it.each([
    ['en-US', 'template.useCount', 0, 'no uses'],
    ['en-US', 'template.useCount', 1, '1 use'],
    ['en-US', 'template.useCount', 5, '5 uses'],
    ['zh-CN', 'template.useCount', 0, '0 次'],
    ['zh-CN', 'template.useCount', 1, '1 次'],
    ['zh-CN', 'template.useCount', 5, '5 次'],
    ['en-US', 'settings.deviceCount', 0, 'no devices'],
    ['en-US', 'settings.deviceCount', 1, '1 device'],
    ['en-US', 'settings.deviceCount', 2, '2 devices'],
    ['zh-CN', 'settings.deviceCount', 2, '2 台'],
  ])('%s %s with count %i gives "%s"', (locale, key, count, text) => {
    expect(t(locale, key, { count })).toBe(text)
  })

  it('shows the template syntax braces literally', () => {
    expect(t('zh-CN', 'editor.varHint', {})).toBe(
      '支持变量：用 {{ 变量名 }} 插入占位符，复制时自动弹窗填写；内置变量 {{ 当前时间 }} {{ 今天日期 }} {{ 随机数 }}',
    )
    expect(t('en-US', 'editor.varHint', {})).toContain('use {{ varName }} for placeholders')
    expect(t('en-US', 'variable.hint', {})).toContain('{{varName}} or {{varName:default}}')
  })

  it('fills placeholders and keeps line feeds and surrounding blanks', () => {
    expect(t('en-US', 'tip.copiedName', { name: 'Hi' })).toBe('Copied "Hi"')
    expect(t('zh-CN', 'settings.logsFileName', { app: 'Zorvane Plenora', date: '2025-03-01' })).toBe(
      'Zorvane Plenora_日志_2025-03-01.txt',
    )
    expect(t('en-US', 'settings.opacityDesc', { percent: 35 })).toBe('Adjust window opacity (35%)')
    expect(t('zh-CN', 'template.duplicateSuffix', {})).toBe(' (副本)')
    expect(t('en-US', 'patch.applyConfirm', {})).toBe('Patch downloaded. Apply now?\nApp will close and restart automatically.')
    expect(t('en-US', 'tip.importConfirm', { count: 3 })).toBe(
      'Found 3 templates.\n\nClick OK to merge (keep existing)\nClick Cancel to choose overwrite',
    )
  })
})

// A localStorage stand-in whose operations can be made to throw.
function fakeStorage(initial: Record<string, string>, opts: { getThrows?: boolean; setThrows?: boolean } = {}) {
  const data = new Map(Object.entries(initial))
  return {
    data,
    getItem: (k: string) => {
      if (opts.getThrows) throw new Error('SecurityError')
      return data.get(k) ?? null
    },
    setItem: (k: string, v: string) => {
      if (opts.setThrows) throw new Error('QuotaExceededError')
      data.set(k, String(v))
    },
    removeItem: (k: string) => void data.delete(k),
  }
}

async function loadFresh() {
  vi.resetModules()
  return import('../src/i18n')
}

describe('language choice', () => {
  afterEach(() => {
    vi.unstubAllGlobals()
  })

  it.each([
    ['en-US', 'en-US'],
    ['zh-CN', 'zh-CN'],
    ['en', 'zh-CN'],
    ['en-us', 'zh-CN'],
    ['', 'zh-CN'],
    [undefined, 'zh-CN'],
  ])('pn-locale %j starts in %s and is left as stored', async (stored, expected) => {
    const storage = fakeStorage(stored === undefined ? {} : { 'pn-locale': stored })
    vi.stubGlobal('localStorage', storage)
    const { getLocale, i18n } = await loadFresh()
    expect(getLocale()).toBe(expected)
    expect(i18n.global.fallbackLocale.value).toBe('zh-CN')
    expect(storage.data.get('pn-locale')).toBe(stored)
  })

  it.each([
    ['a storage whose getItem throws', fakeStorage({ 'pn-locale': 'en-US' }, { getThrows: true })],
    ['no storage at all', undefined],
  ])('starts in zh-CN with %s', async (_label, storage) => {
    vi.stubGlobal('localStorage', storage)
    const { getLocale } = await loadFresh()
    expect(getLocale()).toBe('zh-CN')
  })

  it('setLocale re-renders mounted texts at once and stores the choice', async () => {
    const storage = fakeStorage({})
    vi.stubGlobal('localStorage', storage)
    const { i18n, setLocale, getLocale, SUPPORTED_LOCALES, loadOtherLocales } = await loadFresh()
    await loadOtherLocales()
    expect(SUPPORTED_LOCALES).toEqual(['zh-CN', 'en-US'])
    const Title = defineComponent({
      setup() {
        const { t } = useI18n()
        return () => h('h1', t('settings.title'))
      },
    })
    const wrapper = mount(Title, { global: { plugins: [i18n] } })
    expect(wrapper.text()).toBe('设置')
    setLocale('en-US')
    await nextTick()
    expect(getLocale()).toBe('en-US')
    expect(wrapper.text()).toBe('Settings')
    expect(storage.data.get('pn-locale')).toBe('en-US')
    setLocale('zh-CN')
    await nextTick()
    expect(wrapper.text()).toBe('设置')
    expect(storage.data.get('pn-locale')).toBe('zh-CN')
  })

  it('setLocale still switches when storing fails', async () => {
    vi.stubGlobal('localStorage', fakeStorage({}, { setThrows: true }))
    const { i18n, setLocale, getLocale, loadOtherLocales } = await loadFresh()
    await loadOtherLocales()
    expect(() => setLocale('en-US')).not.toThrow()
    expect(getLocale()).toBe('en-US')
    expect(i18n.global.t('common.cancel')).toBe('Cancel')
  })

  it('the second language loads when needed: the choice is stored at once and shown once loaded; a later choice wins', async () => {
    const storage = fakeStorage({})
    vi.stubGlobal('localStorage', storage)
    const { i18n, setLocale, getLocale, isLocaleLoaded } = await loadFresh()
    expect([isLocaleLoaded('zh-CN'), isLocaleLoaded('en-US')]).toEqual([true, false])
    const switched = setLocale('en-US')
    expect([getLocale(), storage.data.get('pn-locale')]).toEqual(['zh-CN', 'en-US'])
    await switched
    expect([getLocale(), i18n.global.t('common.cancel')]).toEqual(['en-US', 'Cancel'])

    const fresh = await loadFresh()
    const late = fresh.setLocale('en-US')
    await fresh.setLocale('zh-CN')
    await late
    expect(fresh.getLocale()).toBe('zh-CN')
  })
})
