// The library kept as one row per template: which texts are split and which stay whole, positions that
// leave the other rows alone, the rows a change writes, the upgrade of an earlier file, writes in pieces,
// halves of characters kept exactly, and no plain text left behind by an encrypting save.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "file_size_limit.h"
#include "host/host.h"
#include "shell/reply.h"
#include "storage/commands.h"
#include "storage/database.h"
#include "storage/load_answer.h"
#include "storage/page_write.h"
#include "storage/positions.h"
#include "storage/records.h"
#include "storage/store.h"
#include "support/files.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;
using host::Json;
using storage::Change;
using storage::RecordsWrite;
using storage::Write;
using test::TempRoot;

// A record as the page writes it (JSON.stringify of its object).
std::string record(long long id, const std::string& title, int count = 0) {
    // Builds one record in the key order and blank-free form JSON.stringify gives, so
    // split_records accepts it. The content holds a CJK character and an emoji, which puts
    // multi-byte UTF-8 and a surrogate pair into every record. For example, record(5, "t4", 1)
    // differs from library's fifth record only in its count.
    return R"({"id":)" + std::to_string(id) + R"(,"title":")" + title + R"(","content":"第)" +
           std::to_string(id) + R"(条 🙂","category":"","count":)" + std::to_string(count) +
           R"(,"createdAt":1700000000000,"updatedAt":1700000000000})";
}

// Records get ids first_id, first_id+1, … but titles t0, t1, … by their index, so library(3) holds
// ids 1, 2, 3 titled t0, t1, t2, and record(id, "t" + (id - 1)) rebuilds an element of library(n)
// exactly.
std::string library(int n, long long first_id = 1) {
    std::vector<std::string> parts;
    for (int i = 0; i < n; ++i) parts.push_back(record(first_id + i, "t" + std::to_string(i)));
    // The views point into parts, which lives until the return, so the joined text is built while
    // the strings they view still exist.
    std::vector<std::string_view> views(parts.begin(), parts.end());
    return storage::join_records(views);
}

// A text that splits must come back from join_records byte for byte, and each element's id must
// match what record_id reads from its value alone. Both must hold for rows stored per id to
// rebuild the page's text.
TEST(RecordText, SplitsWhatThePageWritesAndJoinsItBackByteForByte) {
    const std::string texts[] = {
        library(3),
        R"([{"id":"a-1","x":1},{"id":"a-2"}])",
        R"([{"id":1.5,"n":-0.25},{"id":-3,"z":0}])",
        R"([{"id":9007199254740991},{"id":123456789012345}])",
        // Escapes JSON.stringify writes: short forms, other control characters, halves of characters.
        R"([{"id":1,"t":"a\"b\\c\n\t\b\f\r\u0001\u001f\ud800x\udfff"}])",
        // Anything else is written as itself, nested values included.
        "[{\"id\":1,\"t\":\"/ \x7f \xe2\x80\xa8 "
        "\xf0\x9f\x99\x82\",\"v\":[[],{},[1,{\"a\":null}]],\"b\":true}]",
        // A key that is not an index, and one only made of digits inside a text.
        R"([{"id":1,"a1":"0","-1":2}])",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto elements = storage::split_records(text);
        ASSERT_TRUE(elements);
        std::vector<std::string_view> values;
        // record_id runs on the element's value alone and must give the id split_records found
        // while walking the array, so a row handed in later can be matched to its id without the
        // rest of the text.
        for (const auto& e : *elements) {
            values.push_back(e.value);
            EXPECT_EQ(storage::record_id(e.value), e.id);
        }
        EXPECT_EQ(storage::join_records(values), text);
    }
    // The id need not be the first key, and a text id keeps its quotes: the number 7 gives 7 and
    // the text "7" gives "7" with its quotes, so the two never meet as row ids.
    auto elements = storage::split_records(R"([{"title":"x","id":7},{"id":"7"}])");
    ASSERT_TRUE(elements);
    EXPECT_EQ((*elements)[0].id, "7");
    EXPECT_EQ((*elements)[1].id, R"("7")");  // a text and a number are two ids
}

// Each text is one the page might hold but that rows could not rebuild byte for byte, so
// split_records must give no value; each pair names what stands in the way.
TEST(RecordText, KeepsWholeWhatJSONStringifyWouldNotGiveBack) {
    const std::pair<const char*, std::string> whole[] = {
        {"not an array", R"({"id":1})"},
        {"the empty library", "[]"},
        {"a blank between elements", R"([{"id":1}, {"id":2}])"},
        {"a blank inside one", R"([{"id":1, "a":2}])"},
        {"a line break after", "[{\"id\":1}]\n"},
        {"an element that is no object", R"([{"id":1},2])"},
        {"no id", R"([{"title":"x"}])"},
        {"an id that is no number or text", R"([{"id":null}])"},
        {"an id that is an object", R"([{"id":{"a":1}}])"},
        {"an id twice", R"([{"id":1},{"id":2},{"id":1}])"},
        {"a key twice", R"([{"id":1,"a":1,"a":2}])"},
        {"an index as key (JSON.parse moves it first)", R"([{"id":1,"0":2}])"},
        {"an escape of a plain character", R"([{"id":1,"t":"\u0041"}])"},
        {"an escape in capitals", R"([{"id":1,"t":"\uD800"}])"},
        {"a whole character escaped", R"([{"id":1,"t":"\ud83d\ude42"}])"},
        {"an escaped slash", R"([{"id":1,"t":"a\/b"}])"},
        {"a line break as a control escape", R"([{"id":1,"t":"\u000a"}])"},
        {"a raw control character", "[{\"id\":1,\"t\":\"a\x01\"}]"},
        {"a number with a trailing zero", R"([{"id":1.50}])"},
        {"a number with an exponent", R"([{"id":1e5}])"},
        {"minus zero", R"([{"id":1,"n":-0}])"},
        {"a leading zero", R"([{"id":01}])"},
        {"a number JSON.stringify writes in other digits", R"([{"id":12345678901234567890}])"},
        {"a number it writes with an exponent", R"([{"id":1,"n":0.0000001}])"},
        {"a byte that is not UTF-8", "[{\"id\":1,\"t\":\"\xff\"}]"},
        {"something after the array", R"([{"id":1}]x)"},
        {"cut short", R"([{"id":1},{"id":2)"},
    };
    // An empty optional is the whole answer here; what the store does with such a text is checked
    // under RecordRows.
    for (const auto& [why, text] : whole) EXPECT_FALSE(storage::split_records(text)) << why;
}

// Positions strictly increasing; how many rows had to change.
std::size_t moved(const std::vector<std::optional<std::int64_t>>& old, const std::vector<std::int64_t>& now) {
    // Compares index by index, so now is taken to be as long as old. A row counts as changed when
    // it had no position (a new one) or its position differs. Each neighbouring pair must also
    // rise strictly, which keeps ORDER BY pos equal to the page's order.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (i) {
            EXPECT_LT(now[i - 1], now[i]) << "at " << i;
        }
        if (!old[i] || *old[i] != now[i]) ++changed;
    }
    return changed;
}

// Positions kPositionGap, 2·kPositionGap, …, n·kPositionGap: the layout two rows with no old
// positions get, as the last check of the next test shows.
std::vector<std::optional<std::int64_t>> spaced(std::size_t n) {
    std::vector<std::optional<std::int64_t>> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(static_cast<std::int64_t>(i + 1) * storage::kPositionGap);
    return out;
}

