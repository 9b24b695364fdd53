// Salvaging a damaged storage file record by record: one damaged page (in the middle, on an overflow
// page, on a table's leaf or interior page) or a file cut in half, in both layouts of the library (one
// row; one row per template), with 200 and 10,000 templates. Nine in ten of the templates whose bytes are
// still in the file must come back, each exactly as it was stored.
#include "storage/salvage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using support::slurp;

constexpr int kPageSize = 4096;

// The templates as the page stores them, each its own JSON text (fields in the page's order).
std::vector<std::string> templates(int n, int big_every = 0) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        std::string content =
            "第" + std::to_string(i) + "条：您好 🙂 " + std::string(40 + (i * 37) % 300, 'x');
        if (big_every && i % big_every == big_every / 2) content += std::string(10'000, 'y');
        ordered_json t = {{"id", 1'700'000'000'000 + i},
                          {"title", "模板 " + std::to_string(i)},
                          {"content", content},
                          {"category", "客服话术"},
                          {"count", i % 7},
                          {"createdAt", 1'700'000'000'000 + i},
                          {"updatedAt", 1'700'000'000'000 + i}};
        out.push_back(t.dump());
    }
    return out;
}

std::string joined(const std::vector<std::string>& records) {
    std::string text = "[";
    for (const auto& r : records) text += (text.size() > 1 ? "," : "") + r;
    return text + "]";
}

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
}

void insert(sqlite3* db, const char* sql, const std::vector<std::string>& texts, sqlite3_int64 pos = -1) {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK);
    for (std::size_t i = 0; i < texts.size(); ++i)
        sqlite3_bind_text(s, static_cast<int>(i + 1), texts[i].data(), static_cast<int>(texts[i].size()),
                          SQLITE_TRANSIENT);
    if (pos >= 0) sqlite3_bind_int64(s, static_cast<int>(texts.size() + 1), pos);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
}

// A storage file as the store writes it: layout 1 keeps the library as one row of `items`, layout 2 as
// one row per template in `records`. Closed without moving its log into it when `keep_log`.
void make_store(const fs::path& file, int layout, const std::vector<std::string>& library) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    exec(db, "PRAGMA page_size = 4096; PRAGMA journal_mode = WAL; PRAGMA application_id = 1347177299");
    exec(db, "PRAGMA user_version = " + std::to_string(layout));
    exec(db, "CREATE TABLE items (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)");
    if (layout == 2)
        exec(
            db,
            "CREATE TABLE records (key TEXT NOT NULL, id TEXT NOT NULL, pos INTEGER NOT NULL, value TEXT NOT "
            "NULL, PRIMARY KEY (key, id))");
    exec(db, "BEGIN");
    insert(db, "INSERT INTO items VALUES (?1, ?2)", {"pn-categories", R"(["全部","客服话术"])"});
    if (layout == 1) {
        insert(db, "INSERT INTO items VALUES (?1, ?2)", {"plenoras-v1", joined(library)});
    } else {
        for (std::size_t i = 0; i < library.size(); ++i) {
            std::string id = json::parse(library[i])["id"].dump();
            insert(db, "INSERT INTO records (key, id, value, pos) VALUES (?1, ?2, ?3, ?4)",
                   {"plenoras-v1", id, library[i]}, static_cast<sqlite3_int64>(i));
        }
    }
    insert(db, "INSERT INTO items VALUES (?1, ?2)", {"pn-sort-mode", "custom"});
    exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
}

