// The library kept as one row per template, with the real program: a use counted in a library of 10,000
// templates writes its own row (a few pages of the log, not the library) and survives the process being
// killed; an import of 600,000 templates, far larger than one page message, is stored whole and read back
// after a restart.
// gtest before Xlib (which session.h brings): Xlib defines macros (None, Bool) that gtest uses as names.
// clang-format off
#include <gtest/gtest.h>
#include "e2e/session.h"
// clang-format on
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"

namespace {

using namespace e2e;
using nlohmann::json;
using support::slurp;

// Rows of the list, and the notice of a finished import.
constexpr const char* kImportDone = "[data-testid=toast].toast--success";
constexpr const char* kConfirm = "[data-testid=dialog-overlay] .dialog-btn--confirm";

// A template as stored (the page keeps the keys in the order it read them).
json record(int id, int count) {
    return {{"id", id},
            {"title", "模板 " + std::to_string(id)},
            {"content", "第" + std::to_string(id) + "条 🙂 " + std::string(150, 'x')},
            {"category", ""},
            {"count", count},
            {"createdAt", 1700000000000},
            {"updatedAt", 1700000000000}};
}

// The program's storage settings for these tests: a copy neither hides the window nor pastes.
std::map<std::string, std::string> storage_with(const json& library) {
    return {
        {"plenoras-v1", library.dump()}, {"pn-presets-seeded", "1"},      {"pn-autohide", "0"},
        {"pn-autopaste", "0"},           {"pn-consent-accepted", "true"}, {"pn-telemetry-enabled", "false"}};
}

// The library's templates at these places (0: the first), read with the sqlite3 command.
std::map<int, json> library_rows(const std::string& profile, const std::vector<int>& places) {
    std::string in;
    for (int p : places) in += (in.empty() ? "" : ",") + std::to_string(p);
    auto out =
        run({"sqlite3", storage_file(profile),
             "SELECT n, value FROM (SELECT row_number() OVER (ORDER BY pos) - 1 AS n, value FROM records "
             "WHERE key = 'plenoras-v1') WHERE n IN (" +
                 in + ")"},
            std::chrono::minutes(2));
    std::map<int, json> rows;
    std::istringstream lines(out.out);
    for (std::string line; std::getline(lines, line);) {
        const auto bar = line.find('|');
        if (bar != std::string::npos)
            rows[std::stoi(line.substr(0, bar))] = json::parse(line.substr(bar + 1));
    }
    return rows;
}

int library_size(const std::string& profile) {
    auto out =
        run({"sqlite3", storage_file(profile), "SELECT count(*) FROM records WHERE key = 'plenoras-v1'"});
    return out.code == 0 ? std::stoi(out.out) : -1;
}

std::uint32_t big_endian(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
           static_cast<unsigned char>(b[at + 1]) << 16 | static_cast<unsigned char>(b[at + 2]) << 8 |
           static_cast<unsigned char>(b[at + 3]);
}

// The store's write-ahead log as it stands: a header of 32 bytes, then frames (a header of 24 bytes and a
// page); the frames of the log's current round carry its salts.
struct Log {
    std::string bytes;
    std::size_t frame() const { return bytes.size() < 32 ? 0 : 24 + big_endian(bytes, 8); }
    std::string salts() const { return bytes.size() < 32 ? "" : bytes.substr(16, 8); }
    // The frames of the current round: the end of the last one.
    std::size_t end() const {
        std::size_t f = 32;
        while (frame() && f + frame() <= bytes.size() && bytes.compare(f + 8, 8, salts()) == 0) f += frame();
        return f;
    }
    // Whether `text` is in a frame that a commit made part of the file (that frame or one after it closes a
    // transaction): what a killed process leaves there is in the file at the next open.
    bool committed(const std::string& text) const {
        const std::size_t at = bytes.find(text);
        if (at == std::string::npos || at < 32) return false;
        for (std::size_t f = 32 + (at - 32) / frame() * frame(); f + frame() <= end(); f += frame())
            if (big_endian(bytes, f + 4) != 0) return true;  // the size of the file after a commit
        return false;
    }
};

TEST(RealRecords, AUseCountedInTenThousandTemplatesWritesItsOwnRowAndSurvivesAKill) {
    Profile profile;
    json library = json::array();
    for (int i = 1; i <= 10'000; ++i)
        library.push_back(record(i, i == 1 ? 50 : 0));  // the first row: most used
    ASSERT_TRUE(write_storage(profile.path(), storage_with(library)));
    const std::string log = storage_file(profile.path()) + "-wal";
    {
        Session s(profile.path(), {"setsid"});  // a process group of its own, WebKit's processes in it
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        await_element(s, kFirstRow);
        const Log before{slurp(log)};
        click_element(s, kFirstRow);
        const std::string counted = record(1, 51).dump();
        Log after;
        EXPECT_TRUE(pump_until([&] { return (after = Log{slurp(log)}).committed(counted); }))
            << "the counted use never reached the disk";
        // The template's row and the copy history: pages of the log, not the library's 2 MB. (A log that
        // began a new round since holds this save's frames from its start.)
        const std::size_t written = after.end() - (after.salts() == before.salts() ? before.end() : 32);
        EXPECT_LT(written, 256u * 1024) << "a use counted wrote the library again";
        ASSERT_EQ(::kill(-s.app.pid(), SIGKILL), 0);
        EXPECT_TRUE(s.app.wait_exit().has_value());
    }
    library[0]["count"] = 51;
    auto storage = read_storage(profile.path());
    EXPECT_TRUE(json::parse(storage["plenoras-v1"]) == library) << "the library on disk is not the page's";
}

// The row of a template in the list.
std::string row_of(int id) { return std::string(kFirstRow) + "[data-id=\"" + std::to_string(id) + "\"]"; }

// Drags the row of `id` with the pointer over the rows of `over`, one after the other, and lets it go
// there: the page's drag and drop in the custom order.
void drag_row(Session& s, int id, const std::vector<int>& over) {
    const auto from = await_element(s, row_of(id));
    run({"xdotool", "mousemove", std::to_string(from.x + from.width / 2),
         std::to_string(from.y + from.height / 2)});
    pump_until([&] { return s.app.element_rect(row_of(id) + ":hover").has_value(); });
    run({"xdotool", "mousedown", "1"});
    int y = from.y + from.height / 2;
    for (int target : over) {
        const auto to = await_element(s, row_of(target));
        // In small steps: the press becomes a drag only once the pointer has moved a little.
        for (const int end = to.y + to.height / 2; y != end;
             y += (end > y ? 1 : -1) * std::min(8, std::abs(end - y))) {
            run({"xdotool", "mousemove", std::to_string(from.x + from.width / 2), std::to_string(y)});
        }
        EXPECT_TRUE(pump_until([&] { return s.app.element_rect(".template-item.dragging").has_value(); }))
            << "the row is not dragged";
    }
    run({"xdotool", "mouseup", "1"});
    EXPECT_TRUE(pump_until([&] { return !s.app.element_rect(".template-item.dragging").has_value(); }))
        << "the drag did not end";
}

TEST(RealRecords, ANewTemplateAtTheFrontAndARowDraggedAreInTheirPlacesAfterARestart) {
    constexpr int kTemplates = 2'000;
    Profile profile;
    json library = json::array();
    for (int i = 1; i <= kTemplates; ++i) {
        library.push_back(record(i, 0));
        library.back()["order"] = i - 1;
    }
    auto storage = storage_with(library);
    storage["pn-sort-mode"] = "custom";
    ASSERT_TRUE(write_storage(profile.path(), storage));
    // Each session: a new template at the front (Ctrl+N; the edit panel it opens closed again), then the
    // first row of the list dragged over the next two. The drag's end numbers the new one after the rest.
    auto session = [&](int new_id, std::vector<int> rows) {
        Session s(profile.path());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        await_element(s, row_of(rows[0]));
        run({"xdotool", "key", "ctrl+n"});
        // The panel slides in: its close button is clicked where it comes to rest.
        click_when_in_place(s, ".edit-panel__close");
        EXPECT_TRUE(pump_until([&] { return !s.app.element_rect(".edit-panel").has_value(); }))
            << "the edit panel did not close";
        drag_row(s, rows[0], {rows[1], rows[2]});
        quit_from_tray(s);
        EXPECT_EQ(read_log(s.app).find("refused"), std::string::npos) << "the page and the file disagreed";
        // What the page would have stored whole, in its order.
        json made = json::parse(read_storage(profile.path())["plenoras-v1"]);
        ASSERT_EQ(made.size(), library.size() + 1);
        const json added = made[0];
        EXPECT_EQ(added["id"], new_id);
        EXPECT_EQ(added["content"], "");
        EXPECT_EQ(added["count"], 0);
        EXPECT_EQ(added["order"], static_cast<int>(library.size()));
        library.insert(library.begin(), added);
        // The dragged row took the places of the two it passed over, which moved up by one.
        auto at = [&](int id) -> json& {
            return *std::find_if(library.begin(), library.end(),
                                 [&](const json& r) { return r["id"] == id; });
        };
        const int first = at(rows[0])["order"];
        at(rows[0])["order"] = first + 2;
        at(rows[1])["order"] = first;
        at(rows[2])["order"] = first + 1;
        EXPECT_TRUE(made == library) << "the library on disk is not the page's";
    };
    session(kTemplates + 1, {1, 2, 3});
    if (HasFatalFailure()) return;
    // After the restart the page and the file go on from the same library.
    session(kTemplates + 2, {2, 3, 1});
}

TEST(RealRecords, AnImportOfSixHundredThousandTemplatesIsAllThereAfterARestart) {
    constexpr int kImported = 600'000;
    Profile profile;
    const json library = json::array({record(1, 5), record(2, 0)});
    ASSERT_TRUE(write_storage(profile.path(), storage_with(library)));
    // 17 MB: far over one page message, under the import's limit of 50 MiB.
    const std::string file = profile.path() + "/import.json";
    {
        std::ofstream out(file, std::ios::binary);
        out << '[';
        for (int i = 0; i < kImported; ++i)
            out << (i ? "," : "") << R"({"title":"t)" << i << R"(","content":"c)" << i << R"("})";
        out << ']';
    }
    const auto long_wait = std::chrono::minutes(4);
    {
        Session s(profile.path());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        click_element(s, "[data-action=settings]");
        click_element(s, "[data-tab=data]");
        click_element(s, "[data-action=import]");
        auto chooser = other_window(s);
        ASSERT_TRUE(chooser) << "the file chooser did not open";
        choose_file(s, *chooser, file);
        ASSERT_TRUE(gone(s, *chooser)) << "the file chooser did not take the file";
        click_element(s, kConfirm);  // merge, keeping the two templates there
        EXPECT_TRUE(pump_until([&] { return s.app.element_rect(kImportDone).has_value(); }, long_wait))
            << "the import did not finish";
        pick_tray_item(s, 3);
        EXPECT_TRUE(s.app.wait_exit(long_wait).has_value()) << "quit did not end the process";
    }
    {
        // Read back whole: a use counted on the first row is stored on top of all of it.
        Session s(profile.path());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        await_element(s, kFirstRow);
        click_element(s, kFirstRow);
        pick_tray_item(s, 3);
        EXPECT_TRUE(s.app.wait_exit(long_wait).has_value()) << "quit did not end the process";
    }
    // Too large to read whole in the tests' time: the rows that tell, by their places.
    auto saved = library_rows(profile.path(), {0, 1, 2, 3, 300'001, kImported + 1});
    EXPECT_EQ(library_size(profile.path()), 2 + kImported);
    EXPECT_EQ(saved[0]["count"], 6);
    EXPECT_EQ(saved[1], library[1]);
    for (int i : {0, 1, 299'999, kImported - 1}) {
        EXPECT_EQ(saved[2 + i]["title"], "t" + std::to_string(i));
        EXPECT_EQ(saved[2 + i]["content"], "c" + std::to_string(i));
        EXPECT_EQ(saved[2 + i]["id"], 3 + i);
    }
}

}  // namespace
