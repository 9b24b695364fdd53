#pragma once
// The page's storage as the page meets it in the unit tests: a Host over a folder and the program's real
// command table, its answers read as the page reads them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "host/host.h"
#include "shell/reply.h"
#include "storage/commands.h"

namespace test {

using Json = host::Json;

// The text of storage_load as {items, notices}: a header line, then the texts cut by their lengths in
// UTF-16 code units.
inline Json read_answer(const std::string& all) {
    const std::size_t newline = all.find('\n');
    Json header = Json::parse(all.substr(0, newline));
    std::size_t at = newline + 1;
    auto take = [&](std::size_t units) {
        std::size_t from = at;
        while (units > 0) {
            unsigned char c = all.at(at);
            std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            units -= n == 4 ? 2 : 1;
            at += n;
        }
        return all.substr(from, at - from);
    };
    Json items = Json::object();
    const auto& lengths = header["lengths"];
    for (std::size_t i = 0; i < lengths.size(); i += 2) {
        std::string key = take(lengths[i]);
        items[key] = take(lengths[i + 1]);
    }
    EXPECT_EQ(at, all.size());
    return Json{{"items", items}, {"notices", header["notices"]}};
}

// The program as the page meets it: a Host over a folder, the real command table.
class Program {
public:
    explicit Program(const std::filesystem::path& root)
        : runtime_(1, 1), host_(runtime_, host::Folders::inside(root)) {}
    ~Program() { storage::close(host_); }

    // Sends a call without waiting; the future holds its answer.
    std::future<shell::ReplyOutcome> send(const char* command, Json args) {
        auto answered = std::make_shared<std::promise<shell::ReplyOutcome>>();
        auto future = answered->get_future();
        shell::Invocation inv{
            command, std::move(args), "main",
            shell::make_reply([answered](shell::ReplyOutcome o) { answered->set_value(o); })};
        EXPECT_TRUE(app::dispatch(app::command_table(), host_, inv)) << command;
        return future;
    }
    // The answer of storage_load, read as the page reads it.
    Json load() {
        auto outcome = send("storage_load", Json::object()).get();
        EXPECT_EQ(outcome.index(), 0u) << std::get<1>(outcome).message;
        return outcome.index() == 0 ? read_answer(std::get<0>(outcome).get<std::string>()) : Json();
    }
    // The answer of a write: "" once stored, else its error text.
    std::string set(const std::string& key, const std::string& value) {
        return error_of(send("storage_set_item", {{"key", key}, {"value", value}}).get());
    }
    std::string remove(const std::string& key) {
        return error_of(send("storage_remove_item", {{"key", key}}).get());
    }
    // Answered once everything sent so far is on the disk.
    std::future<shell::ReplyOutcome> wait_saved() { return send("storage_wait_saved", Json::object()); }
    // The page has shown the notice.
    std::string shown(const Json& notice) {
        return error_of(send("storage_notice_shown", {{"id", notice.at("id")}}).get());
    }
    void close() { storage::close(host_); }

private:
    static std::string error_of(const shell::ReplyOutcome& o) {
        return o.index() == 0 ? "" : std::get<1>(o).message;
    }
    rt::Runtime runtime_;
    host::Host host_;
};

// Leaves a change in the file's log, not moved into the file, as a process killed before its checkpoint
// does.
inline void change_in_log(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    EXPECT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                           "INSERT INTO items (key, value) VALUES ('pn-in-log', '1')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    ASSERT_TRUE(std::filesystem::exists(file.string() + "-wal"));
}

}  // namespace test
