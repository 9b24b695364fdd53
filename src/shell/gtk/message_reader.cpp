#include "shell/gtk/message_reader.h"

#include <cmath>

namespace shell::gtk {
namespace {

// Where the reading function is kept in a message context: on its global object, so that no reference
// of ours keeps the context (and the messages and answers in it) alive once WebKit lets it go.
constexpr const char* kReaderName = "__plenoraReadMessage";

// Runs in the script context of the message as WebKit hands it over (the receiving side's own context,
// not the page's). Writes the JSON text JSON.stringify would write, except that a text of `longFrom`
// characters or more (or one starting with U+0000, which marks a stand-in) is taken out and a stand-in
// written in its place. Returns ['ok', cost, json, ...texts], or [failure, detail].
constexpr const char* kReader = R"JS((function (message, limit, longFrom, maxDepth) {
  const parts = []
  const texts = []
  const path = new Set()
  let cost = 0
  let failure = ''
  const STOP = {}
  const stop = (why) => {
    failure = why
    throw STOP
  }
  const wellFormed = (s) => (s.isWellFormed() ? s : s.toWellFormed())
  const put = (piece) => {
    parts.push(piece)
    cost += piece.length + 16
  }
  const string = (s) => {
    if (s.length >= longFrom || s.charCodeAt(0) === 0) {
      cost += s.length + 64
      if (cost > limit) stop('large')
      texts.push(wellFormed(s))
      put(JSON.stringify('\u0000' + (texts.length - 1)))
    } else {
      put(JSON.stringify(wellFormed(s)))
    }
  }
  const omitted = (v) => v === undefined || typeof v === 'function' || typeof v === 'symbol'
  const resolved = (v, key) => {
    if (v !== null && typeof v === 'object') {
      if (typeof v.toJSON === 'function') return v.toJSON(key)
      if (v instanceof String || v instanceof Number || v instanceof Boolean) return v.valueOf()
    }
    return v
  }
  const value = (v, depth) => {
    if (cost > limit) stop('large')
    switch (typeof v) {
      case 'string':
        return string(v)
      case 'number':
        return put(Number.isFinite(v) ? String(v) : 'null')
      case 'boolean':
        return put(v ? 'true' : 'false')
      case 'bigint':
        stop('bigint')
    }
    if (v === null) return put('null')
    if (depth >= maxDepth) stop('deep')
    if (path.has(v)) stop('cycle')
    path.add(v)
    if (Array.isArray(v)) {
      if (cost + v.length * 2 > limit) stop('large')
      put('[')
      for (let i = 0; i < v.length; i++) {
        if (i > 0) put(',')
        const e = resolved(v[i], String(i))
        if (omitted(e)) put('null')
        else value(e, depth + 1)
      }
      put(']')
    } else {
      if (ArrayBuffer.isView(v) || v instanceof ArrayBuffer) {
        cost += v.byteLength * 16
        if (cost > limit) stop('large')
      }
      put('{')
      let first = true
      for (const k of Object.keys(v)) {
        const e = resolved(v[k], k)
        if (omitted(e)) continue
        if (cost + k.length > limit) stop('large')
        put((first ? '' : ',') + JSON.stringify(wellFormed(k)) + ':')
        first = false
        value(e, depth + 1)
      }
      put('}')
    }
    path.delete(v)
  }
  try {
    value(resolved(message, ''), 0)
    texts.unshift('ok', cost, parts.join(''))
    return texts
  } catch (e) {
    if (e === STOP) return [failure, cost]
    return ['error', String(e)]
  }
}))JS";

struct ValueUnref {
    void operator()(JSCValue* v) const { g_object_unref(v); }
};
using Value = std::unique_ptr<JSCValue, ValueUnref>;

Value reader_in(JSCContext* context) {
    Value fn(jsc_context_get_value(context, kReaderName));
    if (fn && jsc_value_is_function(fn.get())) return fn;
    fn.reset(jsc_context_evaluate(context, kReader, -1));
    if (!fn || !jsc_value_is_function(fn.get())) return nullptr;
    jsc_context_set_value(context, kReaderName, fn.get());
    return fn;
}

std::string text_of(JSCValue* v) {
    char* s = jsc_value_to_string(v);
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

Error failure(const std::string& why, const std::string& detail, std::size_t limit, int max_depth) {
    if (why == "large") return fail("invalid message: larger than " + std::to_string(limit) + " characters");
    if (why == "cycle") return fail("invalid message: a value refers to itself");
    if (why == "deep")
        return fail("invalid message: nested deeper than " + std::to_string(max_depth) + " levels");
    if (why == "bigint") return fail("invalid message: a BigInt cannot be written as JSON");
    return fail("invalid message: " + (detail.empty() ? std::string("cannot be read") : detail));
}

}  // namespace

Result<MessageParts> read_message(JSCValue* message, std::size_t limit, int max_depth) {
    JSCContext* context = jsc_value_get_context(message);
    if (!context) return fail("invalid message: cannot be read");
    // An exception left over from elsewhere would be taken for this message's own.
    jsc_context_clear_exception(context);
    Value fn = reader_in(context);
    Value result;
    if (fn) {
        result.reset(jsc_value_function_call(
            fn.get(), JSC_TYPE_VALUE, message, G_TYPE_DOUBLE, static_cast<double>(limit), G_TYPE_DOUBLE,
            static_cast<double>(kLongText), G_TYPE_DOUBLE, static_cast<double>(max_depth), G_TYPE_NONE));
    }
    if (JSCException* e = jsc_context_get_exception(context)) {
        // Outside the reader's own catch: out of memory or of stack.
        std::string detail = jsc_exception_get_message(e) ? jsc_exception_get_message(e) : "";
        jsc_context_clear_exception(context);
        return failure("error", detail, limit, max_depth);
    }
    if (!result || !jsc_value_is_array(result.get())) return failure("error", "", limit, max_depth);
    Value status(jsc_value_object_get_property_at_index(result.get(), 0));
    std::string why = text_of(status.get());
    if (why != "ok") {
        Value detail(jsc_value_object_get_property_at_index(result.get(), 1));
        return failure(why, why == "error" ? text_of(detail.get()) : "", limit, max_depth);
    }
    MessageParts parts;
    Value cost(jsc_value_object_get_property_at_index(result.get(), 1));
    double c = jsc_value_to_double(cost.get());
    parts.cost = std::isfinite(c) && c > 0 ? static_cast<std::size_t>(c) : 0;
    Value length(jsc_value_object_get_property(result.get(), "length"));
    const auto count = static_cast<unsigned>(jsc_value_to_int32(length.get()));
    for (unsigned i = 2; i < count; ++i) {
        Value item(jsc_value_object_get_property_at_index(result.get(), i));
        // Every text is well formed here: the conversion stops at a lone surrogate.
        Bytes bytes(jsc_value_to_string_as_bytes(item.get()));
        if (!bytes) return failure("error", "", limit, max_depth);
        if (i == 2) {
            parts.json = std::move(bytes);
        } else {
            parts.texts.push_back(std::move(bytes));
        }
    }
    if (!parts.json) return failure("error", "", limit, max_depth);
    return parts;
}

std::string_view json_text(const MessageParts& parts) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(parts.json.get(), &size));
    return data ? std::string_view(data, size) : std::string_view();
}

std::vector<std::string> long_texts(MessageParts& parts) {
    std::vector<std::string> out;
    out.reserve(parts.texts.size());
    for (auto& bytes : parts.texts) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
        out.emplace_back(data ? data : "", size);
        bytes.reset();  // each copy replaces its original before the next is made
    }
    return out;
}

}  // namespace shell::gtk
