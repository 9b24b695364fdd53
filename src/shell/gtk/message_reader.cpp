#include "shell/gtk/message_reader.h"

#include <cstring>

#include "shell/message.h"

namespace shell::gtk {
namespace {

// Where the checking function is kept in a message context: on its global object, so that no reference
// of ours keeps the context (and the messages and answers in it) alive once WebKit lets it go.
constexpr const char* kCheckName = "__plenoraCheckMessage";

// Runs in the script context of a crossing, as WebKit hands it over: checks its form (message_reader.h)
// and sizes, and returns the characters of its JSON text and texts, or why it is refused. A lone surrogate
// becomes U+FFFD (the conversion to UTF-8 would stop there); the page's end sends none.
constexpr const char* kCheck = R"JS((function (m, maxJson, maxTotal, maxTexts, piece) {
  if (!Array.isArray(m) || m.length < 2 || m.length > maxTexts + 2) return 'form'
  for (let i = 0; i < m.length; i++) if (typeof m[i] !== 'string') return 'form'
  let json = 0
  let texts = 0
  if (m[0] === 'm') {
    json = m[1].length
    for (let i = 2; i < m.length; i++) texts += m[i].length
  } else if (m[0] === 'p' && m.length === 4 && m[3].length <= piece) {
    texts = m[3].length
  } else if (m[0] === 'e' && m.length === 3) {
    json = m[2].length
  } else {
    return 'form'
  }
  if (json > maxJson) return 'json'
  if (json + texts > maxTotal) return 'large'
  for (let i = 1; i < m.length; i++) if (!m[i].isWellFormed()) m[i] = m[i].toWellFormed()
  return json + texts
}))JS";

struct ValueUnref {
    void operator()(JSCValue* v) const { g_object_unref(v); }
};
using Value = std::unique_ptr<JSCValue, ValueUnref>;

Value check_in(JSCContext* context) {
    Value fn(jsc_context_get_value(context, kCheckName));
    if (fn && jsc_value_is_function(fn.get())) return fn;
    fn.reset(jsc_context_evaluate(context, kCheck, -1));
    if (!fn || !jsc_value_is_function(fn.get())) return nullptr;
    jsc_context_set_value(context, kCheckName, fn.get());
    return fn;
}

std::string text_of(JSCValue* v) {
    char* s = jsc_value_to_string(v);
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

// JSON.stringify writes a lone surrogate as an escape ("\udXXX", lower-case hex digits) and a pair as the
// characters themselves: every such escape is one of a lone surrogate. Each becomes U+FFFD's escape, of
// the same length.
void replace_lone_halves(char* p, std::size_t n) {
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (p[i] != '\\') continue;
        const char h = i + 3 < n ? p[i + 3] : 0;
        if (p[i + 1] == 'u' && i + 5 < n && p[i + 2] == 'd' &&
            (h == '8' || h == '9' || (h >= 'a' && h <= 'f'))) {
            std::memcpy(p + i + 2, "fffd", 4);
            i += 5;
        } else {
            ++i;  // the escaped character
        }
    }
}

Error too_large() {
    return fail("invalid message: larger than " + std::to_string(kMaxMessageSize) + " characters");
}

}  // namespace

