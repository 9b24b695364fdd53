/*
 * Converts one JSON argument of a command into a C++ value and reports failure as text. Each
 * convert returns true and fills *out. On failure it returns false, leaves *out untouched and sets
 * why to "invalid type: …" or "invalid value: …", built from describe. fail then turns that text
 * into an ArgumentError naming the command and the key.
 */
#include "host/args.h"

#include <cmath>
#include <limits>

namespace host::detail {

// A string appears quoted through dump and numbers show their text in backticks; arrays and
// objects are named only as sequence and map.
std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::string:
            return "string " + v.dump();
        case Json::value_t::number_integer:
            return "integer `" + v.dump() + "`";
        case Json::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

namespace {

// Both helpers always return false, so a converter can end with return wrong_type(...).
bool wrong_type(const Json& v, const char* expected, std::string& why) {
    why = "invalid type: " + describe(v) + ", expected " + expected;
    return false;
}

bool out_of_range(const Json& v, const char* expected, std::string& why) {
    why = "invalid value: " + describe(v) + ", expected " + expected;
    return false;
}

constexpr const char* kByte = "an integer between 0 and 255";
constexpr const char* kI32 = "a signed 32-bit integer";
constexpr const char* kI64 = "a signed 64-bit integer";

}  // namespace

bool convert(const Json& v, bool* out, std::string& why) {
    if (!v.is_boolean()) return wrong_type(v, "a boolean", why);
    *out = v.get<bool>();
    return true;
}

bool convert(const Json& v, std::string* out, std::string& why) {
    if (!v.is_string()) return wrong_type(v, "a string", why);
    *out = v.get<std::string>();
    return true;
}

bool convert(const Json& v, double* out, std::string& why) {
    if (!v.is_number()) return wrong_type(v, "a number", why);
    *out = v.get<double>();
    return true;
}

// Only integers from 0 to 255 pass: a signed -1 or an unsigned 300 is out of range, and any
// floating point value, even 3.0, is the wrong type.
bool convert(const Json& v, std::uint8_t* out, std::string& why) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > 255) return out_of_range(v, kByte, why);
        *out = static_cast<std::uint8_t>(n);
        return true;
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < 0 || n > 255) return out_of_range(v, kByte, why);
        *out = static_cast<std::uint8_t>(n);
        return true;
    }
    return wrong_type(v, kByte, why);
}

bool convert(const Json& v, std::int64_t* out, std::string& why) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return out_of_range(v, kI64, why);
        }
        *out = static_cast<std::int64_t>(n);
        return true;
    }
    if (v.is_number_integer()) {
        *out = v.get<std::int64_t>();
        return true;
    }
    // A number too large for 64 bits reaches us as floating point: it is out of range, not a fraction.
    if (v.is_number_float()) {
        double d = v.get<double>();
        // The literal is 2^63: a whole finite value of that magnitude or more counts as out of
        // range, while 1.5, 3.0, NaN or an infinity fall through to the wrong-type message.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) >= 9223372036854775808.0) {
            return out_of_range(v, kI64, why);
        }
    }
    return wrong_type(v, kI64, why);
}

bool convert(const Json& v, std::int32_t* out, std::string& why) {
    std::int64_t wide = 0;
    if (!convert(v, &wide, why)) {
        // rfind(…, 0) == 0 is a prefix test: the 64-bit message is rewritten by its kind, so the
        // caller sees the 32-bit expectation.
        if (why.rfind("invalid value", 0) == 0) why = "invalid value: " + describe(v) + ", expected " + kI32;
        if (why.rfind("invalid type", 0) == 0) why = "invalid type: " + describe(v) + ", expected " + kI32;
        return false;
    }
    // 3000000000 converts to 64 bits but yields "invalid value: integer `3000000000`, expected a
    // signed 32-bit integer".
    if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max()) {
        return out_of_range(v, kI32, why);
    }
    *out = static_cast<std::int32_t>(wide);
    return true;
}

bool convert(const Json& v, Json* out, std::string&) {
    *out = v;
    return true;
}

// The dispatcher answers an ArgumentError with its text and logs nothing, e.g. "invalid args `k`
// for command `c`: invalid type: null, expected a boolean".
void fail(std::string_view command, std::string_view key, const std::string& why) {
    throw ArgumentError("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                        "`: " + why);
}

}  // namespace host::detail
