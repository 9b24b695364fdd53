// The templates a new library starts with: 30 per language, in the same order. Their categories are
// the default category names of that language, so a first start files each preset under its category.
// Variables use the {{name}} syntax of the template variables.

export interface PresetTemplate {
  title: string
  content: string
  category: string
}

/**
 * Whether the presets are due: only when nothing was ever stored under the library key and the
 * first start-up check has not run yet. An existing library, even an empty one, never gets presets.
 */
export function shouldSeedPresets(hasStoredLibrary: boolean, presetsSeeded: boolean): boolean {
  return !hasStoredLibrary && !presetsSeeded
}

// Code snippets: the same text in both lists except for their comment lines.
const JS_DEBOUNCE = `function debounce(fn, delay = 300) {
  let timer = null;
  return function (...args) {
    clearTimeout(timer);
    timer = setTimeout(() => fn.apply(this, args), delay);
  };
}`

const JS_THROTTLE = `function throttle(fn, delay = 300) {
  let last = 0;
  return function (...args) {
    const now = Date.now();
    if (now - last >= delay) {
      last = now;
      fn.apply(this, args);
    }
  };
}`

const JS_DEEP_CLONE = `function deepClone(obj) {
  if (obj === null || typeof obj !== 'object') return obj;
  const copy = Array.isArray(obj) ? [] : {};
  for (const key of Object.keys(obj)) {
    copy[key] = deepClone(obj[key]);
  }
  return copy;
}`

const JS_DATE_FORMAT = `function formatDate(date = new Date(), pattern = 'YYYY-MM-DD HH:mm:ss') {
  const pad = (n) => String(n).padStart(2, '0');
  return pattern
    .replace('YYYY', String(date.getFullYear()))
    .replace('MM', pad(date.getMonth() + 1))
    .replace('DD', pad(date.getDate()))
    .replace('HH', pad(date.getHours()))
    .replace('mm', pad(date.getMinutes()))
    .replace('ss', pad(date.getSeconds()));
}`

const PY_READ_FILE = `def read_file(path):
    with open(path, 'r', encoding='utf-8') as f:
        return f.read()`

const CSS_CENTER = `.container {
  display: flex;
  justify-content: center;
  align-items: center;
}`

const cssEllipsis = (oneLine: string, twoLines: string) => `/* ${oneLine} */
.ellipsis {
  overflow: hidden;
  white-space: nowrap;
  text-overflow: ellipsis;
}

/* ${twoLines} */
.ellipsis-2 {
  display: -webkit-box;
  -webkit-line-clamp: 2;
  -webkit-box-orient: vertical;
  overflow: hidden;
}`

const GIT_COMMANDS = `git status
git add .
git commit -m "message"
git pull
git push
git log --oneline`

const shellCommands = (files: string, ports: string, processes: string, archives: string) => `# ${files}
find . -name "*.log"

# ${ports}
lsof -i :8080

# ${processes}
ps aux | grep node

# ${archives}
tar -czvf archive.tar.gz dir/
tar -xzvf archive.tar.gz`

const CONTACT_EMAIL = 'contact@example.com'

function list(
  categories: { prompts: string; service: string; code: string; info: string },
  rows: [title: string, content: string][],
): PresetTemplate[] {
  // Rows 1-10 prompts, 11-18 customer service, 19-27 code snippets, 28-30 common info.
  return rows.map(([title, content], i) => ({
    title,
    content,
    category: i < 10 ? categories.prompts : i < 18 ? categories.service : i < 27 ? categories.code : categories.info,
  }))
}

export const PRESETS_ZH: readonly PresetTemplate[] = list(
  { prompts: '提示词', service: '客服话术', code: '代码片段', info: '常用信息' },
  [
    ['界面优化', '请优化当前界面的视觉设计：统一配色，调整间距与留白，优化字号层级和圆角，使整体更美观协调，但不要改变任何现有功能。'],
    ['布局调整', '请调整页面布局，将 {{元素}} 移到 {{位置}}，并确保响应式适配。'],
    ['样式统一', '请统一项目中按钮、输入框、卡片和弹窗的样式，使颜色、圆角、阴影、间距和交互状态保持一致。'],
    ['新增功能', '请新增以下功能：{{功能描述}}。需要包含界面、交互逻辑和数据持久化，并与现有代码风格保持一致。'],
    ['增加渲染', '请在页面中渲染以下内容：{{内容}}。需要处理加载中状态，以及没有数据时的空状态展示。'],
    ['检查 Bug', '请检查当前代码中可能存在的 Bug，重点关注空指针、数组越界、异常处理和内存泄漏，并给出修复建议。'],
    ['调试错误', '{{错误信息}}\n\n请分析以上错误的根本原因，并给出修复后的代码。'],
    ['代码重构', '请重构以下代码，提高可读性和可维护性，保持功能不变：\n\n{{代码}}'],
    ['性能优化', '请优化以下代码的性能，指出性能瓶颈并给出优化后的代码：\n\n{{代码}}'],
    ['添加注释', '请为以下代码添加详细的注释，说明每个函数的作用、参数和返回值：\n\n{{代码}}'],
    ['首次问候', '您好，很高兴为您服务！请问有什么可以帮您的？'],
    ['结束语', '感谢您的咨询，祝您生活愉快！如有其他问题，欢迎随时联系我们。'],
    ['道歉安抚', '非常抱歉给您带来了不便，我们会尽快为您处理，请您放心。'],
    ['等待提示', '请您稍等，我正在为您查询，马上回复您。'],
    ['订单查询', '请提供您的订单号，我马上为您查询订单状态。'],
    ['退款说明', '您的退款申请已受理，款项将在 1-3 个工作日内原路退回，请注意查收。'],
    ['投诉处理', '您的投诉我们已经记录，并已提交给相关负责人处理，我们会尽快给您答复。'],
    ['转接人工', '正在为您转接人工客服，请稍候……'],
    ['JS 防抖函数', JS_DEBOUNCE],
    ['JS 节流函数', JS_THROTTLE],
    ['JS 深拷贝', JS_DEEP_CLONE],
    ['JS 时间格式化', JS_DATE_FORMAT],
    ['Python 读取文件', PY_READ_FILE],
    ['CSS 居中布局', CSS_CENTER],
    ['CSS 文字溢出省略', cssEllipsis('单行省略', '两行省略')],
    ['Git 常用命令', GIT_COMMANDS],
    ['Shell 常用命令', shellCommands('查找文件', '查看端口占用', '查看进程', '压缩与解压')],
    ['联系邮箱', CONTACT_EMAIL],
    ['联系电话', '400-xxx-xxxx'],
    ['公司地址', '请在此填写公司地址'],
  ],
)

