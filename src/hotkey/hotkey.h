#pragma once
// The hotkey's saved form, shared with the page: a HotkeyConfig is the JSON text
//   {"modifiers":["Control","Alt"],"key":"KeyV"}
// whose key names a physical key by its W3C code name and whose modifiers are "Control", "Alt",
// "Shift" and "Super" (the Windows / logo key). The host keeps the text the page sent, byte for byte,
// in hotkey.json in the configuration folder; this module reads it and gives the text people read.
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace hotkey {

// The settings file, in the configuration folder (host.config_files()).
inline constexpr std::string_view kHotkeyFile = "hotkey.json";

// Ctrl+Alt+V: the hotkey when none was saved, or the saved one cannot be read.
inline constexpr std::string_view kDefaultHotkeyJson = R"({"modifiers":["Control","Alt"],"key":"KeyV"})";
shell::Shortcut default_hotkey();

// Whether the name is one of the keys a hotkey may use: "KeyA".."KeyZ", "Digit0".."Digit9", "Space",
// "Enter", "Escape", "F1".."F12" (exact, letter case included).
bool is_hotkey_key(std::string_view name);

// The combination a HotkeyConfig text names; none when the text is not one:
//   - empty, not JSON, not an object, no `key` text among the accepted names: none;
//   - no `modifiers` member, or an array holding anything but texts: none;
//   - `modifiers` an array of texts: the four known names count (a repeated one once), others are
//     skipped; `modifiers` present but not an array (null, a text...): no modifiers.
std::optional<shell::Shortcut> parse_hotkey_json(std::string_view text);

// "Ctrl+Alt+V": the modifiers in the fixed order Ctrl, Alt, Shift, Win, then the key without its
// leading "Key" or "Digit" ("Shift+1", "Alt+F5", "Ctrl+Space"; a bare key alone: "V").
std::string hotkey_display_text(const shell::Shortcut& shortcut);

}  // namespace hotkey
