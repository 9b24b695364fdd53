/*
 * Measures a posted JavaScript value inside its own context. It uses a script compiled once per
 * context and cached on the context object. message_size calls that script with the limit. It maps
 * every failure to limit + 1, so callers only compare the result against the limit. Failures
 * include a missing context, a compile error, an exception, and a result that is not a number or
 * is out of range.
 */
#include "shell/gtk/message_size.h"

#include <cmath>

namespace shell::gtk {
namespace {

constexpr const char* kMeasureKey = "plenora-message-size";

// Runs in the JavaScript context of the message as WebKit hands it over (the receiving side's own
// context, not the page's). Texts count by their length, which JavaScript knows without copying them;
// a value met twice (a cycle) is counted once.
constexpr const char* kMeasure = R"JS((function (message, limit) {
  const seen = new Set()
  const stack = [message]
  let n = 0
  const count = (v) => {
    if (typeof v === 'string') n += v.length + 2
    else if (v !== null && typeof v === 'object') stack.push(v)
    else n += 24
  }
  while (stack.length > 0 && n <= limit) {
    const v = stack.pop()
    if (seen.has(v)) continue
    seen.add(v)
    if (v instanceof ArrayBuffer || ArrayBuffer.isView(v)) {
      n += v.byteLength * 16
    } else if (Array.isArray(v)) {
      n += 2
      for (let i = 0; i < v.length && n <= limit; i++) {
        n += 1
        count(v[i])
      }
    } else {
      n += 2
      for (const key in v) {
        if (n > limit) break
        n += key.length + 4
        count(v[key])
      }
    }
  }
  return n
}))JS";

JSCValue* measure_function(JSCContext* context) {
    // The cached pointer is borrowed: the context holds the reference through set_data_full and
    // releases it when the context is finalized.
    auto* cached = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(context), kMeasureKey));
    if (cached) return cached;
    JSCValue* fn = jsc_context_evaluate(context, kMeasure, -1);
    if (!fn || !jsc_value_is_function(fn)) {
        if (fn) g_object_unref(fn);
        // Clears the compile error so a later call does not read it as its own exception.
        jsc_context_clear_exception(context);
        return nullptr;
    }
    g_object_set_data_full(G_OBJECT(context), kMeasureKey, fn, g_object_unref);
    return fn;
}

}  // namespace

std::size_t message_size(JSCValue* message, std::size_t limit) {
    // With a limit of 1000, any failure or oversized message reports 1001.
    const std::size_t too_large = limit + 1;
    JSCContext* context = jsc_value_get_context(message);
    JSCValue* fn = context ? measure_function(context) : nullptr;
    if (!fn) return too_large;
    JSCValue* result = jsc_value_function_call(fn, JSC_TYPE_VALUE, message, G_TYPE_DOUBLE,
                                               static_cast<double>(limit), G_TYPE_NONE);
    std::size_t size = too_large;
    if (jsc_context_get_exception(context)) {
        jsc_context_clear_exception(context);
    } else if (result && jsc_value_is_number(result)) {
        double n = jsc_value_to_double(result);
        // The script stops only once n exceeds the limit, so it may return somewhat more than
        // limit; such values, like NaN or negatives, fall back to too_large. Exactly limit is
        // accepted.
        if (std::isfinite(n) && n >= 0 && n <= static_cast<double>(limit)) size = static_cast<std::size_t>(n);
    }
    // The call's result is a new reference and is released here; fn stays owned by the context.
    if (result) g_object_unref(result);
    return size;
}

}  // namespace shell::gtk
