#include "shell/gtk/page_bridge.h"

#include <string>

#include "shell/gtk/channel.h"
#include "shell/gtk/message_reader.h"
#include "shell/message.h"

namespace shell::gtk {
namespace {

// In the page's world: its postMessage. The message goes to the channel's world in a DOM event (WebKit
// copies it there when that world reads it); the answer comes back in an event named after the call, its
// value as the detail (a text as it is, any other value copied) or the error text. The channel's world
// takes a request by cancelling its event: one it cannot take (a value that cannot be copied, such as a
// function) is refused at once.
constexpr const char* kPageWorld = R"JS((() => {
  const target = window
  const listen = EventTarget.prototype.addEventListener
  const unlisten = EventTarget.prototype.removeEventListener
  const dispatch = EventTarget.prototype.dispatchEvent
  const Custom = CustomEvent
  const Failure = Error
  let last = 0
  const postMessage = (message) =>
    new Promise((resolve, reject) => {
      const id = ++last
      const ok = 'plenora-channel:ok:' + id
      const failed = 'plenora-channel:error:' + id
      const settle = (then) => (event) => {
        unlisten.call(target, ok, answered)
        unlisten.call(target, failed, refused)
        then(event.detail)
      }
      const answered = settle(resolve)
      const refused = settle((text) => reject(new Failure(text)))
      listen.call(target, ok, answered)
      listen.call(target, failed, refused)
      const request = new Custom('plenora-channel:request', { detail: [id, message], cancelable: true })
      if (dispatch.call(target, request)) {
        refused({ detail: 'invalid message: holds a value that cannot be copied (only plain data can)' })
      }
    })
  const plenora = Object.freeze({ postMessage })
  Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: Object.freeze({ plenora }) }) })
})())JS";