// Pages of the file by what they hold (SQLite's own account: dbstat).
std::vector<int> pages_of(const fs::path& file, const std::string& table, const std::string& type) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    std::vector<int> out;
    std::string sql = "SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = ?2 ORDER BY pageno";
    sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, type.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(s) == SQLITE_ROW) out.push_back(sqlite3_column_int(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

void overwrite_page(const fs::path& file, int page) {
    std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(static_cast<std::streamoff>(page - 1) * kPageSize);
    std::string noise(kPageSize, '\0');
    for (int i = 0; i < kPageSize; ++i) noise[i] = static_cast<char>(i * 131 + page);
    io.write(noise.data(), kPageSize);
}

// The templates whose bytes are still in the damaged file: in a page as they are, or across pages of an
// overflow chain once each page's link to the next is left out.
std::size_t surviving(const fs::path& file, const std::vector<std::string>& library) {
    const std::string raw = slurp(file);
    std::string chained;
    for (std::size_t at = 0; at + kPageSize <= raw.size(); at += kPageSize)
        chained.append(raw, at + 4, kPageSize - 4);
    // Where each record starts, by the text it starts with (its id is the first field).
    std::map<std::string, std::vector<std::pair<const std::string*, std::size_t>>> starts;
    for (const std::string* bytes : std::initializer_list<const std::string*>{&raw, &chained}) {
        for (std::size_t at = 0; (at = bytes->find("{\"id\":", at)) != std::string::npos; ++at)
            starts[bytes->substr(at, 20)].emplace_back(bytes, at);
    }
    std::size_t n = 0;
    for (const auto& t : library) {
        bool found = false;
        for (const auto& [bytes, at] : starts[t.substr(0, 20)])
            found = found || bytes->compare(at, t.size(), t) == 0;
        n += found;
    }
    return n;
}

struct Damage {
    const char* name;
    // The page to overwrite (0: the file is cut in half instead); -1 when the file has no such page.
    int (*page)(const fs::path& file, int layout);
};

int middle_of(const std::vector<int>& pages) { return pages.empty() ? -1 : pages[pages.size() / 2]; }

const Damage kDamages[] = {
    {"a page in the middle",
     [](const fs::path& f, int) { return static_cast<int>(fs::file_size(f) / kPageSize / 2); }},
    {"an overflow page",
     [](const fs::path& f, int layout) {
         return middle_of(pages_of(f, layout == 1 ? "items" : "records", "overflow"));
     }},
    {"a table's leaf page",
     [](const fs::path& f, int layout) {
         return middle_of(pages_of(f, layout == 1 ? "items" : "records", "leaf"));
     }},
    {"a table's interior page",
     [](const fs::path& f, int layout) {
         return middle_of(pages_of(f, layout == 1 ? "items" : "records", "internal"));
     }},
    {"the file cut in half", [](const fs::path&, int) { return 0; }},
};

TEST(Salvage, NineInTenOfTheTemplatesWhoseBytesSurviveComeBackAfterOneDamagedPage) {
    for (int layout : {1, 2}) {
        for (int n : {200, 10'000}) {
            // Layout 2 with a few templates large enough to need overflow pages of their own.
            const auto library = templates(n, layout == 2 ? 50 : 0);
            std::map<std::string, std::string> by_id;
            for (const auto& t : library) by_id[json::parse(t)["id"].dump()] = t;
            test::TempRoot root;
            const fs::path pristine = root.path() / "pristine.sqlite3";
            make_store(pristine, layout, library);
            for (const auto& damage : kDamages) {
                SCOPED_TRACE("layout " + std::to_string(layout) + ", " + std::to_string(n) + " templates, " +
                             damage.name);
                const fs::path file = root.path() / "damaged.sqlite3";
                fs::copy_file(pristine, file, fs::copy_options::overwrite_existing);
                const int page = damage.page(file, layout);
                if (page < 0) continue;  // no such page in this file
                if (page == 0) {
                    fs::resize_file(file, fs::file_size(file) / 2);
                } else {
                    overwrite_page(file, page);
                }
                const std::size_t survived = surviving(file, library);

                const storage::Salvaged got = storage::salvage_file(file);
                ASSERT_TRUE(got.items.count("plenoras-v1")) << "no library came back";
                json back = json::parse(got.items.at("plenoras-v1"));
                ASSERT_TRUE(back.is_array());
                EXPECT_EQ(got.templates, back.size());
                std::set<std::string> ids;
                for (const auto& t : back) {
                    const std::string id = t["id"].dump();
                    EXPECT_TRUE(ids.insert(id).second) << "twice: " << id;
                    ASSERT_TRUE(by_id.count(id))
                        << "not a template of the library: " << t.dump().substr(0, 200);
                    EXPECT_EQ(t, json::parse(by_id[id])) << "changed";
                }
                std::cout << "[ salvage  ] layout " << layout << ", " << n << " templates, " << damage.name
                          << ": " << back.size() << " back of " << survived << " whose bytes survive\n";
                EXPECT_GE(back.size() * 10, survived * 9) << back.size() << " of " << survived;
                if (std::string(damage.name) == "a table's interior page") {
                    EXPECT_EQ(back.size(), library.size());
                }
            }
        }
    }
}

// The newest committed version of a page in the log stands in for the file's: changes and deletions made
// since the last checkpoint hold even where the file's own copy of the page is damaged.
TEST(Salvage, TheLogsNewestCopyOfAPageStandsInForTheFiles) {
    test::TempRoot root;
    const fs::path file = root.path() / "s.sqlite3";
    const auto library = templates(200);
    make_store(file, 2, library);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    exec(db, "PRAGMA wal_autocheckpoint = 0");
    exec(db,
         "UPDATE records SET value = replace(value, '\"title\":\"模板 ', '\"title\":\"新 ');"
         "DELETE FROM records WHERE pos = 5; UPDATE items SET value = 'count' WHERE key = 'pn-sort-mode'");
    sqlite3_close(db);
    ASSERT_GT(fs::file_size(file.string() + "-wal"), 0u);
    for (int page : pages_of(file, "records", "leaf")) overwrite_page(file, page);

    const auto got = storage::salvage_file(file);
    json back = json::parse(got.items.at("plenoras-v1"));
    ASSERT_EQ(back.size(), 199u);
    EXPECT_EQ(back[0]["title"], "新 0");
    EXPECT_EQ(back[5]["title"], "新 6");
    EXPECT_EQ(back[198]["title"], "新 199");
    EXPECT_EQ(got.items.at("pn-sort-mode"), "count");
}

}  // namespace