export const PRESETS_EN: readonly PresetTemplate[] = list(
  { prompts: 'Prompts', service: 'Customer Service', code: 'Code Snippets', info: 'Common Info' },
  [
    [
      'UI Optimization',
      'Please improve the visual design of the current interface: harmonise the colours, adjust spacing and whitespace, refine font sizes and corner radii, and make it look cleaner and more consistent without changing any existing functionality.',
    ],
    ['Layout Adjustment', 'Please adjust the page layout, move {{element}} to {{position}}, and ensure responsive adaptation.'],
    [
      'Style Consistency',
      'Please unify the styles of buttons, inputs, cards and dialogs across the project so that colours, corner radii, shadows, spacing and interaction states are consistent.',
    ],
    [
      'Add Feature',
      'Please add the following feature: {{feature}}. Include the interface, the interaction logic and data persistence, consistent with the existing code style.',
    ],
    [
      'Add Rendering',
      'Please render the following content on the page: {{content}}. Handle the loading state and show an empty state when there is no data.',
    ],
    [
      'Bug Check',
      'Please check the current code for likely bugs, focusing on null pointers, out-of-bounds access, unhandled exceptions and memory leaks, and propose fixes.',
    ],
    ['Debug Error', '{{error}}\n\nPlease find the root cause of the error above and provide the fixed code.'],
    [
      'Code Refactor',
      'Please refactor the following code to improve readability and maintainability without changing its behaviour:\n\n{{code}}',
    ],
    [
      'Performance Optimization',
      'Please optimise the performance of the following code, point out the bottlenecks and provide the optimised code:\n\n{{code}}',
    ],
    [
      'Add Comments',
      'Please add detailed comments to the following code, explaining the purpose, parameters and return value of each function:\n\n{{code}}',
    ],
    ['First Greeting', 'Hello, happy to serve you! How can I help you today?'],
    ['Closing', 'Thank you for contacting us. Have a wonderful day! Feel free to reach out if you have any other questions.'],
    ['Apology', 'We sincerely apologise for the inconvenience. We will handle it for you as soon as possible.'],
    ['Wait Prompt', "Please wait a moment while I look it up for you. I'll get back to you shortly."],
    ['Order Query', 'Please provide your order number and I will check the order status for you right away.'],
    [
      'Refund Info',
      'Your refund request has been accepted. The amount will be returned to your original payment method within 1-3 working days.',
    ],
    [
      'Complaint Handling',
      'We have recorded your complaint and escalated it to the person in charge. We will get back to you as soon as possible.',
    ],
    ['Transfer to Agent', 'Transferring you to a human agent, please hold on...'],
    ['JS Debounce', JS_DEBOUNCE],
    ['JS Throttle', JS_THROTTLE],
    ['JS Deep Clone', JS_DEEP_CLONE],
    ['JS Date Format', JS_DATE_FORMAT],
    ['Python Read File', PY_READ_FILE],
    ['CSS Center Layout', CSS_CENTER],
    ['CSS Text Ellipsis', cssEllipsis('Single-line ellipsis', 'Two-line ellipsis')],
    ['Git Commands', GIT_COMMANDS],
    ['Shell Commands', shellCommands('Find files', 'Check port usage', 'Find processes', 'Compress and extract')],
    ['Contact Email', CONTACT_EMAIL],
    ['Contact Phone', '400-xxx-xxxx'],
    ['Company Address', 'Please fill in company address here'],
  ],
)

/** The preset list of a language: English for "en-US", Chinese for everything else. */
export function getPresetTemplates(locale: string): readonly PresetTemplate[] {
  return locale === 'en-US' ? PRESETS_EN : PRESETS_ZH
}
