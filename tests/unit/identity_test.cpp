// The telemetry identity and consent: the id files (read trimmed, made once, also when many tasks ask at
// the same time), the consent file's exact semantics, and the identity reset.
#include "api_client/identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>

#include "api_client/service.h"
#include "app/dispatcher.h"
#include "shell/reply.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Fixture giving each test a fresh temporary root and a host whose folders all live inside it, so
// identity files end up under root_/identity, where file() looks for them.
class IdentityTest : public ::testing::Test {
protected:
    IdentityTest() {
        // mkdtemp rewrites the trailing X's in place, so the template must be a writable array
        // rather than a string literal.
        char tmpl[] = "/tmp/plenora-identity-test.XXXXXX";
        root_ = ::mkdtemp(tmpl);
        host_ = std::make_unique<host::Host>(runtime_, host::Folders::inside(root_));
        service().config = {};  // no service: nothing here may reach the network
    }
    ~IdentityTest() override {
        // The host goes first, so nothing it owns can still write into the tree that remove_all
        // deletes next.
        host_.reset();
        fs::remove_all(root_);
    }

    api_client::Service& service() { return api_client::service_of(*host_); }
    fs::path file(const char* name) const { return root_ / "identity" / name; }
    // Writes the text byte for byte and sets the identity folder to 0700 and the file to 0600, so
    // the later mode checks start from private files.
    void put(const char* name, const std::string& text) {
        fs::create_directories(root_ / "identity");
        ::chmod((root_ / "identity").c_str(), 0700);
        std::ofstream(file(name), std::ios::binary) << text;
        ::chmod(file(name).c_str(), 0600);
    }
    // A missing file yields an empty string, because an unopened stream gives no characters.
    std::string slurp(const char* name) const {
        std::ifstream in(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A synchronous command of the program's table, as the page calls it.
    shell::ReplyOutcome call(const char* command, host::Json args = host::Json::object()) {
        // The reply callback fulfils the promise, so get() below blocks until the handler answers;
        // a handler that never replies would hang the test.
        std::promise<shell::ReplyOutcome> answered;
        shell::Invocation inv{command, std::move(args), "main", shell::make_reply([&](shell::ReplyOutcome o) {
                                  answered.set_value(std::move(o));
                              })};
        EXPECT_TRUE(app::invoke_handler(*host_, inv));
        return answered.get_future().get();
    }

    fs::path root_;
    // Declared before host_, so it is built before the host that uses it and destroyed after it.
    rt::Runtime runtime_{4, 1};
    std::unique_ptr<host::Host> host_;
};

// Returns the permission bits, including set-id and sticky bits, or 0 when stat fails, so a
// missing file never matches 0600.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(IdentityTest, StoredIdsAreReadTrimmedAndNewOnesAreMadeOnceAndKeptPrivate) {
    // Leading spaces and the trailing " \r\n" are dropped when reading, while the file keeps its
    // exact bytes.
    put("user_id", "  u_0123456789abcdef0123456789abcdef \r\n");
    EXPECT_EQ(service().identity.user_id(), "u_0123456789abcdef0123456789abcdef");
    EXPECT_EQ(slurp("user_id"), "  u_0123456789abcdef0123456789abcdef \r\n");  // not rewritten
    // A stored id is not validated: any non-blank text is the id.
    put("device_id", "anything");
    EXPECT_EQ(service().identity.device_id(), "anything");

    // Blank, or not UTF-8: a new id replaces it.
    for (const std::string& unusable : {std::string(" \n\t "), std::string("\xFF\xFE")}) {
        put("user_id", unusable);
        // A new Identity on the same files has an empty cache, so each round reads the file that
        // put() has just written.
        api_client::Identity fresh(host_->identity_files());
        const auto id = fresh.user_id();
        // A generated id is "u_" followed by 32 lowercase hex digits.
        EXPECT_TRUE(std::regex_match(id, std::regex("u_[0-9a-f]{32}"))) << id;
        EXPECT_EQ(slurp("user_id"), id);  // exactly the id, no line end
        EXPECT_EQ(fresh.user_id(), id);   // from the cache from now on
    }
    // Checked after the loop, on the file written for the last generated id.
    EXPECT_EQ(mode_of(file("user_id")), 0600u);
    EXPECT_EQ(mode_of(root_ / "identity"), 0700u);
}

TEST_F(IdentityTest, ManyTasksAskingAtOnceMakeOneId) {
    // Sixteen coroutine tasks on runtime workers and sixteen plain threads all block on one shared
    // future, so the first device_id calls from both kinds of caller overlap as much as possible.
    constexpr int kTasks = 16;
    std::vector<std::promise<std::string>> got(kTasks);
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    // start is taken by value into the coroutine frame, and out refers to a promise in got, which
    // outlives the task because the test waits on every future before it returns.
    auto ask = [](api_client::Identity& identity, std::shared_future<void> start,
                  std::promise<std::string>& out) -> rt::Task<void> {
        start.wait();
        out.set_value(identity.device_id());
        co_return;
    };
    for (auto& p : got) runtime_.spawn(ask(service().identity, start, p));
    std::vector<std::thread> threads;
    std::vector<std::string> from_threads(kTasks);
    for (int i = 0; i < kTasks; ++i) {
        threads.emplace_back([&, i] {
            start.wait();
            from_threads[i] = service().identity.device_id();
        });
    }
    go.set_value();
    for (auto& t : threads) t.join();
    // The set merges equal answers, so a size of 1 means every caller got the same id.
    std::set<std::string> ids(from_threads.begin(), from_threads.end());
    // get() blocks until each task has answered, so all of them are counted before the size check.
    for (auto& p : got) ids.insert(p.get_future().get());
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(slurp("device_id"), *ids.begin());
    // A process started later reads the same id.
    EXPECT_EQ(api_client::Identity(host_->identity_files()).device_id(), *ids.begin());
}

TEST_F(IdentityTest, ConsentFileHoldsExactlyTrueOrFalse) {
    struct Case {
        const char* text;
        bool consent;
    };
    // Only the exact word "true" gives consent once surrounding whitespace is trimmed; other
    // spellings, "1", "yes" and empty text all mean no consent.
    const Case cases[] = {
        {"true", true}, {" true\r\n", true}, {"True", false}, {"TRUE", false},
        {"1", false},   {"yes", false},      {"", false},     {"false", false},
    };
    for (const auto& c : cases) {
        put("telemetry_consent", c.text);
        api_client::Identity identity(host_->identity_files());
        // The flag starts at the opposite value, so a load_consent that left it untouched would
        // fail every case.
        identity.set_consent_flag(!c.consent);
        identity.load_consent();
        EXPECT_EQ(identity.consent(), c.consent) << '"' << c.text << '"';
    }
    // No file, or one that cannot be read: the flag keeps its value.
    fs::remove(file("telemetry_consent"));
    api_client::Identity identity(host_->identity_files());
    identity.load_consent();
    EXPECT_FALSE(identity.consent());
    identity.set_consent_flag(true);
    identity.load_consent();
    EXPECT_TRUE(identity.consent());
    put("telemetry_consent", "\xFF");
    identity.load_consent();
    EXPECT_TRUE(identity.consent());

    // The commands write the exact words and set the flag.
    EXPECT_EQ(std::get<0>(call("set_telemetry_consent", {{"enabled", true}})), host::Json(nullptr));
    EXPECT_EQ(slurp("telemetry_consent"), "true");
    EXPECT_EQ(std::get<0>(call("get_telemetry_consent")), host::Json(true));
    EXPECT_EQ(std::get<0>(call("set_telemetry_consent", {{"enabled", false}})), host::Json(nullptr));
    EXPECT_EQ(slurp("telemetry_consent"), "false");
    EXPECT_EQ(std::get<0>(call("get_telemetry_consent")), host::Json(false));
    // A string where a boolean is expected is refused as alternative 1, and its message names both
    // the argument and the command.
    auto refused = call("set_telemetry_consent", {{"enabled", "yes"}});
    ASSERT_EQ(refused.index(), 1u);
    EXPECT_EQ(std::get<1>(refused).message,
              "invalid args `enabled` for command `set_telemetry_consent`: invalid type: string \"yes\", "
              "expected a "
              "boolean");
}

TEST_F(IdentityTest, ConsentHoldsForTheRunWhenItsFileCannotBeWritten) {
    fs::remove_all(root_ / "identity");
    // A regular file where the identity folder should be means no identity file can be created.
    std::ofstream(root_ / "identity") << "a file where the folder should be";
    EXPECT_EQ(std::get<0>(call("set_telemetry_consent", {{"enabled", true}})), host::Json(nullptr));
    EXPECT_TRUE(service().identity.consent());
    // The ids likewise hold for this run.
    const auto id = service().identity.user_id();
    EXPECT_EQ(service().identity.user_id(), id);
}

TEST_F(IdentityTest, ResetForgetsTheIdsAndTheQueueButNotTheConsent) {
    // With nothing to forget it succeeds all the same.
    EXPECT_EQ(std::get<0>(call("api_reset_identity")), host::Json(nullptr));

    EXPECT_EQ(std::get<0>(call("set_telemetry_consent", {{"enabled", true}})), host::Json(nullptr));
    const auto user = service().identity.user_id();
    (void)service().identity.device_id();
    // One queued item, so that emptying the queue on reset can be seen.
    service().queue.push({"/v1/usage", {{"duration", 60}}});
    ASSERT_TRUE(fs::exists(file("user_id")) && fs::exists(file("device_id")));

    EXPECT_EQ(std::get<0>(call("api_reset_identity")), host::Json(nullptr));
    EXPECT_FALSE(fs::exists(file("user_id")));
    EXPECT_FALSE(fs::exists(file("device_id")));
    EXPECT_EQ(service().queue.size(), 0u);
    // The cache is cleared too, so the next user_id call cannot return the old id.
    EXPECT_EQ(service().identity.cached_user_id(), "");
    EXPECT_TRUE(service().identity.consent());
    EXPECT_EQ(slurp("telemetry_consent"), "true");

    // A new id is generated and written, and it differs from the id that was forgotten.
    const auto next = service().identity.user_id();
    EXPECT_NE(next, user);
    EXPECT_EQ(slurp("user_id"), next);
}

TEST_F(IdentityTest, WithoutAConfigurationFolderTheFilesLiveInTheWorkingFolder) {
    support::ScopedEnv config("XDG_CONFIG_HOME", nullptr), home("HOME", nullptr);
    const fs::path before = fs::current_path();
    fs::current_path(root_);
    // With no configuration folder found, the host falls back to the working folder, which is
    // root_ at this moment.
    host::Host homeless(runtime_, host::Folders::standard("com.zorvane.template"));
    // The folder was taken at start: a later change of the working folder does not move the files.
    fs::current_path(before);
    api_client::Identity identity(homeless.identity_files());
    const std::string id = identity.user_id();
    identity.set_consent(true);

    const fs::path folder = root_ / "zorvane-template";
    // The file is read directly rather than through Identity, so that its location is what gets
    // checked.
    std::ifstream in(folder / "user_id", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), id);
    EXPECT_TRUE(fs::exists(folder / "telemetry_consent"));
    EXPECT_EQ(api_client::Identity(homeless.identity_files()).user_id(), id);  // and read back from there
}

}  // namespace
