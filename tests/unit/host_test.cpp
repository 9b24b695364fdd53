// The Host and its services without a display: settings files written whole and read only when they can
// be trusted, the folders, per-subsystem state, and a Host without an application.
#include "host/host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "fake_app.h"
#include "shell/reply.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;
using Read = host::SettingsRead::Outcome;
using Write = host::SettingsWrite::Outcome;

using test::TempRoot;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SettingsFiles, WritesWholeFilesPrivatelyAndReadsThemBack) {
    TempRoot root;
    const fs::path folder = root.path() / "config/com.zorvane.template";  // neither exists yet
    host::SettingsFiles files(folder);
    // A temporary file left by an interrupted write, readable by others: replaced, never kept.
    ASSERT_TRUE(files.write("hotkey.json", "old").ok());
    std::ofstream(folder / "hotkey.json.tmp") << "stale";
    ::chmod((folder / "hotkey.json.tmp").c_str(), 0644);

    const std::string text = "{\"modifiers\":[\"Control\",\"Alt\"],\"key\":\"KeyQ\"}\n";
    auto written = files.write("hotkey.json", text);
    ASSERT_TRUE(written.ok()) << written.error;
    EXPECT_EQ(slurp(folder / "hotkey.json"), text);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "hotkey.json"), 0600u);
    EXPECT_FALSE(fs::exists(folder / "hotkey.json.tmp"));

    auto read = files.read("hotkey.json");
    EXPECT_EQ(read.outcome, Read::Ok);
    EXPECT_EQ(read.text, text);
    EXPECT_EQ(files.read("user_id").outcome, Read::Missing);

    EXPECT_TRUE(files.remove("hotkey.json"));
    EXPECT_TRUE(files.remove("hotkey.json"));  // already gone: no error
    EXPECT_EQ(files.read("hotkey.json").outcome, Read::Missing);
}

TEST(SettingsFiles, ReadsFilesOfThisUserThatNoOneElseCanReachAndRefusesTheRest) {
    TempRoot root;
    // `closed`: this user's folder, mode 0700 (as the program makes it); `open`: one that others may enter.
    const fs::path closed = root.path() / "closed", open = root.path() / "open";
    fs::create_directory(closed);
    fs::create_directory(open);
    ::chmod(closed.c_str(), 0700);
    ::chmod(open.c_str(), 0755);
    auto plant = [&](const fs::path& folder, const char* name, const std::string& text, unsigned mode) {
        std::ofstream(folder / name, std::ios::binary) << text;
        ::chmod((folder / name).c_str(), mode);
    };
    for (const fs::path& folder : {closed, open}) {
        plant(folder, "mine", "true", 0600);
        plant(folder, "readable", "true", 0644);        // others may read: still ours alone to change
        plant(folder, "group-writable", "true", 0664);  // an editor's file under umask 002
        plant(folder, "world-writable", "true", 0666);
        plant(folder, "latin1", "caf\xe9", 0600);
        plant(folder, "target", "true", 0600);
        fs::create_symlink(folder / "target", folder / "link");
        fs::create_directory(folder / "folder");
        ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);  // would block a reader that waits for data
        plant(folder, "largest", std::string(host::kMaxSettingsFileBytes, ' '), 0600);
        plant(folder, "too-large", std::string(host::kMaxSettingsFileBytes + 1, ' '), 0600);
    }
    struct Case {
        fs::path folder;
        const char* name;
        Read outcome;
    };
    std::vector<Case> cases = {
        {closed, "mine", Read::Ok},
        {closed, "readable", Read::Ok},
        {closed, "group-writable", Read::Ok},
        {closed, "world-writable", Read::Ok},
        {open, "mine", Read::Ok},
        {open, "group-writable", Read::Refused},  // others could change it there
        {open, "world-writable", Read::Refused},
        {closed, "link", Read::Refused},
        {closed, "folder", Read::Refused},
        {closed, "fifo", Read::Refused},
        {closed, "largest", Read::Ok},
        {closed, "too-large", Read::Refused},
        {closed, "latin1", Read::Failed},
        {closed, "absent", Read::Missing},
        {root.path() / "no-folder", "mine", Read::Missing},
    };
    // Another account's file can only be planted by root.
    if (::geteuid() == 0) {
        plant(closed, "foreign", "true", 0600);
        ASSERT_EQ(::chown((closed / "foreign").c_str(), 65534, 65534), 0);
        cases.push_back({closed, "foreign", Read::Refused});
    }
    for (const auto& c : cases) {
        auto r = host::SettingsFiles(c.folder).read(c.name);
        EXPECT_EQ(r.outcome, c.outcome) << c.folder << " " << c.name << ": " << r.error;
        if (r.outcome == Read::Refused || r.outcome == Read::Failed) {
            EXPECT_FALSE(r.error.empty()) << c.name;
            EXPECT_TRUE(r.text.empty()) << c.name;  // nothing of an untrusted file is used
        }
    }
    EXPECT_NE(host::SettingsFiles(closed).read("too-large").error.find("larger than 65536 bytes"),
              std::string::npos);

    // A file others could write gets this user's mode with its next write.
    ASSERT_TRUE(host::SettingsFiles(closed).write("group-writable", "false").ok());
    EXPECT_EQ(mode_of(closed / "group-writable"), 0600u);
}

