// The flat list of category names (`pn-categories`), the All entry first; counts per category; adding,
// renaming and deleting through the dialog queue; and `resolveCategory`, the rule by which every
// writer of templates maps a wanted category to a stored one.
//
// Creation: `useCategories(templates, saveLibrary, activeCategory, dialogConfirm, dialogPrompt)`; the
// dialogs may also be given as one object `{ dialogConfirm, dialogPrompt }` and default to the page's
// dialog queue. The shell creates the categories before the template store, yet renaming and deleting
// save the library through the store's `saveToStorageImmediate`. Close that cycle in either way:
//   - pass a late-bound arrow: `useCategories(templates, () => store.saveToStorageImmediate(), ...)`,
//     which is only called after the store exists; or
//   - pass null and call `bindSaveLibrary(store.saveToStorageImmediate)` once the store is created.
// Then hand `resolveCategory` to `useTemplateStore`.
import { computed, ref, type Ref } from 'vue'
import { ALL_CATEGORY, STORAGE_KEYS } from '../core/constants'
import { logger } from '../core/log'
import { sanitizeTemplates as sanitizeWith, type TemplateRecord } from '../core/records'
import { safeGetItem, saveJsonSetting } from '../core/storage'
import { getErrorMsg } from '../core/util'
import { i18n } from '../i18n'
import { dialogConfirm as queueConfirm, dialogPrompt as queuePrompt } from './useDialogQueue'
import { showToast } from './useToast'

export type DialogConfirmFn = (title: string, message: string) => Promise<boolean>
export type DialogPromptFn = (title: string, message: string, initialValue?: string) => Promise<string | null>
export interface CategoryDialogs {
  dialogConfirm: DialogConfirmFn
  dialogPrompt: DialogPromptFn
}

type Translate = (key: string, named?: Record<string, unknown>) => string
const t: Translate = (key, named) => (i18n.global.t as unknown as Translate)(key, named ?? {})

/** "全部" and the four default categories, named in the current language. */
export function defaultCategories(): string[] {
  return [
    ALL_CATEGORY,
    t('category.defaults.customerService'),
    t('category.defaults.codeSnippets'),
    t('category.defaults.commonInfo'),
    t('category.defaults.prompts'),
  ]
}

/**
 * The list a stored value gives: "全部" followed by the stored names other than "全部" (texts only), in
 * stored order; null when the value is no non-empty array. Throws on text that is not JSON.
 */
export function parseStoredCategories(raw: string): string[] | null {
  const parsed: unknown = JSON.parse(raw)
  if (!Array.isArray(parsed) || parsed.length === 0) return null
  return [ALL_CATEGORY, ...parsed.filter((n): n is string => typeof n === 'string' && n !== ALL_CATEGORY)]
}

/** Counts per category value (uncategorized under ""), and the All entry's count of all templates. */
export function countCategories(templates: readonly TemplateRecord[]): Record<string, number> {
  const counts: Record<string, number> = Object.create(null)
  for (const tpl of templates) {
    const name = typeof tpl.category === 'string' ? tpl.category : ''
    counts[name] = (counts[name] ?? 0) + 1
  }
  counts[ALL_CATEGORY] = templates.length
  return counts
}

export function useCategories(
  templates: Ref<TemplateRecord[]>,
  saveLibrary?: (() => void) | null,
  activeCategory: Ref<string> = ref(ALL_CATEGORY),
  dialogs?: DialogConfirmFn | CategoryDialogs,
  dialogPromptFn?: DialogPromptFn,
) {
  const confirm: DialogConfirmFn =
    typeof dialogs === 'function' ? dialogs : (dialogs?.dialogConfirm ?? queueConfirm)
  const prompt: DialogPromptFn =
    typeof dialogs === 'function' ? (dialogPromptFn ?? queuePrompt) : (dialogs?.dialogPrompt ?? dialogPromptFn ?? queuePrompt)
  let save = saveLibrary ?? null

  const categories = ref<string[]>(defaultCategories())
  const categoryCounts = computed(() => countCategories(templates.value))

  function bindSaveLibrary(fn: () => void): void {
    save = fn
  }

  function saveLibraryNow(): void {
    if (save) save()
    else logger.error('分类修改后无法保存模板：尚未连接模板存储')
  }

  /** Loads the list once at start, before the library; the default list is not stored. */
  function loadCategories(): void {
    const raw = safeGetItem(STORAGE_KEYS.categories)
    if (raw) {
      try {
        const list = parseStoredCategories(raw)
        if (list) {
          categories.value = list
          return
        }
      } catch (e) {
        logger.warn('加载分类失败', { error: getErrorMsg(e) })
      }
    }
    categories.value = defaultCategories()
  }

  /** Stores the list; a refused write is ignored (the list stays in memory). */
  function saveCategories(): void {
    saveJsonSetting(STORAGE_KEYS.categories, categories.value)
  }

  /** "" for an empty or missing name and for "全部"; the name when the list holds it; "" otherwise. */
  function resolveCategory(name?: string | null): string {
    if (typeof name !== 'string' || name === '' || name === ALL_CATEGORY) return ''
    return categories.value.includes(name) ? name : ''
  }

  /** `sanitizeTemplates` against the list of this moment. */
  function sanitizeTemplates(list: readonly unknown[]): TemplateRecord[] {
    return sanitizeWith(list, resolveCategory)
  }

  async function addCategory(): Promise<void> {
    const input = await prompt(t('dialog.addCategory'), t('dialog.addCategoryPrompt'), '')
    if (input === null || !/\S/.test(input)) return
    const name = input.trim()
    if (categories.value.includes(name)) {
      showToast(t('tip.categoryExists'), 'error')
      return
    }
    categories.value = [...categories.value, name]
    saveCategories()
  }

  async function renameCategory(oldName: string): Promise<void> {
    if (oldName === ALL_CATEGORY) return
    const input = await prompt(t('dialog.renameCategory'), t('dialog.renameCategoryPrompt'), oldName)
    if (input === null || !/\S/.test(input)) return
    const name = input.trim()
    if (name === oldName) return
    if (categories.value.includes(name)) {
      showToast(t('tip.categoryExists'), 'error')
      return
    }
    const index = categories.value.indexOf(oldName)
    if (index < 0) return
    const next = [...categories.value]
    next[index] = name
    categories.value = next
    for (const tpl of templates.value) if (tpl.category === oldName) tpl.category = name
    if (activeCategory.value === oldName) activeCategory.value = name
    saveCategories()
    saveLibraryNow()
  }

  async function deleteCategory(name: string): Promise<void> {
    if (name === ALL_CATEGORY) return
    // The count is taken before the question; the changes apply to the library as it is after it.
    const count = templates.value.filter((tpl) => tpl.category === name).length
    const message =
      count > 0 ? t('category.deleteConfirmWithCount', { name, count }) : t('category.deleteConfirmSimple', { name })
    if (!(await confirm(t('dialog.deleteCategory'), message))) return
    for (const tpl of templates.value) if (tpl.category === name) tpl.category = ''
    categories.value = categories.value.filter((c) => c !== name)
    if (activeCategory.value === name) activeCategory.value = ALL_CATEGORY
    saveCategories()
    saveLibraryNow()
  }

  return {
    categories,
    categoryCounts,
    activeCategory,
    loadCategories,
    saveCategories,
    resolveCategory,
    sanitizeTemplates,
    addCategory,
    renameCategory,
    deleteCategory,
    bindSaveLibrary,
  }
}

export type Categories = ReturnType<typeof useCategories>
