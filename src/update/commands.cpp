/*
 * Lists the update commands: synchronous handlers sit in the second slot, coroutine handlers in
 * the third with nullptr before them.
 */
#include "update/commands.h"

#include "update/auto_update.h"
#include "update/config.h"
#include "update/download.h"
#include "update/install.h"

namespace update {

std::span<const host::CommandRow> command_rows() {
    static constexpr host::CommandRow kRows[] = {
        {"download_patch", nullptr, download_patch},
        {"apply_patch", nullptr, apply_patch},
        {"auto_update", nullptr, auto_update},
        {"get_auto_update_config", get_auto_update_config},
        {"set_auto_update_config", set_auto_update_config},
    };
    return kRows;
}

}  // namespace update