TEST(SettingsFiles, RefusesJsonNestedDeeperThanSettingsEverAre) {
    TempRoot root;
    host::SettingsFiles files(root.path());
    const int limit = host::kMaxSettingsJsonDepth;
    struct Case {
        std::string text;
        Read outcome;
    };
    const Case cases[] = {
        {std::string(limit, '[') + std::string(limit, ']'), Read::Ok},
        {std::string(limit + 1, '[') + std::string(limit + 1, ']'), Read::Refused},
        {std::string(60000, '['), Read::Refused},                         // unbalanced, and not JSON at all
        {"{\"key\":\"" + std::string(limit + 1, '[') + "\"}", Read::Ok},  // brackets inside a string
        {"not json", Read::Ok},                                           // the callers judge the text
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(files.write("hotkey.json", c.text).ok());
        auto r = files.read_json("hotkey.json");
        EXPECT_EQ(r.outcome, c.outcome) << c.text.substr(0, 40);
        if (c.outcome == Read::Refused) {
            EXPECT_NE(r.error.find("nests deeper than"), std::string::npos);
        }
        EXPECT_EQ(files.read("hotkey.json").outcome, Read::Ok);  // as plain text it is fine
    }
}

TEST(SettingsFiles, AWriteNeverOpensWhatLiesAtItsTemporaryName) {
    TempRoot root;
    host::SettingsFiles files(root.path());
    const fs::path temp = root.path() / "hotkey.json.tmp";
    // A FIFO there blocked the writer (and the main thread with it) until someone read from it; a link
    // there would be written through.
    ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0);
    auto written = std::async(std::launch::async, [&] { return files.write("hotkey.json", "{}"); });
    if (written.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        const int reader = ::open(temp.c_str(), O_RDONLY | O_NONBLOCK);  // lets the blocked writer go
        written.wait();
        ::close(reader);
        FAIL() << "the write blocked on the FIFO at its temporary name";
    }
    EXPECT_TRUE(written.get().ok());
    EXPECT_EQ(slurp(root.path() / "hotkey.json"), "{}");

    std::ofstream(root.path() / "elsewhere") << "keep";
    fs::create_symlink(root.path() / "elsewhere", temp);
    ASSERT_TRUE(files.write("hotkey.json", "{\"a\":1}").ok());
    EXPECT_EQ(slurp(root.path() / "elsewhere"), "keep");
    EXPECT_EQ(slurp(root.path() / "hotkey.json"), "{\"a\":1}");
    EXPECT_FALSE(fs::exists(temp));
}

TEST(SettingsFiles, SaysWhichStepOfAWriteFailed) {
    TempRoot root;
    std::ofstream(root.path() / "blocked") << "a file where the folder should be";
    auto no_folder = host::SettingsFiles(root.path() / "blocked/sub").write("a.json", "{}");
    EXPECT_EQ(no_folder.outcome, Write::FolderFailed);
    EXPECT_FALSE(no_folder.error.empty());

    auto unknown = host::SettingsFiles(shell::fail("cannot determine the folder")).write("a.json", "{}");
    EXPECT_EQ(unknown.outcome, Write::FolderFailed);
    EXPECT_EQ(unknown.error, "cannot determine the folder");

    // The rename cannot replace a folder: the write fails, nothing is left behind.
    host::SettingsFiles files(root.path() / "conf");
    fs::create_directories(root.path() / "conf/zvn_auto_update.json/inside");
    auto failed = files.write("zvn_auto_update.json", "{\"enabled\":true}");
    EXPECT_EQ(failed.outcome, Write::WriteFailed);
    EXPECT_FALSE(failed.error.empty());
    EXPECT_TRUE(fs::is_directory(root.path() / "conf/zvn_auto_update.json/inside"));
    EXPECT_FALSE(fs::exists(root.path() / "conf/zvn_auto_update.json.tmp"));
}

using EnvVar = support::ScopedEnv;

