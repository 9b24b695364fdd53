// The clipboard plug-in against the real X server: what we write, another client (xclip) reads.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "shell/reply.h"
#include "shell/shell.h"
#include "x_helpers.h"

namespace {

// Runs xclip against the CLIPBOARD selection. A nonzero exit is only a non-fatal failure, so
// whatever output was captured is still returned and compared.
std::string read_clipboard() {
    auto r = support::run({"xclip", "-selection", "clipboard", "-o"});
    EXPECT_EQ(r.code, 0) << "xclip failed";
    return r.out;
}

TEST(ClipboardPlugin, NamesItsOperation) {
    auto plugin = shell::make_clipboard_plugin();
    EXPECT_EQ(plugin->name(), "clipboard");
    EXPECT_EQ(plugin->operations(), std::vector<std::string>{"clipboard:write-text"});
}

TEST(ClipboardPlugin, AnotherClientReadsWhatWasWrittenAndTheLastWriteWins) {
    // Without a display the test is skipped, not failed. The plug-in comes from the shared X app,
    // so each write replaces what the previous test left.
    if (!xtest::ensure_gtk()) GTEST_SKIP() << "no X display";
    shell::ClipboardPlugin* plugin = xtest::x_app().clipboard();
    ASSERT_NE(plugin, nullptr);

    // Mixed scripts, a newline and a tab check that xclip reads the bytes back exactly, not
    // trimmed or re-encoded.
    const std::string first = "您好，Plenora ✓\n第二行\twith a tab";
    ASSERT_TRUE(plugin->write_text(first).ok());
    EXPECT_EQ(read_clipboard(), first);

    const std::string second = "second text";
    ASSERT_TRUE(plugin->write_text(second).ok());
    EXPECT_EQ(read_clipboard(), second);

    // An empty write must clear the selection rather than be ignored and leave "second text" in
    // place.
    ASSERT_TRUE(plugin->write_text("").ok());
    EXPECT_EQ(read_clipboard(), "");
}

// What the page's "clipboard:write-text" call gets back.
shell::ReplyOutcome call(shell::ClipboardPlugin& plugin, const shell::Json& args) {
    // If the reply is not invoked before handle returns, answer stays empty and a ReplyError is
    // returned, so the index checks fail too.
    std::optional<shell::ReplyOutcome> answer;
    plugin.handle(xtest::x_app(), "clipboard:write-text", args,
                  shell::make_reply([&](shell::ReplyOutcome o) { answer = std::move(o); }));
    EXPECT_TRUE(answer.has_value()) << "no answer";
    return answer.value_or(shell::ReplyError{"no answer"});
}

TEST(ClipboardPlugin, PageWriteAnswersNullAndRejectsAMissingOrNonStringText) {
    if (!xtest::ensure_gtk()) GTEST_SKIP() << "no X display";
    shell::ClipboardPlugin* plugin = xtest::x_app().clipboard();
    ASSERT_NE(plugin, nullptr);

    auto ok = call(*plugin, {{"text", "from the page"}});
    // Index 0 of the outcome is the success value (null here) and index 1 is the error with its
    // message.
    ASSERT_EQ(ok.index(), 0u);
    EXPECT_TRUE(std::get<0>(ok).is_null());
    EXPECT_EQ(read_clipboard(), "from the page");

    struct Bad {
        shell::Json args;
        std::string says;
    };
    // A missing or misspelled key must say "missing". A number or null must say "must be a
    // string".
    for (const Bad& bad : {Bad{shell::Json::object(), "missing"}, Bad{{{"text", 42}}, "must be a string"},
                           Bad{{{"text", nullptr}}, "must be a string"}, Bad{{{"txt", "x"}}, "missing"}}) {
        auto r = call(*plugin, bad.args);
        ASSERT_EQ(r.index(), 1u) << bad.args;
        EXPECT_NE(std::get<1>(r).message.find(bad.says), std::string::npos) << std::get<1>(r).message;
    }
    EXPECT_EQ(read_clipboard(), "from the page");  // refused calls left the clipboard alone
}

}  // namespace
