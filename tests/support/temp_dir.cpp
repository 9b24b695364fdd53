#include "support/temp_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace support {
namespace {

constexpr const char* kRootVariable = "PLENORA_TEST_TMP";

std::string make_folder(const std::string& parent, const std::string& prefix) {
    std::string tmpl = parent + "/" + prefix + ".XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder in " + parent);
    return tmpl;
}

// Made by the first process of a run; removed by it (and only by it) when it ends.
class Root {
public:
    Root() {
        if (const char* inherited = std::getenv(kRootVariable); inherited && *inherited) {
            path_ = inherited;
            return;
        }
        path_ = make_folder(std::filesystem::temp_directory_path().string(), "plenora-tests");
        owner_ = getpid();
        setenv(kRootVariable, path_.c_str(), 1);
    }
    ~Root() {
        if (owner_ != getpid()) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    pid_t owner_ = -1;
};

}  // namespace

const std::string& temp_root() {
    static Root root;
    return root.path();
}

namespace {
// Made before any test runs, so that every process a test starts inherits it.
[[maybe_unused]] const bool made_at_start = !temp_root().empty();
}  // namespace

TempDir::TempDir(const std::string& prefix) : path_(make_folder(temp_root(), prefix)) {}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    value ? setenv(name, value, 1) : unsetenv(name);
}

ScopedEnv::~ScopedEnv() { had_ ? setenv(name_.c_str(), old_.c_str(), 1) : unsetenv(name_.c_str()); }

}  // namespace support
