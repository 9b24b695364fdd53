// Saving the page's log as a text file (the settings dialog's "export logs").
import { logger } from '../core/log'
import { saveTextFile } from './useFileTransfer'
import { showToast } from './useToast'

type Translate = (key: string, params?: Record<string, unknown>) => string

/** File name of the log download, e.g. "Zorvane Plenora_日志_2025-03-01.txt" (date in UTC). */
export function logsFileName(t: Translate, now: Date = new Date()): string {
  return t('settings.logsFileName', { app: t('app.fullName'), date: now.toISOString().slice(0, 10) })
}

/** Offers the whole log as a download and confirms with a notice once it is saved. */
export async function downloadLogs(t: Translate): Promise<void> {
  await saveTextFile(t, logger.exportLogs(), logsFileName(t), 'text/plain;charset=utf-8', () =>
    showToast(t('tip.logsExported'), 'success'),
  )
}
