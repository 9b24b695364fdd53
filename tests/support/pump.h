#pragma once
// Waiting in tests: the one loop every tier uses. It keeps the GLib main loop of this process running
// (so that an application, a tray or a clipboard owner in the test process answers meanwhile) and checks
// a condition after every event, or after a short step when nothing happens. The step grows from a few
// milliseconds to a few tens, so a quick answer is seen at once and a long wait costs little.
#include <chrono>
#include <functional>

namespace support {

using namespace std::chrono_literals;

// Generous: a slow, loaded CI machine must not fail a test; a hang still ends it.
inline constexpr std::chrono::milliseconds kPatience = 30s;

// Runs the loop until `done` holds or `limit` passes; returns done().
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience);

// Runs the loop for a while (to let something that must NOT happen have its chance).
void pump_for(std::chrono::milliseconds duration);

}  // namespace support
