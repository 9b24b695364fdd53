// The keys that work while the window has the focus, wherever the focus is (also while typing in a
// field): Ctrl/⌘+S saves the edit, +F opens the search, +N creates a template, +D duplicates the
// active one; Escape cancels the variable dialog, else closes the search box and empties its text.
//
// The shell calls it once, last in its set-up; the listener is added when the shell is mounted and
// removed when it is torn down.
import { getCurrentInstance, onMounted, onUnmounted, type Ref } from 'vue'
import { logger } from '../core/log'
import type { TemplateRecord } from '../core/records'
import { getErrorMsg } from '../core/util'
import { showPasteTip } from './usePasteTip'

type Translate = (key: string, named?: Record<string, unknown>) => string

export interface KeyboardShortcutsDeps {
  saveEdit: () => void
  flushPendingSave: () => void
  t: Translate
  searchOpen: Ref<boolean>
  searchQuery: Ref<string>
  newTemplate: (category?: string) => void
  activeTemplate: Ref<TemplateRecord | null>
  duplicateTemplate: (record: TemplateRecord) => void
  variableModal: { show: boolean }
  cancelVariableModal: () => void
}

export function useKeyboardShortcuts(deps: KeyboardShortcutsDeps) {
  function handleGlobalKeydown(e: KeyboardEvent): void {
    if (e.ctrlKey || e.metaKey) {
      switch (e.key.toLowerCase()) {
        case 's':
          e.preventDefault()
          deps.saveEdit()
          deps.flushPendingSave()
          showPasteTip(deps.t('tip.saved'))
          break
        case 'f':
          e.preventDefault()
          deps.searchOpen.value = true
          break
        case 'n':
          e.preventDefault()
          deps.newTemplate()
          break
        case 'd': {
          e.preventDefault()
          const active = deps.activeTemplate.value
          if (active) deps.duplicateTemplate(active)
          break
        }
      }
    }
    if (e.key === 'Escape') {
      if (deps.variableModal.show) {
        deps.cancelVariableModal()
      } else if (deps.searchOpen.value) {
        deps.searchOpen.value = false
        deps.searchQuery.value = ''
      }
    }
  }

  if (getCurrentInstance()) {
    onMounted(() => {
      try {
        window.addEventListener('keydown', handleGlobalKeydown)
      } catch (e) {
        logger.error('键盘监听注册失败', { error: getErrorMsg(e) })
      }
    })
    onUnmounted(() => window.removeEventListener('keydown', handleGlobalKeydown))
  }

  return { handleGlobalKeydown }
}