// Each case edits the old positions as the page edits its order, nullopt standing for a new
// template. The expected count is the fewest rows that must move: one for a new or moved row, and
// none for a removal, since the rest stay increasing.
TEST(RecordPositions, OnlyTheRowsThatMovedOrAreNewGetNewPositions) {
    const std::size_t n = 10'000;
    struct Case {
        const char* name;
        std::function<void(std::vector<std::optional<std::int64_t>>&)> change;
        std::size_t changed;
    };
    // Rotating [10, 900) with middle 11 takes the row at index 10 to index 899 while the others
    // slide up one. For the reversed list the count is n - 1: strictly falling old positions let
    // only one of them stay.
    const Case cases[] = {
        {"a new one at the front", [](auto& v) { v.insert(v.begin(), std::nullopt); }, 1},
        {"a new one at the end", [](auto& v) { v.push_back(std::nullopt); }, 1},
        {"three new ones in the middle", [](auto& v) { v.insert(v.begin() + 500, 3, std::nullopt); }, 3},
        {"the last one moved to the front", [](auto& v) { std::rotate(v.begin(), v.end() - 1, v.end()); }, 1},
        {"one moved down the list",
         [](auto& v) { std::rotate(v.begin() + 10, v.begin() + 11, v.begin() + 900); }, 1},
        {"one removed", [](auto& v) { v.erase(v.begin() + 7); }, 0},
        {"all in the other order", [](auto& v) { std::reverse(v.begin(), v.end()); }, n - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto old = spaced(n);
        c.change(old);
        // Every case starts from fresh spaced positions, so no case depends on the one before.
        EXPECT_EQ(moved(old, storage::assign_positions(old)), c.changed);
    }
    // With no old positions at all, rows are numbered from kPositionGap in steps of kPositionGap.
    EXPECT_EQ(storage::assign_positions({std::nullopt, std::nullopt}),
              (std::vector<std::int64_t>{storage::kPositionGap, 2 * storage::kPositionGap}));
}

// Each of 200 rounds puts a new row at index 1 and feeds the result back as the next old list, so
// the room after row 0 keeps shrinking. The bound of 20 rows per insertion on average fails if
// running out of room renumbers the whole 5,000.
TEST(RecordPositions, ACrowdedPlaceIsSpreadOverFewNeighbours) {
    // New templates put again and again right after the first one: the gap there runs out.
    auto old = spaced(5'000);
    std::size_t total = 0;
    for (int round = 0; round < 200; ++round) {
        old.insert(old.begin() + 1, std::nullopt);
        auto now = storage::assign_positions(old);
        total += moved(old, now);
        old.assign(now.begin(), now.end());
    }
    EXPECT_LT(total, 200u * 20) << "each insertion rewrote " << total / 200.0 << " rows on average";
    // At the very front, without end: positions run below zero.
    auto front = spaced(3);
    for (int round = 0; round < 50; ++round) {
        front.insert(front.begin(), std::nullopt);
        auto now = storage::assign_positions(front);
        EXPECT_EQ(moved(front, now), 1u);
        front.assign(now.begin(), now.end());
    }
}

// ---------------------------------------------------------------------------------------------------
// The file: a record key's rows as the store writes them.

struct Row {
    // One row of the records table as these tests read it: its position and its record text. The
    // defaulted == compares both, so a moved row and an edited row each count as changed.
    std::int64_t pos;
    std::string value;
    bool operator==(const Row&) const = default;
};
using RowMap = std::map<std::string, Row>;

// Reads every row of one key, keyed by id. The map orders them by id, not by position, which is
// enough to compare before and after.
RowMap rows_in(storage::Connection& db, const std::string& key = "plenoras-v1") {
    RowMap out;
    storage::Statement rows(db.raw(), "SELECT id, pos, value FROM records WHERE key = ?1");
    rows.bind(1, key);
    while (rows.step()) out[rows.text(0)] = {rows.integer(1), rows.text(2)};
    return out;
}

// The whole text a key has in the items table, or nullopt when it has no row there; used to check
// that a library held as rows is not also held whole.
std::optional<std::string> item_in(storage::Connection& db, const std::string& key) {
    storage::Statement item(db.raw(), "SELECT value FROM items WHERE key = ?1");
    item.bind(1, key);
    if (item.step()) return item.text(0);
    return std::nullopt;
}

// How many rows a change wrote: new, changed or gone.
std::size_t rows_written(const RowMap& before, const RowMap& after) {
    // Rows that are new in after, or differ from before, count once each; then ids of before that
    // are missing from after count once each. For example, before {1, 2} and after {1 edited, 3}
    // give 1 changed, 3 new and 2 gone, so 3.
    std::size_t n = 0;
    for (const auto& [id, row] : after) {
        auto it = before.find(id);
        if (it == before.end() || !(it->second == row)) ++n;
    }
    for (const auto& [id, row] : before) n += after.count(id) == 0;
    return n;
}

// A plain connection on a new file with the store's tables made, so tests can call apply and
// apply_changes directly without a Store around them.
storage::Connection fresh_file(const fs::path& file) {
    storage::Connection db(file.string(), storage::Access::Plain);
    db.create_schema();
    return db;
}

// A records change of the library. put holds id-and-text pairs, remove the ids to drop, order the
// whole new id order when given, and replace says the put rows are the whole library. The places,
// the last field, are left empty.
RecordsWrite diff(std::vector<std::pair<std::string, std::string>> put, std::vector<std::string> remove = {},
                  std::optional<std::vector<std::string>> order = std::nullopt, bool replace = false) {
    return RecordsWrite{"plenoras-v1", replace, std::move(put), std::move(remove), std::move(order), {}};
}

// Each step is made both on model, the page's rows in memory, and on the file. The rows written
// must be the fewest the step needs, and the file's text must stay equal to model's.
TEST(RecordRows, EachChangeWritesOnlyTheRowsItTouchesAndTheTextStaysExact) {
    TempRoot root;
    auto db = fresh_file(root.path() / "s.sqlite3");
    const std::string start = library(1'000);
    // The library of 1,000 splits, so a whole write stores it as 1,000 rows and no items row.
    db.apply({Write{"plenoras-v1", start}}, true);
    ASSERT_EQ(rows_in(db).size(), 1'000u);
    EXPECT_FALSE(item_in(db, "plenoras-v1")) << "a text is in one table, never both";

    // ids mirrors the library's order, so each step that moves or adds a template can hand in the
    // full new order.
    std::vector<std::string> ids;
    for (int i = 1; i <= 1'000; ++i) ids.push_back(std::to_string(i));
    // with edits a copy and returns it. Assigning the result back to ids carries the order into
    // later steps, while the last step keeps its edited copy to itself.
    auto with = [&](std::vector<std::string> v, auto&& edit) {
        edit(v);
        return v;
    };
    struct Step {
        const char* name;
        Change change;
        std::size_t written;
    };
    std::vector<Step> steps;
    // record(5, "t4", 1) is library's fifth record with its count raised from 0 to 1, so only row
    // 5's text changes.
    steps.push_back({"a use counted", diff({{"5", record(5, "t4", 1)}}), 1});
    ids = with(ids, [](auto& v) { v.insert(v.begin(), "5000"); });
    steps.push_back({"a new one at the front", diff({{"5000", record(5000, "new")}}, {}, ids), 1});
    // Rotating [3, 700) with middle 4 takes the id at index 3 to index 699. The rest slide up one
    // and keep their positions, so one row is written.
    ids = with(ids, [](auto& v) { std::rotate(v.begin() + 3, v.begin() + 4, v.begin() + 700); });
    steps.push_back({"one dragged down", diff({}, {}, ids), 1});
    // A removal hands in both the id and the order without it; the gone row is the one row
    // counted.
    ids = with(ids, [](auto& v) { v.erase(std::find(v.begin(), v.end(), "9")); });
    steps.push_back({"one removed", diff({}, {"9"}, ids), 1});
    // The step's text is filled in the loop from model's current text, which is known only once
    // the earlier steps are made. Writing the library whole with the text it already has writes no
    // row.
    steps.push_back({"the same text whole again", Write{"plenoras-v1", std::nullopt}, 0});  // replaced below
    // Row 20 gets a new text and the first two ids swap, so two rows are written: 20 and one of
    // the pair.
    steps.push_back(
        {"edited and moved at once",
         diff({{"20", record(20, "edited")}}, {}, with(ids, [](auto& v) { std::swap(v[0], v[1]); })), 2});

    storage::Rows model = storage::rows_of(start);
    for (auto& step : steps) {
        SCOPED_TRACE(step.name);
        // A Write is not made on model. A RecordsWrite must be accepted by apply_records first, or
        // the comparison below would be against a model the file cannot match.
        if (auto* w = std::get_if<Write>(&step.change)) w->value = storage::text_of(model);
        if (auto* r = std::get_if<RecordsWrite>(&step.change)) {
            ASSERT_TRUE(storage::apply_records(model, *r));
        }
        RowMap before = rows_in(db);
        // The before and after snapshots bracket the change, so the count covers only what this
        // step wrote.
        db.apply_changes({step.change}, true);
        EXPECT_EQ(rows_written(before, rows_in(db)), step.written);
        EXPECT_EQ(db.read_text("plenoras-v1"), storage::text_of(model)) << "the store and the page disagree";
    }
}

// Each step leaves the library in exactly one form: rows when its text splits, a whole item when
// it does not, and nothing when it is removed. read_contents().as_records must name the key just
// when it is held as rows.
TEST(RecordRows, ATextMovesBetweenWholeAndRowsAndNothingOfTheOtherFormStays) {
    TempRoot root;
    auto db = fresh_file(root.path() / "s.sqlite3");
    // The blank after the comma makes a text split_records refuses, so it is stored whole in
    // items.
    const std::string odd = R"([{"id":1}, {"id":2}])";
    const std::string split = library(3);
    struct Step {
        Change change;
        std::optional<std::string> text;
        bool as_rows;
    };
    // "[]" is kept whole, since split_records refuses it. A change of rows over it, the fifth
    // step, turns it into one row, and removing that row gives "[]" back as a whole text. The
    // replace step hands in all its rows with the order 8, 7.
    const Step steps[] = {
        {Write{"plenoras-v1", split}, split, true},
        {Write{"plenoras-v1", odd}, odd, false},
        // A change of rows over a whole text that splits: made on its elements.
        {Write{"plenoras-v1", library(2)}, library(2), true},
        {Write{"plenoras-v1", "[]"}, "[]", false},
        {diff({{"1", record(1, "t0")}}, {}, std::vector<std::string>{"1"}), "[" + record(1, "t0") + "]",
         true},
        {diff({}, {"1"}), "[]", false},
        {diff({{"7", record(7, "a")}, {"8", record(8, "b")}}, {}, std::vector<std::string>{"8", "7"}, true),
         "[" + record(8, "b") + "," + record(7, "a") + "]", true},
        {Write{"plenoras-v1", std::nullopt}, std::nullopt, false},
        // Keys that are not the library are never split.
        {Write{"pn-clipboard-history", split}, std::nullopt, false},
    };
    for (const auto& step : steps) {
        // key_of tells which key a Write or a RecordsWrite concerns, so one loop checks both
        // kinds.
        const std::string& key = storage::key_of(step.change);
        db.apply_changes({step.change}, true);
        // The clipboard key takes the split text whole into items and has no rows, though the same
        // text splits for the library key.
        if (key != "plenoras-v1") {
            EXPECT_EQ(item_in(db, key), split);
            EXPECT_TRUE(rows_in(db, key).empty());
            continue;
        }
        EXPECT_EQ(db.read_text(key), step.text);
        // Together with the next check, this holds that a text is never both whole and in rows: an
        // item is there only when there is a text that is not held as rows.
        EXPECT_EQ(!rows_in(db).empty(), step.as_rows) << db.read_text(key).value_or("none");
        EXPECT_EQ(item_in(db, key).has_value(), step.text && !step.as_rows);
        // as_records lists each key held as rows, so the library must appear once when it is rows
        // and not at all otherwise.
        auto contents = db.read_contents();
        EXPECT_EQ(std::count(contents.as_records.begin(), contents.as_records.end(), key),
                  step.as_rows ? 1 : 0);
    }
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A change that puts records and places rows: [id, the id it follows or "" for the front].
RecordsWrite placing(Pairs put, Pairs place, std::vector<std::string> remove = {}) {
    // Places are given instead of an order, never with one, since read_page_write refuses a text
    // with both. Each place is an id and the id it follows, "" for the front.
    RecordsWrite w = diff(std::move(put), std::move(remove));
    w.place = std::move(place);
    return w;
}

// The rows' positions in their order: strictly increasing.
void expect_increasing(storage::Connection& db) {
    // ORDER BY pos gives the page's order only if no two rows share a position, so each must be
    // strictly above the one before.
    storage::Statement rows(db.raw(), "SELECT pos FROM records WHERE key = 'plenoras-v1' ORDER BY pos");
    std::optional<std::int64_t> last;
    while (rows.step()) {
        if (last) {
            EXPECT_LT(*last, rows.integer(0));
        }
        last = rows.integer(0);
    }
}

// Writes a position straight into the file, past the store, to set up neighbours with no room
// between them.
void set_position(storage::Connection& db, const std::string& id, std::int64_t pos) {
    storage::Statement set(db.raw(), "UPDATE records SET pos = ?2 WHERE key = 'plenoras-v1' AND id = ?1");
    set.bind(1, id);
    set.bind(2, pos);
    set.step();
}

// Each placed row gets a position between those of its new neighbours, so one place writes one
// row. A change with new rows, places and a removal writes each of them once.
TEST(RecordRows, APlacedRowTakesAPositionBetweenItsNeighboursAndOnlyItIsWritten) {
    TempRoot root;
    auto db = fresh_file(root.path() / "s.sqlite3");
    const std::string start = library(1'000);
    db.apply({Write{"plenoras-v1", start}}, true);
    storage::Rows model = storage::rows_of(start);
    struct Step {
        const char* name;
        RecordsWrite change;
        std::size_t written;
    };
    // In the last step 40 goes first and 6002 after it in the same change, so the places are made
    // in order and 6002 takes a position after 40's new one. In the step before, 6001 follows
    // 6000, which the same change brings in.
    const Step steps[] = {
        {"a new one at the front", placing({{"5000", record(5000, "a")}}, {{"5000", ""}}), 1},
        {"a new one at the end", placing({{"5001", record(5001, "b")}}, {{"5001", "1000"}}), 1},
        {"a new one between two", placing({{"5002", record(5002, "c")}}, {{"5002", "10"}}), 1},
        {"one moved down", placing({}, {{"3", "700"}}), 1},
        {"the last moved to the front and counted", placing({{"5001", record(5001, "b", 1)}}, {{"5001", ""}}),
         1},
        {"two new ones, the second after the first, while one goes",
         placing({{"6000", record(6000, "d")}, {"6001", record(6001, "e")}},
                 {{"6000", "20"}, {"6001", "6000"}}, {"21"}),
         3},
        {"a new one after one that moves in the same change",
         placing({{"6002", record(6002, "f")}}, {{"40", ""}, {"6002", "40"}}), 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // model takes the change first, so its text is what the file must give back.
        ASSERT_TRUE(storage::apply_records(model, step.change));
        RowMap before = rows_in(db);
        auto applied = db.apply_changes({step.change}, true);
        // None of these places names an id the file lacks, so nothing is refused.
        EXPECT_TRUE(applied.refused.empty());
        EXPECT_EQ(rows_written(before, rows_in(db)), step.written);
        EXPECT_EQ(db.read_text("plenoras-v1"), storage::text_of(model)) << "the store and the page disagree";
        expect_increasing(db);
    }
}

// Each case crowds positions so that no whole number is left beside the place the new row goes. It
// then checks that only a few rows around that place are renumbered, at most the given count, and
// not the library of 100.
TEST(RecordRows, WithNoRoomLeftBesideANeighbourOnlyTheRowsAroundItAreRenumbered) {
    constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::int64_t>> crowd;  // positions given before
        std::string after;                                        // where the new row goes
        std::size_t most_written;
    };
    // 10·gap and 10·gap+1 leave no integer between rows 10 and 11. The highest and lowest int64
    // leave no room after the last row or before the first.
    const Case cases[] = {
        {"two neighbours one apart",
         {{"10", 10 * storage::kPositionGap}, {"11", 10 * storage::kPositionGap + 1}},
         "10",
         8},
        {"the last row at the highest position", {{"100", kHighest}}, "100", 4},
        {"the first row at the lowest position", {{"1", kLowest}}, "", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        auto db = fresh_file(root.path() / "s.sqlite3");
        db.apply({Write{"plenoras-v1", library(100)}}, true);
        // The crowd is set past the store, then model is read back from the file, so the page's
        // view starts from the same order.
        for (const auto& [id, pos] : c.crowd) set_position(db, id, pos);
        storage::Rows model = storage::rows_of(db.read_text("plenoras-v1"));
        // The new row 500 is placed after c.after, where "" means the front.
        const RecordsWrite change = placing({{"500", record(500, "new")}}, {{"500", c.after}});
        ASSERT_TRUE(storage::apply_records(model, change));
        RowMap before = rows_in(db);
        db.apply_changes({change}, true);
        // At most, not exactly: how many rows around the place are renumbered is left to the
        // store, as long as the order holds.
        EXPECT_LE(rows_written(before, rows_in(db)), c.most_written);
        EXPECT_EQ(db.read_text("plenoras-v1"), storage::text_of(model));
        expect_increasing(db);
    }
    // New templates put again and again right after the first: the room there runs out every ~20, and
    // each time a few rows around it are spread out, not the library.
    TempRoot root;
    // Id 5000+i goes after row 1 each round, so each new row lands right after the first, ahead of
    // the one put in the round before.
    auto db = fresh_file(root.path() / "s.sqlite3");
    db.apply({Write{"plenoras-v1", library(1'000)}}, true);
    storage::Rows model = storage::rows_of(db.read_text("plenoras-v1"));
    std::size_t written = 0;
    for (int i = 0; i < 200; ++i) {
        const std::string id = std::to_string(5000 + i);
        const RecordsWrite change = placing({{id, record(5000 + i, "n")}}, {{id, "1"}});
        ASSERT_TRUE(storage::apply_records(model, change));
        RowMap before = rows_in(db);
        db.apply_changes({change}, true);
        written += rows_written(before, rows_in(db));
    }
    EXPECT_EQ(db.read_text("plenoras-v1"), storage::text_of(model));
    // The same bound as in the positions test: under 20 rows rewritten per insertion, on average
    // over 200 insertions into 1,000 rows.
    EXPECT_LT(written, 200u * 20) << "each insertion rewrote " << written / 200.0 << " rows on average";
}

// Counts the rows the connection's statements give back while it lives.
class RowsRead {
public:
    // Registers a trace callback for SQLITE_TRACE_ROW on the raw connection, with this as its
    // context. SQLite calls it once for each row any statement on that connection returns.
    explicit RowsRead(storage::Connection& db) : db_(db.raw()) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_ROW, &RowsRead::count, this);
    }
    // Mask 0 removes the callback, so SQLite never calls it with a pointer to a RowsRead that is
    // gone. Copies are deleted because each would carry the same registration.
    ~RowsRead() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    RowsRead(const RowsRead&) = delete;
    RowsRead& operator=(const RowsRead&) = delete;
    std::size_t rows() const { return rows_; }

private:
    // Casts the context back to the RowsRead that registered it and counts one row; the statement
    // argument is not needed.
    static int count(unsigned, void* self, void*, void*) {
        ++static_cast<RowsRead*>(self)->rows_;
        return 0;
    }
    // The handle belongs to the Connection, which must outlive this counter.
    sqlite3* db_;
    std::size_t rows_ = 0;
};

// Places that each need the positions around them must not read the key's rows anew for each
// place. read counts every row returned while the change is made.
TEST(RecordRows, AWritesPlacesReadTheKeysRowsAtMostOnce) {
    struct Case {
        const char* name;
        int rows;    // the library's templates before
        int placed;  // placed one after the other right after the first template
        bool added;  // new templates, or templates the library has
    };
    const Case cases[] = {
        {"2,000 new templates after the one of a library", 1, 2'000, true},
        {"200 templates of 5,000 moved after the first", 5'000, 200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        auto db = fresh_file(root.path() / "s.sqlite3");
        db.apply({Write{"plenoras-v1", library(c.rows)}}, true);
        Pairs put, place;
        for (int i = 0; i < c.placed; ++i) {
            // With added, ids from 100000 are new and put. Without it, the ids counted down from
            // c.rows (5000, 4999, …, 4801) are templates the library has, only placed. Each goes
            // after "1", so the last one placed ends up next to it.
            const long long id = c.added ? 100'000 + i : c.rows - i;
            if (c.added) put.emplace_back(std::to_string(id), record(id, "n"));
            place.emplace_back(std::to_string(id), "1");
        }
        const RecordsWrite change = placing(put, place);
        storage::Rows model = storage::rows_of(db.read_text("plenoras-v1"));
        ASSERT_TRUE(storage::apply_records(model, change));
        std::size_t read = 0;
        {
            RowsRead counter(db);
            EXPECT_TRUE(db.apply_changes({change}, true).refused.empty());
            read = counter.rows();
        }
        // Each place looks at the few rows around it; one pass of every row may spread them out.
        const std::size_t rows_after = model.size();
        // The bound is every row once, four per place and four more. For 2,000 new rows after a
        // library of one: 2,001 + 8,000 + 4 = 10,005. For 200 moved in 5,000: 5,000 + 800 + 4 =
        // 5,804.
        EXPECT_LE(read, rows_after + 4 * place.size() + 4) << "the rows were read over and over";
        EXPECT_EQ(db.read_text("plenoras-v1"), storage::text_of(model));
        expect_increasing(db);
    }
}

// One batch is made change by change. A place after a row the file lacks is refused as Placed, and
// from then on every later change of that key is refused as Behind until a whole text of it comes;
// other keys are still made.
TEST(RecordRows, APlaceBesideATemplateTheFileDoesNotHoldIsRefusedAloneUntilTheTextComesWhole) {
    TempRoot root;
    auto db = fresh_file(root.path() / "s.sqlite3");
    const std::string start = library(5);
    db.apply({Write{"plenoras-v1", start}}, true);
    const std::vector<Change> changes = {
        diff({{"1", record(1, "t0", 7)}}),                      // made
        placing({{"9", record(9, "new")}}, {{"9", "424242"}}),  // after an unknown row
        diff({{"2", record(2, "t1", 7)}}),                      // builds on it: refused
        Write{"pn-other", "1"},                                 // another key: made
        placing({}, {{"77", ""}}),                              // an unknown row placed
    };
    auto applied = db.apply_changes(changes, true);
    using storage::Refusal;
    // The indexes are positions in changes. Change 4 also names an unknown row, but it comes after
    // the key fell behind, so it is Behind and not Placed.
    EXPECT_EQ(applied.refused, (std::vector<storage::Refused>{
                                   {1, Refusal::Placed}, {2, Refusal::Behind}, {4, Refusal::Behind}}));
    EXPECT_EQ(applied.behind, std::vector<std::string>{"plenoras-v1"});
    // Only change 0 is made on the expected text, which shows the refused change 1 left no row 9
    // behind.
    storage::Rows model = storage::rows_of(start);
    ASSERT_TRUE(storage::apply_records(model, std::get<RecordsWrite>(changes[0])));
    EXPECT_EQ(db.read_text("plenoras-v1"), storage::text_of(model)) << "a refused change left something";
    EXPECT_EQ(item_in(db, "pn-other"), "1");
    // Made on the rows in memory, the same change does not fit either.
    EXPECT_FALSE(storage::apply_records(model, std::get<RecordsWrite>(changes[1])));
    // The text whole again: later changes are made.
    applied =
        db.apply_changes({placing({}, {{"9", ""}}), Write{"plenoras-v1", start}, diff({}, {"5"})}, true);
    EXPECT_EQ(applied.refused, (std::vector<storage::Refused>{{0, Refusal::Placed}}));
    EXPECT_TRUE(applied.behind.empty());
    EXPECT_EQ(db.read_text("plenoras-v1"), library(4));
}

// Library texts the store keeps whole, each a text its rows could not stand for.
struct WholeLibrary {
    // The text as stored, and each lone half as a UTF-16 offset into the text with the unit the
    // page had there.
    std::string text;
    storage::LoneUnits lone;
};

// 2,000 templates with a blank after the first comma: not the page's own form.
WholeLibrary spaced_library() {
    // find("},{") + 2 is the '{' of the second record, so the blank lands between the comma and
    // it: "},{" becomes "}, {".
    std::string text = library(2'000);
    text.insert(text.find("},{") + 2, " ");
    return {text, {}};
}

WholeLibrary library_with_an_id_twice() {
    std::vector<std::string> parts;
    // Id 2 twice makes a text split_records refuses, though each record is in the page's form.
    for (long long id : {1, 2, 2, 4, 5}) parts.push_back(record(id, "t" + std::to_string(id)));
    return {storage::join_records({parts.begin(), parts.end()}), {}};
}

// Records whose text splits once the half of a character alone is U+FFFD.
WholeLibrary library_with_a_lone_half() {
    // The title is the record's first text and everything before it is ASCII, so the byte offset
    // find gives is also the UTF-16 offset LoneUnits needs.
    const std::string text = "[" + record(1, "a\xEF\xBF\xBD") + "," + record(2, "b") + "]";
    return {text, {{text.find("\xEF\xBF\xBD"), u'\xD800'}}};
}

// A library stored whole can take a change of rows only if it can first be turned into rows that
// give back its exact text. Otherwise the change is refused as Whole and nothing of it is made.
TEST(RecordRows, AChangeOfRowsOverAWholeTextIsMadeOnlyWhenItsRowsStandForAllOfIt) {
    struct Case {
        const char* name;
        WholeLibrary stored;
        bool in_items;                    // put straight into items, as a file of the earlier layout holds it
        std::optional<std::string> made;  // the text after the change; none: the change is refused
    };
    // The empty library and a text that splits can be turned into rows. The spaced text, the
    // repeated id and the text whose U+FFFD stands for a lone half cannot.
    const Case cases[] = {
        {"2,000 templates not in the page's form", spaced_library(), false, std::nullopt},
        {"an id twice", library_with_an_id_twice(), false, std::nullopt},
        {"a half of a character alone", library_with_a_lone_half(), false, std::nullopt},
        {"the empty library", {"[]", {}}, false, "[" + record(9, "new") + "]"},
        {"a text that splits",
         {library(3), {}},
         true,
         library(3).insert(library(3).size() - 1, "," + record(9, "new"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        auto db = fresh_file(root.path() / "s.sqlite3");
        // in_items writes the text with plain SQL. The others go through apply_changes, which
        // keeps the unsplittable text and its lone halves whole.
        if (c.in_items) {
            storage::Statement put(db.raw(), "INSERT INTO items (key, value) VALUES ('plenoras-v1', ?1)");
            put.bind(1, c.stored.text);
            put.step();
        } else {
            db.apply_changes({Write{"plenoras-v1", c.stored.text, c.stored.lone}}, true);
        }
        ASSERT_TRUE(rows_in(db).empty());
        // Made with places or without, and as the first change of the key in its transaction or later.
        const std::vector<Change> changes = {diff({{"9", record(9, "new")}}),
                                             placing({{"9", record(9, "new")}}, {{"9", ""}})};
        // A change that is made turns the library into rows, so only one change is run. A refused
        // change leaves the file as it was, so both forms run against the same start.
        for (const auto& change : c.made ? std::vector<Change>{changes[0]} : changes) {
            // The library change is at index 1 in each call, after a write of another key that
            // must still be made.
            auto applied = db.apply_changes({Write{"pn-other", "1"}, change}, true);
            const auto contents = db.read_contents();
            if (c.made) {
                EXPECT_TRUE(applied.refused.empty());
                // read_contents gives every key's text in items, with rows joined back, and
                // as_records names the keys held as rows.
                EXPECT_EQ(contents.items.at("plenoras-v1"), *c.made);
                EXPECT_EQ(contents.as_records, std::vector<std::string>{"plenoras-v1"});
                continue;
            }
            // The key is also left behind, as after a refused place, until a whole text comes.
            EXPECT_EQ(applied.refused, (std::vector<storage::Refused>{{1, storage::Refusal::Whole}}));
            EXPECT_EQ(applied.behind, std::vector<std::string>{"plenoras-v1"});
            EXPECT_TRUE(contents.items.at("plenoras-v1") == c.stored.text)
                << "the library was not kept whole";
            // The lone halves stored with the text must be kept too, or loading would give U+FFFD
            // where the page had a half.
            EXPECT_EQ(
                contents.lone.count("plenoras-v1") ? contents.lone.at("plenoras-v1") : storage::LoneUnits{},
                c.stored.lone);
            EXPECT_TRUE(contents.as_records.empty());
            EXPECT_EQ(contents.items.at("pn-other"), "1") << "the rest of the transaction is made";
        }
    }
}

TEST(RecordRows, AnEarlierFileIsUpgradedOnceItsLibrarySplitAndEveryTextAsItWas) {
    TempRoot root;
    const fs::path file = root.path() / "s.sqlite3";
    const std::string lib = library(500);
    {
        // Builds a file of layout 1 by hand: only the items table, with the application id and
        // user_version 1 that let the Store connection below take the file as its own.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw,
                               "CREATE TABLE items (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);"
                               "PRAGMA application_id = 1347178067; PRAGMA user_version = 1;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
        // The Plain connection only inserts rows the way layout 1 wrote them; no schema is made
        // here.
        storage::Connection earlier(file.string(), storage::Access::Plain);
        // Written as layout 1 did: straight into items.
        storage::Statement put(earlier.raw(), "INSERT INTO items (key, value) VALUES (?1, ?2)");
        for (auto [k, v] : {std::pair<std::string, std::string>{"plenoras-v1", lib}, {"pn-dark", "1"}}) {
            put.bind(1, k);
            put.bind(2, v);
            put.step();
            // reset lets the same prepared statement insert the next pair.
            put.reset();
        }
    }
    const storage::Items before = {{"plenoras-v1", lib}, {"pn-dark", "1"}};
    {
        storage::Connection db(file.string(), storage::Access::Store);
        ASSERT_TRUE(db.is_ours());
        // The upgrade moves a library that splits into records rows, drops its items row and sets
        // user_version to 2; the other key stays in items.
        storage::upgrade_layout_or_later(db);
        EXPECT_EQ(rows_in(db).size(), 500u);
        EXPECT_FALSE(item_in(db, "plenoras-v1"));
        // read_items still gives the library's exact text, rebuilt from its 500 rows.
        EXPECT_EQ(db.read_items(), before);
        storage::Statement version(db.raw(), "PRAGMA user_version");
        ASSERT_TRUE(version.step());
        EXPECT_EQ(version.integer(0), 2);
        RowMap rows = rows_in(db);
        // A second upgrade must not rewrite rows: all 500 rows, positions included, equal those
        // before it.
        db.upgrade_layout();  // a second time: nothing to do
        EXPECT_EQ(rows_in(db), rows);
    }
    {
        // A new connection reads the upgraded file the same way.
        storage::Connection db(file.string(), storage::Access::Store);
        EXPECT_EQ(db.read_items(), before);
    }
}

// ---------------------------------------------------------------------------------------------------
// The store: what the page hands in, and what it gets back.

// The answer of storage_load read back: texts in UTF-16, cut by their lengths, halves of characters put
// back where the header says.
struct Loaded {
    // items holds keys and texts as UTF-16, like page strings; as_records holds the keys the
    // answer marks as held as rows.
    std::map<std::u16string, std::u16string> items;
    std::vector<std::u16string> as_records;
};

// Decodes UTF-8 by its lead byte with no checks, so it expects valid input. The lead keeps its low
// bits through 0x7F >> n, and each continuation byte adds six bits. For U+1F600: 0xF600 after
// subtracting 0x10000, giving the units D83D and DE00.
std::u16string utf16(std::string_view s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        char32_t cp;
        std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (s[i + k] & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// The header's lengths come in pairs, key then value, counted in UTF-16 units. The body is turned
// into UTF-16 first so they cut it directly, and the whole body must be used.
Loaded read_loaded(const std::string& answer) {
    const std::size_t newline = answer.find('\n');
    Json header = Json::parse(answer.substr(0, newline));
    std::u16string body = utf16(std::string_view(answer).substr(newline + 1));
    std::vector<std::pair<std::u16string, std::u16string>> entries;
    std::size_t at = 0;
    for (std::size_t i = 0; i < header["lengths"].size(); i += 2) {
        std::size_t k = header["lengths"][i], v = header["lengths"][i + 1];
        entries.emplace_back(body.substr(at, k), body.substr(at + k, v));
        at += k + v;
    }
    EXPECT_EQ(at, body.size());
    // Each lone entry is [entry index, offset, unit]. The place must hold U+FFFD, which is swapped
    // for the half the page had.
    for (const auto& lone : header.value("lone", Json::array())) {
        auto& text = entries.at(lone[0]).second;
        EXPECT_EQ(text.at(lone[1]), u'\uFFFD');
        text[lone[1].get<std::size_t>()] = static_cast<char16_t>(lone[2].get<unsigned>());
    }
    Loaded out;
    // records lists entry indexes, so entries stays in answer order until the keys are collected;
    // items is filled last.
    for (const auto& i : header.value("records", Json::array()))
        out.as_records.push_back(entries.at(i).first);
    for (auto& [k, v] : entries) out.items[k] = v;
    return out;
}

// A store over a folder, called as the commands call it.
class Harness {
public:
    // The store keeps its file in root/data; the legacy path names a file the tests never make.
    explicit Harness(const fs::path& root, storage::WriteLimits limits = {}) : store_(paths(root), limits) {}

    // Blocks until the store answers, and returns "" when the change is stored or its error text
    // otherwise.
    std::string write(Change change) {
        auto [answer, done] = answered();
        store_.write(std::move(change), answer);
        return error_of(done.get());
    }
    // Hands in the pieces without waiting; the futures hold their answers.
    std::vector<std::future<host::CommandResult>> pieces(const std::string& text, std::size_t piece_size,
                                                         std::size_t parts_sent = SIZE_MAX) {
        std::vector<std::string> parts;
        for (std::size_t at = 0; at < text.size(); at += piece_size)
            parts.push_back(text.substr(at, piece_size));
        std::vector<std::future<host::CommandResult>> out;
        ++writes_;
        for (std::size_t i = 0; i < parts.size() && i < parts_sent; ++i) {
            auto [answer, done] = answered();
            // Every piece announces the full count, so the store knows the write is not done when
            // fewer pieces come.
            store_.write_piece(parts[i], {writes_, i, parts.size()}, answer);
            out.push_back(std::move(done));
        }
        return out;
    }
    // Sends one piece with any write number, part and count, so a test can send pieces out of
    // turn. The tests send {} for a write in one piece.
    std::future<host::CommandResult> piece(const std::string& text, storage::Piece piece) {
        auto [answer, done] = answered();
        store_.write_piece(text, piece, answer);
        return std::move(done);
    }
    Loaded load() {
        auto [answer, done] = answered();
        store_.load(answer);
        // A failed load fails the test and gives an empty Loaded; a good one is decoded by
        // read_loaded.
        auto result = done.get();
        EXPECT_TRUE(result.ok()) << result.error();
        return result.ok() ? read_loaded(result.value().get<std::string>()) : Loaded{};
    }
    // The key's loaded text, or empty when it has none, since map's [] adds an empty one.
    std::u16string text(const std::string& key) { return load().items[utf16(key)]; }
    void close() { store_.close(); }

    static std::string error_of(const host::CommandResult& r) { return r.ok() ? "" : r.error(); }

private:
    static storage::StoragePaths paths(const fs::path& root) {
        storage::StoragePaths p;
        p.folder = root / "data";
        p.legacy = root / "none.localstorage";
        return p;
    }
    // The promise is shared, so the answer callback the store keeps holds it alive until it is
    // called.
    static std::pair<storage::Store::Answer, std::future<host::CommandResult>> answered() {
        auto promise = std::make_shared<std::promise<host::CommandResult>>();
        auto future = promise->get_future();
        return {[promise](host::CommandResult r) { promise->set_value(std::move(r)); }, std::move(future)};
    }
    storage::Store store_;
    // Starts above the small numbers the tests give piece() by hand, so the two never meet.
    std::int64_t writes_ = 1000;  // the numbers of the writes in pieces made by `pieces`
};

// The page's write texts (page_write.h).
std::string set_text(const std::string& key, const std::string& value, const Json& lone = nullptr) {
    // A header line, a newline, then the value untouched. Only the first newline ends the header,
    // so a value may hold newlines of its own.
    Json header{{"op", "set"}, {"key", key}};
    if (!lone.is_null()) header["lone"] = lone;
    return header.dump() + "\n" + value;
}

// The counts go in the header: order -1 means no order is given, and place appears only when there
// are places. The body has one line per id, with a put's value after its id and a place's id
// before the one it follows; "" gives an empty line.
std::string records_text(const RecordsWrite& w) {
    Json header{
        {"op", "records"},           {"key", w.key},
        {"replace", w.replace},      {"put", w.put.size()},
        {"remove", w.remove.size()}, {"order", w.order ? static_cast<long long>(w.order->size()) : -1}};
    if (!w.place.empty()) header["place"] = w.place.size();
    std::string out = header.dump() + "\n";
    for (const auto& [id, v] : w.put) out += id + "\n" + v + "\n";
    for (const auto& id : w.remove) out += id + "\n";
    if (w.order)
        for (const auto& id : *w.order) out += id + "\n";
    for (const auto& [id, after] : w.place) out += id + "\n" + after + "\n";
    return out;
}

// A records write's header with its counts as given (JSON number texts), and no body.
std::string counted(const std::string& put, const std::string& remove, const std::string& order) {
    return R"({"op":"records","key":"plenoras-v1","replace":false,"put":)" + put + R"(,"remove":)" + remove +
           R"(,"order":)" + order + "}\n";
}

TEST(PageWrites, AreReadAsTheyAreSpelledAndRefusedWhenTheyDoNotFit) {
    // A records text read back must give the same puts, removes and order as the change it was
    // written from.
    auto records = std::get<RecordsWrite>(storage::read_page_write(
        records_text(diff({{"2", record(2, "b")}}, {"3"}, std::vector<std::string>{"2", "1"}))));
    EXPECT_EQ(records.put, (std::vector<std::pair<std::string, std::string>>{{"2", record(2, "b")}}));
    EXPECT_EQ(records.remove, std::vector<std::string>{"3"});
    EXPECT_EQ(records.order, (std::vector<std::string>{"2", "1"}));
    auto placed = std::get<RecordsWrite>(storage::read_page_write(
        records_text(placing({{"2", record(2, "b")}}, {{"2", ""}, {"1", "2"}}, {"3"}))));
    EXPECT_EQ(placed.put, (Pairs{{"2", record(2, "b")}}));
    EXPECT_EQ(placed.remove, std::vector<std::string>{"3"});
    EXPECT_FALSE(placed.order);
    EXPECT_EQ(placed.place, (Pairs{{"2", ""}, {"1", "2"}}));
    // The value keeps its newlines, and the lone entry [1, 0xD800] becomes one LoneUnits item at
    // offset 1.
    auto set = std::get<Write>(
        storage::read_page_write(set_text("k", "a\xEF\xBF\xBD\nb\n", Json::array({{1, 0xD800}}))));
    EXPECT_EQ(set.value, "a\xEF\xBF\xBD\nb\n");
    EXPECT_EQ(set.lone, (storage::LoneUnits{{1, u'\xD800'}}));
    // A remove op reads as a Write with no value.
    EXPECT_FALSE(std::get<Write>(storage::read_page_write(R"({"op":"remove","key":"k"})"
                                                          "\n"))
                     .value);

    // Each text must make read_page_write throw BadWrite rather than give a change the store would
    // then make.
    const std::pair<const char*, std::string> bad[] = {
        {"no header line", R"({"op":"set","key":"k"})"},
        {"no op", "{\"key\":\"k\"}\n"},
        {"rows of a key that is not kept as rows",
         records_text(RecordsWrite{"pn-x", false, {{"1", record(1, "a")}}, {}, std::nullopt, {}})},
        {"a record under another id", records_text(diff({{"2", record(1, "a")}}))},
        {"a record in a form that is not kept as a row", records_text(diff({{"1", R"({"id":1, "a":2})"}}))},
        {"fewer lines than announced", records_text(diff({{"1", record(1, "a")}})).substr(0, 30)},
        {"an id twice in the order", records_text(diff({}, {}, std::vector<std::string>{"1", "1"}))},
        {"an order and places", [] {
             RecordsWrite w = diff({}, {}, std::vector<std::string>{"1"});
             w.place = {{"1", ""}};
             return records_text(w);
         }()},
        {"a row placed after itself", records_text(placing({}, {{"1", "1"}}))},
        {"a row placed twice", records_text(placing({}, {{"1", ""}, {"1", "2"}}))},
        {"fewer places than announced", [] {
             // The body ends in "2\n1\n" for the second place, so cutting four characters leaves
             // one place of the two announced.
             std::string text = records_text(placing({}, {{"1", ""}, {"2", "1"}}));
             return text.substr(0, text.size() - 4);
         }()},
        {"a half of a character given as something else", set_text("k", "a", Json::array({{0, 65}}))},
        // Counts and offsets beyond what the text holds: refused before anything is set aside for them.
        {"every record there could be", counted("18446744073709551615", "0", "-1")},
        {"a million million records", counted("1000000000000", "0", "-1")},
        {"an order of 10^18", counted("0", "0", "1000000000000000000")},
        {"an order count below -1", counted("0", "0", "-2")},
        {"places beyond the text", [] {
             // size() - 2 is the closing brace before the final newline, so the place count joins
             // the header.
             std::string text = counted("0", "0", "-1");
             return text.insert(text.size() - 2, R"(,"place":1000000000000)");
         }()},
        {"a half of a character beyond the text", set_text("k", "\xEF\xBF\xBD", Json::array({{1, 0xD800}}))},
        {"a half of a character where the text has none", set_text("k", "ab", Json::array({{0, 0xD800}}))},
        {"one place named twice", set_text("k", "\xEF\xBF\xBD", Json::array({{0, 0xD800}, {0, 0xDC00}}))},
    };
    for (const auto& [why, text] : bad)
        EXPECT_THROW(storage::read_page_write(text), storage::BadWrite) << why;
}

TEST(PageWrites, AWriteInPiecesIsMadeWholeAndAnUnfinishedOneLeavesNothing) {
    TempRoot root;
    // Cut into 16 KiB pieces, the 2,000 templates give more than ten pieces, as checked below.
    std::string big = library(2'000);  // ~200 KB, in pieces of 16 KB
    {
        Harness store(root.path());
        auto answers = store.pieces(set_text("plenoras-v1", big), 16 * 1024);
        ASSERT_GT(answers.size(), 10u);
        for (auto& a : answers) EXPECT_EQ(Harness::error_of(a.get()), "");
        // The pieces are joined into one write, and the loaded text equals it.
        EXPECT_EQ(store.text("plenoras-v1"), utf16(big));

        // The page went away after half of the pieces of the next write: the first stays as it was.
        std::string changed = library(2'000, 10);
        // Only as many pieces as half of the first write's count are sent, so the announced count
        // is never reached.
        auto half = store.pieces(set_text("plenoras-v1", changed), 16 * 1024, answers.size() / 2);
        EXPECT_EQ(store.text("plenoras-v1"), utf16(big));
        // Pieces of an unfinished write are answered as taken; only its last piece would make it.
        for (auto& a : half) EXPECT_EQ(Harness::error_of(a.get()), "");
        // Pieces that do not follow the one before are refused, and their write is not made.
        const std::string x = set_text("pn-x", "x");
        // Write 1 of three parts: part 1 sent first is refused, part 0 is taken, part 2 skips part
        // 1 and is refused, and part 1 after that is refused too. A refusal drops the write, so
        // pn-x is never stored.
        EXPECT_NE(Harness::error_of(store.piece(x, {1, 1, 3}).get()), "");
        EXPECT_EQ(Harness::error_of(store.piece(x, {1, 0, 3}).get()), "");
        EXPECT_NE(Harness::error_of(store.piece(x, {1, 2, 3}).get()), "");
        EXPECT_NE(Harness::error_of(store.piece(x, {1, 1, 3}).get()), "");
        // A whole write after them is made, and the store is closed before a new one opens the
        // same folder.
        EXPECT_EQ(store.write(Write{"pn-after", "1"}), "");
        store.close();
    }
    Harness again(root.path());
    Loaded loaded = again.load();
    EXPECT_EQ(loaded.items[u"plenoras-v1"], utf16(big));
    EXPECT_EQ(loaded.items.count(u"pn-x"), 0u);
    EXPECT_EQ(loaded.items[u"pn-after"], u"1");
    // The library written whole in pieces is held as rows, like any whole write that splits.
    EXPECT_EQ(loaded.as_records, std::vector<std::u16string>{u"plenoras-v1"});
}

TEST(PageWrites, APieceContinuesOnlyItsOwnWriteAndOneBeyondTheLimitIsRefusedAtOnce) {
    // The real limits in small: 64 KiB, pieces of 16 Ki units, so at most 5 pieces.
    const storage::WriteLimits limits{64 * 1024, 16 * 1024};
    // The cases below rely on this count. In the grown case the header with 20,000 x's plus two
    // more 20,000s comes to about 60,000 bytes, under 65,536; the fourth piece takes it to about
    // 80,000, so it and the rest are refused.
    ASSERT_EQ(limits.most_parts(), 5u);
    const std::string a = set_text("pn-a", std::string(100, 'a'));
    const std::string b = set_text("pn-b", std::string(100, 'b'));
    const std::string big(20'000, 'x');
    struct Step {
        storage::Piece piece;
        std::string text;
        std::string answer;  // "": stored or taken; else a part of the error
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::map<std::u16string, std::u16string> stored;  // of pn-a and pn-b
    };
    // A new number beginning while another write is unfinished cuts the earlier write off. A piece
    // whose write never began is refused, and so is a number reused before its last announced
    // piece. A number used again after its write is made starts a new write.
    const Case cases[] = {
        {"two writes interleaved: the one cut off is refused whole, the other is made",
         {{{1, 0, 2}, a.substr(0, 60), ""},
          {{2, 0, 2}, b.substr(0, 60), ""},
          {{1, 1, 2}, a.substr(60), "another write began"},
          {{2, 1, 2}, b.substr(60), ""}},
         {{u"pn-b", std::u16string(100, u'b')}}},
        {"a piece out of turn",
         {{{3, 0, 3}, a.substr(0, 40), ""},
          {{3, 2, 3}, a.substr(80), "out of turn"},
          {{3, 1, 3}, a.substr(40, 40), "out of turn"}},
         {}},
        {"a piece of no write amid the pieces of one",
         {{{4, 0, 2}, a.substr(0, 60), ""},
          {{5, 1, 2}, b.substr(60), "not being put together"},
          {{4, 1, 2}, a.substr(60), ""}},
         {{u"pn-a", std::u16string(100, u'a')}}},
        {"announced beyond the limit",
         {{{6, 0, 1'000'000'000}, set_text("pn-b", "x"), "[too-large]"},
          {{6, 1, 1'000'000'000}, "x", "[too-large]"}},
         {}},
        {"grown beyond the limit",
         {{{7, 0, 5}, set_text("pn-b", big), ""},
          {{7, 1, 5}, big, ""},
          {{7, 2, 5}, big, ""},
          {{7, 3, 5}, big, "[too-large]"},
          {{7, 4, 5}, big, "[too-large]"}},
         {}},
        // A number names one write until its last piece: a later piece of it could be either write's.
        {"a number given to a second write while the first is unfinished: neither is made",
         {{{8, 0, 2}, a.substr(0, 60), ""},
          {{8, 0, 2}, b.substr(0, 60), "same number"},
          {{8, 1, 2}, a.substr(60), "same number"},
          {{8, 1, 2}, b.substr(60), "same number"}},
         {}},
        {"a number given to a second write while pieces of the first, refused, are still to come",
         {{{9, 0, 2}, a.substr(0, 60), ""},
          {{0, 0, 1}, set_text("pn-after", "c"), ""},
          {{9, 0, 3}, b.substr(0, 60), "same number"},
          {{9, 1, 2}, a.substr(60), "same number"},
          {{9, 1, 3}, b.substr(60, 20), "same number"},
          {{9, 2, 3}, b.substr(80), "same number"}},
         {}},
        {"a number used again once its write was made",
         {{{10, 0, 2}, a.substr(0, 60), ""},
          {{10, 1, 2}, a.substr(60), ""},
          {{10, 0, 2}, b.substr(0, 60), ""},
          {{10, 1, 2}, b.substr(60), ""}},
         {{u"pn-a", std::u16string(100, u'a')}, {u"pn-b", std::u16string(100, u'b')}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        Harness store(root.path(), limits);
        std::vector<std::future<host::CommandResult>> answers;
        for (const auto& step : c.steps) {
            // Each piece gets its own future, and the pieces go in one after the other from this
            // thread.
            answers.push_back(store.piece(step.text, step.piece));
            // A refusal is answered at once, nothing of the write held for later.
            if (!step.answer.empty())
                EXPECT_EQ(answers.back().wait_for(std::chrono::seconds(0)), std::future_status::ready);
        }
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const std::string error = Harness::error_of(answers[i].get());
            if (c.steps[i].answer.empty()) {
                EXPECT_EQ(error, "") << i;
            } else {
                // Every refusal carries the store's common error text as well as its own cause.
                EXPECT_NE(error.find("写入本地存储失败"), std::string::npos) << i << ": " << error;
                EXPECT_NE(error.find(c.steps[i].answer), std::string::npos) << i << ": " << error;
            }
        }
        // The store goes on: a write after them is made.
        EXPECT_EQ(Harness::error_of(store.piece(set_text("pn-after", "1"), {}).get()), "");
        Loaded loaded = store.load();
        // pn-after is dropped before comparing, which leaves only what the case made of pn-a and
        // pn-b.
        loaded.items.erase(u"pn-after");
        EXPECT_EQ(loaded.items, c.stored);
    }
}

TEST(PageWrites, HalvesOfCharactersComeBackExactlyWhereTheyWere) {
    TempRoot root;
    // "a<D800>b<DC00>😀<DBFF>": each half alone stored as U+FFFD, the character beyond the BMP as itself.
    const std::u16string exact =
        u"a\xD800"
        u"b\xDC00"
        u"\U0001F600\xDBFF";
    // Each lone half is EF BF BD, which is U+FFFD in UTF-8; the emoji is its own four bytes.
    const std::string stored =
        "a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD";
    const Json lone = Json::array({{1, 0xD800}, {3, 0xDC00}, {6, 0xDBFF}});
    {
        Harness store(root.path());
        EXPECT_EQ(store.write(storage::read_page_write(set_text("pn-var-history", stored, lone))), "");
        // The same bytes without lone entries keep their U+FFFD when loaded.
        EXPECT_EQ(store.write(storage::read_page_write(set_text("pn-plain", stored))), "");
        // Read through the store that wrote it, the text already has its halves back.
        EXPECT_EQ(store.text("pn-var-history"), exact);
        store.close();
    }
    Harness again(root.path());
    Loaded loaded = again.load();
    EXPECT_EQ(loaded.items[u"pn-var-history"], exact);
    EXPECT_EQ(loaded.items[u"pn-plain"], utf16(stored)) << "a text without halves keeps its U+FFFD";
    // Written again without them: none come back.
    EXPECT_EQ(again.write(Write{"pn-var-history", "plain"}), "");
    EXPECT_EQ(again.text("pn-var-history"), u"plain");
}

using test::FileSizeLimit;

// Changes that fail to be written are still what the page sees on load. They are made with the
// next write that succeeds, and they survive reopening.
TEST(PageWrites, ChangesOfRowsThatFailAreKeptAndMadeWithTheNextWrite) {
    TempRoot root;
    const std::string start = library(50);
    storage::Rows model = storage::rows_of(start);
    std::vector<std::string> ids;
    // Rows iterates in the library's order, which gives the ids the new order is built from.
    for (const auto& [id, v] : model) ids.push_back(id);
    {
        Harness store(root.path());
        ASSERT_EQ(store.write(Write{"plenoras-v1", start}), "");
        // The file and its log as they are after the first write; the limit below leaves 4,096
        // bytes beyond the larger of the two.
        const auto file_size = fs::file_size(root.path() / "data/storage.sqlite3");
        const auto log_size = fs::file_size(root.path() / "data/storage.sqlite3-wal");
        // The first change grows record 3 by 30,000 characters, more than that room. The second
        // brings 900 in at the front and drops 4.
        std::vector<RecordsWrite> changes = {
            diff({{"3", record(3, std::string(30'000, 'x'))}}),
            diff({{"900", record(900, "new")}}, {"4"},
                 [&] {
                     ids.erase(std::find(ids.begin(), ids.end(), "4"));
                     ids.insert(ids.begin(), "900");
                     return ids;
                 }()),
        };
        {
            FileSizeLimit full(std::max(file_size, log_size) + 4096);
            for (const auto& c : changes) {
                // Both writes are answered with an error, yet model takes them too, because the
                // page keeps them.
                EXPECT_NE(store.write(c), "");
                EXPECT_TRUE(storage::apply_records(model, c));
            }
            // The page that loads now sees what it handed in.
            EXPECT_EQ(store.text("plenoras-v1"), utf16(storage::text_of(model)));
        }
        // With the limit gone, a write of another key succeeds, and the reopened store shows the
        // kept changes made.
        EXPECT_EQ(store.write(Write{"pn-dark", "1"}), "");
        store.close();
    }
    Harness again(root.path());
    EXPECT_EQ(again.text("plenoras-v1"), utf16(storage::text_of(model)));
}

// A place after 424242 is refused with its cause named. The library then refuses later changes
// until the page sends it whole.
TEST(PageWrites, APlaceTheFileCannotMakeIsRefusedWithItsCauseAndTheLibraryWaitsForItsWholeText) {
    TempRoot root;
    Harness store(root.path());
    ASSERT_EQ(store.write(Write{"plenoras-v1", library(3)}), "");
    EXPECT_NE(store.write(placing({{"9", record(9, "new")}}, {{"9", "424242"}})).find("does not hold"),
              std::string::npos);
    EXPECT_NE(store.write(diff({{"1", record(1, "t0", 4)}})), "") << "a change after it claimed to be stored";
    // Its answer is not checked; the load below checks pn-dark.
    store.write(Write{"pn-dark", "1"});  // kept, and written with the library
    // Neither the refused place nor the change after it shows.
    EXPECT_EQ(store.text("plenoras-v1"), utf16(library(3)));
    ASSERT_EQ(store.write(Write{"plenoras-v1", library(2)}), "");
    EXPECT_EQ(store.write(placing({{"9", record(9, "new")}}, {{"9", ""}})), "");
    Loaded loaded = store.load();
    // 9 is placed at the front of library(2); substr(1) drops library(2)'s opening bracket and
    // leaves the comma-joined rest.
    EXPECT_EQ(loaded.items[u"plenoras-v1"], utf16("[" + record(9, "new") + "," + library(2).substr(1)));
    EXPECT_EQ(loaded.items[u"pn-dark"], u"1");
}

// The text as the page reads it: the halves of characters in the places of their U+FFFD.
std::u16string with_halves(const WholeLibrary& library) {
    std::u16string text = utf16(library.text);
    for (const auto& half : library.lone) text[half.offset] = half.unit;
    return text;
}

// The text with a lone half is held whole, so a change of rows over it is refused, and the page's
// reply, the whole library as a replace, is stored. The second part repeats this with a repeated
// id and a full disk.
TEST(PageWrites, AChangeOfRowsOnALibraryKeptWholeIsRefusedAndTheWholeLibraryThePageSendsThenIsStored) {
    const WholeLibrary halves = library_with_a_lone_half();
    const WholeLibrary twice = library_with_an_id_twice();
    // What the page sends after a refused change: its library whole, as it parsed it.
    const RecordsWrite whole =
        diff({{"1", record(1, "a\\ud800")}, {"2", record(2, "b")}}, {}, std::nullopt, true);
    TempRoot root;
    {
        Harness store(root.path());
        ASSERT_EQ(store.write(Write{"plenoras-v1", halves.text, halves.lone}), "");
        const std::string refused = store.write(diff({{"9", record(9, "new")}}));
        EXPECT_NE(refused.find("写入本地存储失败"), std::string::npos) << refused;
        EXPECT_NE(refused.find("does not hold"), std::string::npos) << refused;
        // The refused change leaves the text as stored, with its halves put back.
        EXPECT_EQ(store.text("plenoras-v1"), with_halves(halves));
        EXPECT_EQ(store.write(whole), "");
        // The stored text is the join of the two records handed in.
        EXPECT_EQ(store.text("plenoras-v1"),
                  utf16(storage::text_of(storage::Rows(whole.put.begin(), whole.put.end()))));
    }
    // A change that fails on a full disk is kept as the whole text it makes: not over a text it would drop.
    TempRoot full_root;
    Harness store(full_root.path());
    ASSERT_EQ(store.write(Write{"plenoras-v1", twice.text}), "");
    // The sizes are taken after the first write, so the limit leaves 4,096 bytes beyond the larger
    // of them.
    const auto file_size = fs::file_size(full_root.path() / "data/storage.sqlite3");
    const auto log_size = fs::file_size(full_root.path() / "data/storage.sqlite3-wal");
    {
        FileSizeLimit full(std::max(file_size, log_size) + 4096);
        // The 30,000-character record cannot fit, and the stored library has an id twice, so the
        // load keeps giving the stored text, not one with the change.
        EXPECT_NE(store.write(diff({{"9", record(9, std::string(30'000, 'x'))}})), "");
        EXPECT_EQ(store.text("plenoras-v1"), utf16(twice.text)) << "the library the page loads now";
    }
    // With room again, a further change is still refused; only a whole library brings the key
    // back.
    EXPECT_NE(store.write(diff({{"9", record(9, "new")}})), "") << "a change after it claimed to be stored";
    EXPECT_EQ(store.text("plenoras-v1"), utf16(twice.text));
    EXPECT_EQ(store.write(Write{"plenoras-v1", library(2)}), "");
    EXPECT_EQ(store.text("plenoras-v1"), utf16(library(2)));
}

TEST(PageWrites, AnEncryptingSaveLeavesNoPlainTextInTheFileOrItsLog) {
    TempRoot root;
    // The content holds a marker that is searched for in the file's bytes below. locked is the
    // same record with other content and isEncrypted.
    const std::string plain = R"({"id":2,"title":"pin","content":"PLAIN-9f3c-SECRET","count":0})";
    const std::string locked = R"({"id":2,"title":"pin","content":"zvn3:c2FsdA==:aXY=:Y2lwaGVy","count":0,)"
                               R"("isEncrypted":true})";
    const fs::path file = root.path() / "data/storage.sqlite3";
    Harness store(root.path());
    ASSERT_EQ(store.write(Write{"plenoras-v1", "[" + record(1, "a") + "," + plain + "]"}), "");
    // Typed in the edit panel: several versions of the plain text in the log.
    for (int i = 0; i < 3; ++i) {
        std::string draft = plain;
        draft.replace(draft.find("SECRET"), 6, "SECRET" + std::to_string(i));
        ASSERT_EQ(store.write(diff({{"2", draft}})), "");
    }
    ASSERT_EQ(store.write(diff({{"2", plain}})), "");
    // Reads both the database file and its -wal log as bytes.
    auto on_disk = [&] { return support::slurp(file) + support::slurp(file.string() + "-wal"); };
    // The marker must be on disk before the encrypting save, or the last check would prove
    // nothing.
    ASSERT_NE(on_disk().find("PLAIN-9f3c"), std::string::npos);
    ASSERT_EQ(store.write(diff({{"2", locked}})), "");
    // No copy of the marker may remain in either file, including the old versions left by the
    // drafts.
    EXPECT_EQ(on_disk().find("PLAIN-9f3c"), std::string::npos) << "the plain text stayed on disk";
    EXPECT_EQ(store.text("plenoras-v1"), utf16("[" + record(1, "a") + "," + locked + "]"));
}

// storage_write as the page calls it, through the program's command table.
TEST(PageWrites, TheCommandTakesTheWriteInPiecesInTheOrderSent) {
    TempRoot root;
    rt::Runtime runtime(1, 1);
    host::Host host(runtime, host::Folders::inside(root.path()));
    auto send = [&](Json args) {
        auto answered = std::make_shared<std::promise<shell::ReplyOutcome>>();
        auto future = answered->get_future();
        shell::Invocation inv{
            "storage_write", std::move(args), "main",
            shell::make_reply([answered](shell::ReplyOutcome o) { answered->set_value(o); })};
        EXPECT_TRUE(app::dispatch(app::command_table(), host, inv));
        return future;
    };
    // The header line alone is longer than 20 bytes, so the first piece ends inside it; pieces are
    // cut without regard to lines.
    const std::string text = set_text("pn-k", "一二三四五六");
    auto a = send({{"text", text.substr(0, 20)}, {"part", 0}, {"parts", 2}, {"write", 7}});
    auto b = send({{"text", text.substr(20)}, {"part", 1}, {"parts", 2}, {"write", 7}});
    // A call with only text is a write in one piece.
    auto whole = send({{"text", set_text("pn-j", "v")}});
    // Part 2 of 2 lies past the last part, so it is refused.
    auto wrong = send({{"text", "x"}, {"part", 2}, {"parts", 2}, {"write", 8}});
    // Without write the command is refused before the store is reached, and the error names the
    // missing key.
    auto unnamed = send({{"text", text.substr(0, 20)}, {"part", 0}, {"parts", 2}});
    EXPECT_EQ(a.get().index(), 0u);
    EXPECT_EQ(b.get().index(), 0u);
    EXPECT_EQ(whole.get().index(), 0u);
    EXPECT_EQ(wrong.get().index(), 1u);
    auto refused = unnamed.get();
    ASSERT_EQ(refused.index(), 1u);
    EXPECT_NE(std::get<1>(refused).message.find("missing required key write"), std::string::npos);
    // Storage is closed first, then the file is read through a read-only connection. Both writes
    // are there, and the refused calls left nothing.
    storage::close(host);
    storage::Connection db((root.path() / "data/storage.sqlite3").string(), storage::Access::ReadOnly);
    EXPECT_EQ(db.read_items(), (storage::Items{{"pn-k", "一二三四五六"}, {"pn-j", "v"}}));
}

}  // namespace