Result<std::optional<MessageParts>> MessageReader::read(JSCValue* crossed) {
    const Error unreadable = fail("invalid message: cannot be read");
    JSCContext* context = jsc_value_get_context(crossed);
    if (!context) return unreadable;
    // An exception left over from elsewhere would be taken for this message's own.
    jsc_context_clear_exception(context);
    Value fn = check_in(context);
    if (!fn) return unreadable;
    auto number = [](std::size_t n) { return static_cast<double>(n); };
    Value checked(jsc_value_function_call(fn.get(), JSC_TYPE_VALUE, crossed, G_TYPE_DOUBLE,
                                          number(kMaxMessageJson), G_TYPE_DOUBLE, number(kMaxMessageSize),
                                          G_TYPE_DOUBLE, number(kMaxMessageSize / kLongText), G_TYPE_DOUBLE,
                                          number(kPiece), G_TYPE_NONE));
    if (jsc_context_get_exception(context)) {
        jsc_context_clear_exception(context);
        return unreadable;
    }
    if (!checked || !jsc_value_is_number(checked.get())) {
        const std::string why = checked ? text_of(checked.get()) : "";
        if (why == "json")
            return fail("invalid message: its JSON text is longer than " + std::to_string(kMaxMessageJson) +
                        " characters");
        if (why == "large") return too_large();
        return unreadable;
    }
    const auto chars = static_cast<std::size_t>(jsc_value_to_double(checked.get()));
    auto item = [crossed](unsigned i) { return Value(jsc_value_object_get_property_at_index(crossed, i)); };
    auto bytes = [&](unsigned i) { return Bytes(jsc_value_to_string_as_bytes(item(i).get())); };
    const std::string kind = text_of(item(0).get());
    if (kind == "p") {
        const std::string key = text_of(item(1).get());
        if (key != key_) {
            key_ = key;
            texts_.clear();
            ended_ = true;
            chars_ = 0;
        }
        chars_ += chars;
        // The page's end keeps to the limit: this is a page that does not (its pieces are dropped).
        if (chars_ > kMaxMessageSize) {
            texts_.clear();
            return too_large();
        }
        Bytes piece = bytes(3);
        if (!piece) return unreadable;
        if (ended_) texts_.emplace_back();
        texts_.back().push_back(std::move(piece));
        ended_ = text_of(item(2).get()) == "1";
        return std::optional<MessageParts>();
    }
    MessageParts parts;
    parts.cost = chars;
    if (kind == "e") {
        const bool whole = text_of(item(1).get()) == key_ && ended_ && !texts_.empty();
        key_.clear();
        if (!whole || chars_ > kMaxMessageSize) {
            texts_.clear();
            return chars_ > kMaxMessageSize ? too_large()
                                            : fail("invalid message: its texts did not cross whole");
        }
        parts.texts = std::move(texts_);
        texts_.clear();
        parts.cost += chars_;
        parts.json = bytes(2);
    } else {
        // Whatever crossed in pieces before (for a page since gone) is not this message's.
        key_.clear();
        texts_.clear();
        const auto count = static_cast<unsigned>(
            jsc_value_to_int32(Value(jsc_value_object_get_property(crossed, "length")).get()));
        parts.json = bytes(1);
        for (unsigned i = 2; i < count; ++i) {
            parts.texts.emplace_back();
            parts.texts.back().push_back(bytes(i));
            if (!parts.texts.back().back()) return unreadable;
        }
    }
    if (!parts.json) return unreadable;
    return std::optional<MessageParts>(std::move(parts));
}

std::string_view json_text(MessageParts& parts) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(parts.json.get(), &size));
    if (!data) return {};
    if (std::string_view(data, size).find("\\ud") != std::string_view::npos) {
        // The bytes are this message's alone (made by the conversion above): changed where they are.
        auto* own = static_cast<char*>(g_bytes_unref_to_data(parts.json.release(), &size));
        replace_lone_halves(own, size);
        parts.json.reset(g_bytes_new_take(own, size));
        data = own;
    }
    return std::string_view(data, size);
}

std::vector<std::string> long_texts(MessageParts& parts) {
    std::vector<std::string> out;
    out.reserve(parts.texts.size());
    for (auto& pieces : parts.texts) {
        std::string& text = out.emplace_back();
        std::size_t size = 0;
        for (const auto& piece : pieces) size += g_bytes_get_size(piece.get());
        text.reserve(size);
        for (auto& piece : pieces) {
            gsize n = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(piece.get(), &n));
            if (data) text.append(data, n);
            piece.reset();  // each copy replaces its original before the next is made
        }
    }
    return out;
}

}  // namespace shell::gtk
