// The feedback dialog's state and its submission. The page hands feedback to the host whatever the
// telemetry switch says; the host sends it only with consent, answers with its "not enabled" text
// otherwise (the user is then told that the switch must be on), and keeps a failed one in its offline
// queue.
import { reactive } from 'vue'
import { commandTimeout } from '../core/constants'
import { invokeWithTimeout } from '../core/invoke'
import { logger } from '../core/log'
import { getErrorMsg } from '../core/util'
import { showToast } from './useToast'

type Translate = (key: string) => string

/** The host's answer to feedback it did not send because telemetry is off. */
export const HOST_NO_CONSENT = '遥测功能未启用'

export interface FeedbackText {
  content: string
  contact: string
}

export function useFeedback(t: Translate) {
  const feedbackModal = reactive({ show: false, submitting: false })

  async function submitFeedback({ content, contact }: FeedbackText): Promise<void> {
    if (content.trim() === '' || feedbackModal.submitting) return
    feedbackModal.submitting = true
    try {
      await invokeWithTimeout('api_report_feedback', { content, contact }, commandTimeout('api_report_feedback'))
      feedbackModal.show = false
      showToast(t('feedback.submitted'), 'success')
    } catch (e) {
      // The dialog stays open with the text, to be sent again.
      showToast(t(getErrorMsg(e) === HOST_NO_CONSENT ? 'feedback.needsTelemetry' : 'feedback.submitFailed'), 'error')
      logger.warn('提交反馈失败', { error: getErrorMsg(e) })
    } finally {
      feedbackModal.submitting = false
    }
  }

  return { feedbackModal, submitFeedback }
}
