#include "app/commands.h"

namespace app {

std::span<const CommandSpec> command_table() {
    // The rows arrive with the subsystems that own them; until then every name is answered with
    // "Command {} not found".
    return {};
}

}  // namespace app