// Counts a message and, within the limits, writes it as [JSON text, ...long texts]; returns that, or the
// error text the page receives.
//
// The count: values and keys (a number other than a small whole one counts four: writing it as text
// takes about as long), the characters JSON writes (texts and keys exactly, a text that needs escapes
// escaped to learn its length; other values at least), and the long texts. It stops as soon as one
// passes its limit; an array or an object is checked by its length before it is walked. A value met
// twice is counted twice, as JSON writes it twice; a cycle shows as nesting past the limit.
// Then each text of `longFrom` characters or more is replaced in its place by a stand-in (U+0000 and its
// index) and each shorter text that starts with U+0000 gets a second one in front, so that no text of the
// page is taken for a stand-in; JSON.stringify writes the rest (a lone surrogate as its escape). The
// message must be a copy of the page's: it is changed.
constexpr const char* kReader = R"JS((function (message, maxValues, maxJson, maxTotal, longFrom, maxDepth) {
  if (message === null || typeof message !== 'object' || Array.isArray(message))
    return 'invalid message: expected an object'
  const special = /[\u0000-\u001f"\\\ud800-\udfff]/
  const written = (s) => (special.test(s) ? JSON.stringify(s).length : s.length + 2)
  const omitted = (v) => v === undefined || typeof v === 'function' || typeof v === 'symbol'
  const STOP = {}
  let values = 0
  let json = 0
  let texts = 0
  const found = [] // holder, key, value there, its text: each text taken out or given a second U+0000
  const path = []
  let failure = ''
  const stop = (why) => {
    failure = why
    throw STOP
  }
  const string = (holder, key, there, s) => {
    const n = s.length
    if (n >= longFrom) {
      texts += n
      json += 16
      if (json + texts > maxTotal) stop('large')
      found.push(holder, key, there, s)
      return
    }
    if (n > 0 && s.charCodeAt(0) === 0) {
      found.push(holder, key, there, s)
      json += 6
    }
    json += written(s) + 1
    if (json > maxJson) stop('json')
  }
  const walk = (holder, key, v, depth) => {
    values++
    switch (typeof v) {
      case 'string':
        return string(holder, key, v, v)
      case 'number':
        if ((v | 0) !== v && (values += 3) > maxValues) stop('values')
        json += 2
        return
      case 'boolean':
        json += 5
        return
      case 'bigint':
        stop('bigint')
      case 'object':
        if (v !== null) break
      default:
        json += 5
        return
    }
    json += 2
    // Written as what its toJSON returns (a date: its text), or as the value it boxes.
    if (typeof v.toJSON === 'function') return
    const array = Array.isArray(v)
    if (!array) {
      if (v instanceof String) return string(holder, key, v, v.valueOf())
      if (v instanceof Number || v instanceof Boolean) return
    }
    if (depth >= maxDepth) {
      const seen = path.slice(0, depth)
      seen.push(v)
      stop(new Set(seen).size < seen.length ? 'cycle' : 'deep')
    }
    path[depth] = v
    if (array) {
      const n = v.length
      if (values + n > maxValues) stop('values')
      json += n
      for (let i = 0; i < n; i++) walk(v, i, v[i], depth + 1)
    } else {
      // A typed array is written with its elements as keys: not listed when there are too many.
      if (ArrayBuffer.isView(v) && values + (v.length || 0) > maxValues) stop('values')
      const keys = Object.keys(v)
      const n = keys.length
      if (values + n > maxValues) stop('values')
      for (let i = 0; i < n; i++) {
        const k = keys[i]
        const e = v[k]
        if (omitted(e)) continue
        values++
        json += written(k) + 1
        walk(v, k, e, depth + 1)
      }
    }
    if (values > maxValues) stop('values')
    if (json > maxJson) stop('json')
  }
  try {
    const box = [message]
    walk(box, 0, message, 0)
    const out = ['']
    for (let i = 0; i < found.length; i += 4) {
      const holder = found[i]
      const key = found[i + 1]
      const s = found[i + 3]
      // A holder met twice was done the first time: what it holds now is not what was found there.
      if (holder[key] !== found[i + 2]) continue
      let put = '\u0000' + s
      if (s.length >= longFrom) {
        put = '\u0000' + (out.length - 1)
        out.push(s.isWellFormed() ? s : s.toWellFormed())
      }
      holder[key] = put
      if (holder[key] !== put) stop('fixed')
    }
    out[0] = JSON.stringify(box[0])
    if (out[0].length > maxJson) stop('json')
    if (out[0].length + texts > maxTotal) stop('large')
    return out
  } catch (e) {
    if (e !== STOP) return 'invalid message: ' + (e instanceof Error ? e.message : String(e))
  }
  switch (failure) {
    case 'values':
      return 'invalid message: more than ' + maxValues + ' values and keys'
    case 'json':
      return 'invalid message: its JSON text is longer than ' + maxJson + ' characters'
    case 'large':
      return 'invalid message: larger than ' + maxTotal + ' characters'
    case 'cycle':
      return 'invalid message: a value refers to itself'
    case 'deep':
      return 'invalid message: nested deeper than ' + maxDepth + ' levels'
    case 'bigint':
      return 'invalid message: a BigInt cannot be written as JSON'
    default:
      return 'invalid message: holds a value that cannot be changed'
  }
}))JS";

