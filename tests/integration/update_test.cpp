// Installing a patch in the running program: once a verified installer has started, the program ends
// with code 0 through its run loop; and the page hears a download's progress as the event
// "patch:progress".
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "harness.h"
#include "platform/folders.h"
#include "update/sha256.h"
#include "update/state.h"

namespace {

namespace fs = std::filesystem;
using shell::Json;

TEST(UpdateInProgram, AStartedInstallerEndsTheProgramWithCodeZeroAndThePageHearsTheProgress) {
    support::TempDir dir;
    support::ScopedEnv tmp("TMPDIR", dir.path());
    const auto temp = platform::private_temp_dir();
    ASSERT_TRUE(temp);
    const fs::path package = *temp / "patch_0123456789abcdef.exe";
    const fs::path marker = fs::path(dir.path()) / "installed";
    const std::string script = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
    std::ofstream(package, std::ios::binary) << script;
    fs::permissions(package, fs::perms::owner_all);
    update::Sha256 sha;
    sha.update(script);

    auto f = harness::build_program_app("commands.html?t=patch&path=" + package.string());
    ASSERT_TRUE(f.app);
    update::Updates& updates = update::updates_of(*f.host);
    updates.remember_verified(package, sha.hex_digest());  // as a download of this run does

    // Told until the page, once it listens, has heard it.
    ASSERT_TRUE(support::pump_until([&] {
        updates.report_progress({5, 10});
        return !f.report->is_null();
    }));
    EXPECT_EQ(*f.report, (Json{{"received", 5}, {"total", 10}}));

    std::vector<shell::RunEvent::Kind> seen;
    EXPECT_EQ(f.app->run([&](shell::App&, const shell::RunEvent& e) { seen.push_back(e.kind); }), 0);
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_NE(std::find(seen.begin(), seen.end(), shell::RunEvent::Kind::ExitRequested), seen.end());
    EXPECT_TRUE(f.host->app_quitting.load());
}

}  // namespace