TEST(Folders, TheProgramsFoldersComeFromTheSession) {
    {
        EnvVar config("XDG_CONFIG_HOME", "/x/config"), data("XDG_DATA_HOME", nullptr),
            home("HOME", "/home/u");
        auto f = host::Folders::standard("com.zorvane.template");
        EXPECT_EQ(f.config.value(), "/x/config/com.zorvane.template");
        EXPECT_EQ(f.identity.value(), "/x/config/zorvane-template");
        EXPECT_EQ(f.data.value(), "/home/u/.local/share/com.zorvane.template");
    }
    {
        EnvVar config("XDG_CONFIG_HOME", nullptr), home("HOME", nullptr);
        auto f = host::Folders::standard("com.zorvane.template");
        ASSERT_FALSE(f.config);
        EXPECT_EQ(f.config.error(), "cannot determine the folder: neither XDG_CONFIG_HOME nor HOME is set");
        // The settings files of an undeterminable folder fail with the same text.
        rt::Runtime runtime(1, 1);
        host::Host h(runtime, std::move(f));
        EXPECT_EQ(h.config_files().read("hotkey.json").error, h.folders().config.error());
    }
}

std::vector<std::string>& ended() {
    static std::vector<std::string> log;
    return log;
}

struct EdgeState {
    std::mutex mutex;
    int hidden_edge = 0;
    ~EdgeState() { ended().push_back("edge"); }
};

// A state that needs the Host (as HTTP clients will, for their folders).
struct Clients {
    explicit Clients(host::Host& h) : edge(h.state<EdgeState>()) {}
    ~Clients() { ended().push_back("clients"); }
    EdgeState& edge;
};

TEST(Host, KeepsOneStatePerTypeForItsLifeAndEndsThemInReverse) {
    TempRoot root;
    rt::Runtime runtime(1, 1);
    ended().clear();
    {
        host::Host h(runtime, host::Folders::inside(root.path()));
        // Asked for from several threads at once: one object.
        std::vector<std::future<Clients*>> asks;
        for (int i = 0; i < 4; ++i)
            asks.push_back(std::async(std::launch::async, [&] { return &h.state<Clients>(); }));
        Clients* first = asks[0].get();
        for (std::size_t i = 1; i < asks.size(); ++i) EXPECT_EQ(asks[i].get(), first);
        EXPECT_EQ(&first->edge, &h.state<EdgeState>());
        h.state<EdgeState>().hidden_edge = 3;
        EXPECT_EQ(h.state<EdgeState>().hidden_edge, 3);
        EXPECT_FALSE(h.app_quitting.load());
        EXPECT_TRUE(ended().empty());
    }
    // Made edge first (inside Clients' constructor), so it ends last.
    EXPECT_EQ(ended(), (std::vector<std::string>{"clients", "edge"}));
}

host::CommandResult needs_app(const host::Call& call) {
    call.app().exit(0);
    return host::Json(nullptr);
}
host::CommandResult writes_setting(const host::Call& call) {
    auto w = call.host.config_files().write("zvn_auto_update.json", call.arg<std::string>("text"));
    if (!w.ok()) return host::CommandError{"保存配置失败: " + w.error};
    return host::Json(nullptr);
}

TEST(Host, WithoutAnApplicationOnlyCommandsThatNeedItFail) {
    TempRoot root;
    rt::Runtime runtime(1, 1);
    host::Host h(runtime, host::Folders::inside(root.path()));
    EXPECT_FALSE(h.has_app());
    EXPECT_THROW(h.app(), host::NoApp);

    const host::CommandRow table[] = {{"needs_app", needs_app}, {"writes_setting", writes_setting}};
    auto call = [&](const char* name, host::Json args) {
        std::promise<shell::ReplyOutcome> answered;
        shell::Invocation inv{name, std::move(args), "main", shell::make_reply([&](shell::ReplyOutcome o) {
                                  answered.set_value(std::move(o));
                              })};
        EXPECT_TRUE(app::dispatch(table, h, inv));
        return answered.get_future().get();
    };
    auto refused = call("needs_app", host::Json::object());
    ASSERT_EQ(refused.index(), 1u);
    EXPECT_EQ(std::get<1>(refused).message, "this command needs the application, and there is none");
    auto done = call("writes_setting", {{"text", "{\"enabled\":true}"}});
    EXPECT_EQ(done.index(), 0u);
    EXPECT_EQ(slurp(root.path() / "config/zvn_auto_update.json"), "{\"enabled\":true}");

    // With an application, the same command reaches it.
    test::FakeApp fake;
    host::Host with_app(fake, host::Folders::inside(root.path()));
    EXPECT_EQ(&with_app.app(), &fake);
    EXPECT_EQ(&with_app.runtime(), &fake.runtime());
}

}  // namespace