// In the channel's world (after `read`, the reader above with the limits of shell/message.h, and `piece`,
// kPiece): takes the page's requests and posts each message that passes to the host, in the forms of
// message_reader.h. The message is WebKit's copy for this world, made when the request's detail is read.
//
// The messages cross in the order the page sent them, from one outbox. A message with long texts crosses
// in pieces, and each piece only after the answer to the one before, whichever message it belongs to:
// the host reads a crossing on its main loop, and crossings posted together reach it together, to be read
// in one turn of it (bench/stall, one message of 60 Mi characters: the loop stalled up to 0.3 s with its
// pieces posted at once, 0.9 s on a busy machine; one at a time, 30-140 ms). A page being left cannot
// wait for answers: everything goes at once.
constexpr const char* kChannelWorldScript = R"JS(
  const channel = window.webkit.messageHandlers.plenora
  // Names this page's messages apart from those of a page shown before it.
  const page = Date.now().toString(36) + Math.random().toString(36).slice(2) + ':'
  const target = window
  const dispatch = EventTarget.prototype.dispatchEvent
  const Custom = CustomEvent
  const post = (crossing) => {
    try {
      return channel.postMessage(crossing)
    } catch (e) {
      return Promise.reject(e)
    }
  }
  // The messages not handed over yet, in order: {parts, key, text, at, settle}; the first may have sent
  // some of its pieces (its texts before `text`, and that one up to `at`).
  const outbox = []
  // A piece is with the host: nothing more crosses until its answer.
  let waiting = false
  let leaving = false
  const pump = () => {
    while (outbox.length && (leaving || !waiting)) {
      const m = outbox[0]
      if (m.text === m.parts.length) {
        outbox.shift()
        m.settle(m.parts.length === 1 ? post(['m', m.parts[0]]) : post(['e', m.key, m.parts[0]]))
        continue
      }
      const text = m.parts[m.text]
      let end = Math.min(m.at + piece, text.length)
      // Never half a character at a cut.
      if (end < text.length && (text.charCodeAt(end - 1) & 0xfc00) === 0xd800) end--
      const sent = post(['p', m.key, end === text.length ? '1' : '0', text.slice(m.at, end)])
      m.at = end
      if (end === text.length) {
        m.text++
        m.at = 0
      }
      // A piece's answer says only that it was taken. When leaving, the message's own answer tells.
      if (leaving) {
        sent.catch(() => {})
        continue
      }
      waiting = true
      sent.then(
        () => {
          waiting = false
          pump()
        },
        (e) => {
          waiting = false
          // A piece refused: the message is answered with why, and the rest of it does not cross.
          if (outbox[0] === m) {
            outbox.shift()
            m.settle(Promise.reject(e))
          }
          pump()
        },
      )
    }
  }
  // Before the page's own handlers: what they send as the page goes crosses at once too.
  target.addEventListener('pagehide', () => {
    leaving = true
    pump()
  })
  target.addEventListener('plenora-channel:request', (event) => {
    let request
    try {
      request = event.detail
    } catch {
      return
    }
    if (!Array.isArray(request) || typeof request[0] !== 'number') return
    event.preventDefault()
    const id = request[0]
    const answer = (kind, detail) =>
      dispatch.call(target, new Custom('plenora-channel:' + kind + ':' + id, { detail }))
    const parts = read(request[1])
    if (typeof parts === 'string') return answer('error', parts)
    const settle = (sent) =>
      sent.then(
        (value) => answer('ok', value),
        (e) => answer('error', e instanceof Error ? e.message : String(e)),
      )
    outbox.push({ parts, key: page + id, text: 1, at: 0, settle })
    pump()
  })
)JS";

std::string channel_world_script() {
    auto n = [](auto v) { return std::to_string(v); };
    return "(() => {\nconst reader = " + std::string(kReader) +
           "\nconst read = (message) => reader(message, " + n(kMaxMessageValues) + ", " + n(kMaxMessageJson) +
           ", " + n(kMaxMessageSize) + ", " + n(kLongText) + ", " + n(kMaxMessageDepth) +
           ")\nconst piece = " + n(kPiece) + "\n" + kChannelWorldScript + "})()";
}

// A script run in the top frame before the page's own (in the page's world when `world` is null).
void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
    const auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    const auto start = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), frames, start, world, nullptr, nullptr)
              : webkit_user_script_new(source.c_str(), frames, start, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace

std::string_view message_reader_script() { return kReader; }

bool install_page_bridge(WebKitUserContentManager* content) {
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                                kChannelWorld)) {
        return false;
    }
    add_script(content, channel_world_script(), kChannelWorld);
    add_script(content, kPageWorld, nullptr);
    return true;
}

}  // namespace shell::gtk
