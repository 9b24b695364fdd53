#pragma once
// One test of the update subsystem against the loopback service: the packages' private temporary folder
// inside the test's root (its path holds a blank, a semicolon and shell syntax, which no shell may read),
// the exit request and the download's progress recorded instead of acted on, and packages served and
// checked by their digest.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "cloud_fixture.h"
#include "support/temp_dir.h"
#include "update/sha256.h"
#include "update/state.h"

namespace cloudtest {

namespace fs = std::filesystem;

inline std::string sha256_hex(const std::string& bytes) {
    update::Sha256 sha;
    sha.update(bytes);
    return sha.hex_digest();
}

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void put(const fs::path& p, const std::string& text, fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, perms);
}

class UpdateTest : public CloudTest {
protected:
    UpdateTest() : temp_env_("TMPDIR", (root() / "tmp dir;$(touch pwned)&").string()) {
        fs::create_directories(root() / "tmp dir;$(touch pwned)&");
        update::Updates& u = updates();
        u.request_exit = [this] {
            std::lock_guard lock(m_);
            ++exits_;
        };
        u.report_progress = [this](const update::Progress& p) {
            std::lock_guard lock(m_);
            progress_.push_back(p);
        };
    }

    update::Updates& updates() { return update::updates_of(host()); }
    // The private temporary folder: where packages go and where installers must be.
    fs::path packages() const {
        return root() / "tmp dir;$(touch pwned)&" / ("plenora-" + std::to_string(::geteuid()));
    }
    int exits() {
        std::lock_guard lock(m_);
        return exits_;
    }
    std::vector<update::Progress> progress() {
        std::lock_guard lock(m_);
        return progress_;
    }

    // Serves `body` once at `path` of the service's host; the address to download it from.
    std::string serve(const std::string& path, const std::string& body, Json extra = Json::object()) {
        extra["body"] = body;
        fake().script(path, Json::array({extra}));
        return std::string(kBaseUrl) + path;
    }
    Answer download(const std::string& address, const std::string& sha256) {
        return call("download_patch", {{"url", address}, {"sha256", sha256}});
    }
    // Downloads a stand-in installer (a shell script) and answers the path it was verified at.
    std::string download_installer(const std::string& path, const std::string& script) {
        Answer a = download(serve(path, script), sha256_hex(script));
        EXPECT_TRUE(a.ok) << a.error;
        return a.ok ? a.value.get<std::string>() : std::string();
    }

private:
    support::ScopedEnv temp_env_;
    std::mutex m_;
    int exits_ = 0;
    std::vector<update::Progress> progress_;
};

}  // namespace cloudtest
