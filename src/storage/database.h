#pragma once
// The page's storage as one SQLite file: a table of keys and texts, the file marked as ours. A thin layer
// over the SQLite library: one connection, its statements, and the few operations the store needs.
// Failures throw DbError (this folder's one error style); the store catches them at its edge.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace storage {

// Key -> text, as the page's storage holds them.
using Items = std::map<std::string, std::string>;

// One change of the page's storage: a text stored under the key, or the key removed (no value).
struct Write {
    std::string key;
    std::optional<std::string> value;
};

class DbError : public std::runtime_error {
public:
    DbError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
    // The SQLite result code (primary code: code() & 0xff).
    int code() const { return code_; }
    // The file is not a database, or its structure is broken: it will not read correctly again.
    bool damaged() const;

private:
    int code_;
};

class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    void bind(int index, const std::string& text);
    // Next row: true while there is one.
    bool step();
    void reset();
    std::string text(int column) const;
    std::string bytes(int column) const;  // a BLOB's bytes as they are
    long long integer(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// How a connection is opened.
enum class Access {
    Store,     // read and write; the process keeps the file to itself (exclusive locking, WAL)
    Plain,     // read and write, default locking and journal (files being made, copies being read)
    ReadOnly,  // read only, never changes the file (a file of another program, read in place)
};

class Connection {
public:
    Connection(const std::string& path, Access access);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;

    sqlite3* raw() const { return db_; }
    void exec(const char* sql);
    // PRAGMA quick_check: "ok", or the first problem it names.
    std::string quick_check();
    // Whether the file carries our mark and table (an empty or foreign file does not).
    bool is_ours();
    // Makes the table and the mark in an empty file.
    void create_schema();
    // Every row of our table.
    Items read_items();
    // Gives the page cache's memory back to the allocator (a full read leaves it holding 2 MiB).
    void release_memory();
    // The writes, in order, as one transaction; durable (synced) when `durable`. All or nothing.
    void apply(const std::vector<Write>& writes, bool durable);
    // Closes now (a checkpoint moves the log into the file first, unless keep_log_at_close); later calls
    // do nothing.
    void close();
    // Whether closing leaves the log as it is beside the file (no checkpoint): for a file that is being
    // checked, which may be damaged and then must be kept as it was.
    void keep_log_at_close(bool keep);

private:
    sqlite3* db_ = nullptr;
};

// The text of a SQLite result code ("database or disk is full").
std::string error_text(int code);

}  // namespace storage
