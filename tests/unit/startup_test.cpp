/*
 * Checks how the command line is read for an uninstall report: the mode turns on only for an
 * argument exactly equal to --uninstall-report, wherever it stands, even first; the reason is the
 * value after the first --reason, and the default text when none follows.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

TEST(UninstallCommandLine, ModeAndReason) {
    struct Case {
        Args args;
        bool mode;
        std::string reason;
    };
    // The reason expected whenever no value follows --reason.
    const std::string def = "用户主动卸载";
    const Case cases[] = {
        {{"plenora"}, false, def},
        {{"plenora", "--uninstall-report"}, true, def},
        {{"plenora", "--uninstall-report", "--reason", "太慢"}, true, "太慢"},
        {{"plenora", "--reason", "x", "--uninstall-report"}, true, "x"},  // order does not matter
        {{"plenora", "--uninstall-report", "--reason"}, true, def},       // last argument: default
        {{"plenora", "--uninstall-report", "--reason", "a", "--reason", "b"}, true, "a"},  // first one wins
        {{"plenora", "--uninstall-report-now"}, false, def},  // whole arguments only
        {{"plenora", "--UNINSTALL-REPORT"}, false, def},      // case-sensitive
        {{"--uninstall-report"}, true, def},                  // the program path counts
    };
    for (const auto& c : cases) {
        // Each failure is labelled with the case's last argument, which tells most cases apart.
        EXPECT_EQ(app::is_uninstall_mode(c.args), c.mode) << c.args.back();
        EXPECT_EQ(app::uninstall_reason(c.args), c.reason) << c.args.back();
    }
}

}  // namespace
