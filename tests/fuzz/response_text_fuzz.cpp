// Bytes read as UTF-8 text: the result is valid UTF-8 (checked by the JSON writer, which refuses anything
// else), reading it again changes nothing, and valid input comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "http/utf8.h"

namespace {

bool valid_utf8(const std::string& s) {
    try {
        (void)nlohmann::json(s).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string text = http::utf8_lossy(input);
    if (!valid_utf8(text)) __builtin_trap();
    if (http::utf8_lossy(text) != text) __builtin_trap();
    if (valid_utf8(input) && text != input) __builtin_trap();
    return 0;
}
