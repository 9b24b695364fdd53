import { createI18n } from 'vue-i18n'

/** A small catalogue with only the keys the notices, dialogs and the error boundary show. */
export function testI18n(locale: 'zh-CN' | 'en-US' = 'zh-CN') {
  return createI18n({
    legacy: false,
    locale,
    fallbackLocale: 'zh-CN',
    messages: {
      'zh-CN': {
        dialog: { confirm: '确认', cancel: '取消' },
        common: { close: '关闭' },
        error: {
          title: '页面出现异常',
          genericMessage: '页面遇到一个错误，可尝试重试或重启应用。',
          details: '错误详情',
          retry: '重试',
          restart: '重启应用',
        },
      },
      'en-US': {
        dialog: { confirm: 'Confirm', cancel: 'Cancel' },
        common: { close: 'Close' },
        error: { title: 'Something went wrong', details: 'Error details', retry: 'Retry', restart: 'Restart App' },
      },
    },
  })
}
