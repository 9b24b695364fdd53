#pragma once
// Reads a command's named arguments from the page's JSON object, with the argument reader's fixed
// failure texts:
//   missing key:        "command {command} missing required key {key}"
//   wrong type / range: the reader's description of the mismatch
// either wrapped as    "invalid args `{key}` for command `{command}`: {description}".
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace host {

using Json = nlohmann::json;

// Thrown by read_arg; the dispatcher answers the call with what() and starts no work.
class ArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The argument types of the command table.
struct AnyJson {};  // any value, passed on unread

namespace detail {
// How the reader names a value it did not expect: "string \"0.5\"", "floating point `1.5`", "null", ...
std::string describe(const Json& v);
// The value as the type, or false with the reader's description of the mismatch in `why`.
bool convert(const Json& v, bool*, std::string& why);
bool convert(const Json& v, std::string*, std::string& why);
bool convert(const Json& v, double*, std::string& why);
bool convert(const Json& v, std::uint8_t*, std::string& why);
bool convert(const Json& v, std::int32_t*, std::string& why);
bool convert(const Json& v, std::int64_t*, std::string& why);
bool convert(const Json& v, Json*, std::string& why);
[[noreturn]] void fail(std::string_view command, std::string_view key, const std::string& why);
}  // namespace detail

// Reads one argument; throws ArgumentError with the fixed texts above.
template <class T>
T read_arg(std::string_view command, const Json& args, std::string_view key) {
    std::string why;
    auto it = args.is_object() ? args.find(key) : args.end();
    if (!args.is_object() || it == args.end()) {
        detail::fail(command, key,
                     "command " + std::string(command) + " missing required key " + std::string(key));
    }
    T value{};
    if (!detail::convert(*it, &value, why)) detail::fail(command, key, why);
    return value;
}

}  // namespace host
