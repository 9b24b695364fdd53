#pragma once
// The element probe's protocol, shared by the probe (the program's test build) and the tests. When
// PLENORA_E2E_PROBE names a path, the program listens on a Unix socket there. A test connects and writes
// one line, a CSS selector; the probe answers one line: the rectangle of the first element of window
// "main"'s page that matches it, in window coordinates (physical pixels), as JSON {"x", "y", "width",
// "height"}; null when none matches (or the selector is not valid). One question per connection.
//
// A line that starts with kAskedPrefix (no selector does) asks instead whether the page has asked the
// program for an operation so far, by its name ("?op window:set-focus"): true or false. The program has
// carried the operation out before the answer is written (it does so while the message arrives).

namespace e2e {

inline constexpr const char* kProbeVariable = "PLENORA_E2E_PROBE";
inline constexpr const char* kAskedPrefix = "?op ";

}  // namespace e2e
