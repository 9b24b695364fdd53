/*
 * Counts automatic reloads of a crashed page within a sliding time window and builds the error
 * page that takes over once the limit is reached. may_reload keeps the times of past reloads in a
 * deque, drops the ones older than kCrashReloadWindow, then either records the new reload or
 * refuses. crash_page_html puts the page address, escaped, into the reload link.
 */
#include "shell/gtk/crash_page.h"

namespace shell::gtk {

// Times older than the window go first, so only reloads within it count; a refused call records
// nothing. Example with 3 reloads per 60 s: reloads at 0, 10 and 20 s refuse a crash at 30 s. A
// crash at 61 s drops the 0 s entry and is allowed, recorded at 61. An entry exactly 60 s old is
// already dropped.
bool CrashReloads::may_reload(Clock::time_point now) {
    while (!reloads_.empty() && now - reloads_.front() >= kCrashReloadWindow) reloads_.pop_front();
    if (static_cast<int>(reloads_.size()) >= kMaxCrashReloads) return false;
    reloads_.push_back(now);
    return true;
}

namespace {

// Escapes &, ", < and > so the address stays inside the double-quoted href; every other character,
// single quotes included, is copied as it is.
std::string html_attribute(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::string crash_page_html(const std::string& page_url) {
    // The program's two languages, Chinese first; the host does not know which one the page shows.
    return R"(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<title>页面无法显示 · The page cannot be shown</title>
<style>
  body { margin: 0; height: 100vh; display: flex; flex-direction: column; align-items: center;
         justify-content: center; gap: 10px; padding: 0 20px; box-sizing: border-box; text-align: center;
         font: 13px/1.5 system-ui, sans-serif; color: #1f2329; background: #f5f5f7; }
  h1 { font-size: 15px; margin: 0; }
  p { margin: 0; color: #4e5969; }
  a { margin-top: 8px; padding: 6px 18px; border-radius: 6px; background: #2997ff; color: #fff;
      text-decoration: none; }
</style>
</head>
<body>
<h1>页面无法显示</h1>
<p>页面一分钟内多次意外退出，已停止自动重新加载。</p>
<p>The page stopped unexpectedly several times within a minute and is no longer reloaded on its own.</p>
<a href=")" +
           html_attribute(page_url) +
           R"(" data-action="reload">重新加载 · Reload</a>
</body>
</html>
)";
}

}  // namespace shell::gtk
