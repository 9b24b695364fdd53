/*
 * Reads and formats the saved hotkey text. parse_hotkey_json accepts a JSON object only when its
 * key passes is_hotkey_key. It turns modifier names into Shortcut bits through kModifierNames.
 * hotkey_display_text turns those bits back into labels through kDisplayOrder.
 */
#include "hotkey/hotkey.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace hotkey {
namespace {

using Json = nlohmann::json;

// A saved name missing from this table adds no bit, so an unknown modifier is skipped, not
// rejected.
constexpr std::array<std::pair<std::string_view, unsigned>, 4> kModifierNames{{
    {"Control", shell::Shortcut::Ctrl},
    {"Alt", shell::Shortcut::Alt},
    {"Shift", shell::Shortcut::Shift},
    {"Super", shell::Shortcut::Super},
}};

// The display order is fixed whatever the saved order: ["Alt","Control"] still shows as
// "Ctrl+Alt+…".
constexpr std::array<std::pair<unsigned, std::string_view>, 4> kDisplayOrder{{
    {shell::Shortcut::Ctrl, "Ctrl"},
    {shell::Shortcut::Alt, "Alt"},
    {shell::Shortcut::Shift, "Shift"},
    {shell::Shortcut::Super, "Win"},
}};

// True only when exactly one character follows `at` and it lies in lo..hi, so both "Key" and
// "KeyAB" fail.
bool one_char_in(std::string_view s, std::size_t at, char lo, char hi) {
    return s.size() == at + 1 && s[at] >= lo && s[at] <= hi;
}

}  // namespace

shell::Shortcut default_hotkey() { return {shell::Shortcut::Ctrl | shell::Shortcut::Alt, "KeyV"}; }

bool is_hotkey_key(std::string_view name) {
    if (name.starts_with("Key")) return one_char_in(name, 3, 'A', 'Z');
    if (name.starts_with("Digit")) return one_char_in(name, 5, '0', '9');
    if (name == "Space" || name == "Enter" || name == "Escape") return true;
    // One digit after "F" covers F1..F9; of the two-digit names only F10..F12 pass, so "F0" and
    // "F13" fail.
    if (name.starts_with("F")) {
        if (one_char_in(name, 1, '1', '9')) return true;
        return name == "F10" || name == "F11" || name == "F12";
    }
    return false;
}

std::optional<shell::Shortcut> parse_hotkey_json(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // With exceptions off, bad JSON comes back as a discarded value instead of throwing.
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;

    auto key = value.find("key");
    if (key == value.end() || !key->is_string()) return std::nullopt;
    shell::Shortcut shortcut{0, key->get<std::string>()};
    if (!is_hotkey_key(shortcut.key)) return std::nullopt;

    auto modifiers = value.find("modifiers");
    // A missing `modifiers` member rejects the text, but a present non-array value falls through
    // with no modifiers.
    if (modifiers == value.end()) return std::nullopt;
    if (modifiers->is_array()) {
        for (const Json& m : *modifiers) {
            if (!m.is_string()) return std::nullopt;
            for (const auto& [name, bit] : kModifierNames)
                if (m.get_ref<const std::string&>() == name) shortcut.modifiers |= bit;
        }
    }
    return shortcut;
}

std::string hotkey_display_text(const shell::Shortcut& shortcut) {
    std::string out;
    for (const auto& [bit, name] : kDisplayOrder) {
        if (shortcut.modifiers & bit) {
            out += name;
            out += '+';
        }
    }
    // Example: {Ctrl|Shift, "Digit1"} becomes "Ctrl+Shift+" and then "1".
    std::string_view key = shortcut.key;
    while (key.starts_with("Key")) key.remove_prefix(3);
    while (key.starts_with("Digit")) key.remove_prefix(5);
    return out.append(key);
}

}  // namespace hotkey
