#pragma once
// The page's storage as one SQLite file, marked as ours. A thin layer over the SQLite library: one
// connection, its statements, and the few operations the store needs. Failures throw DbError (this
// folder's one error style); the store catches them at its edge.
//
// The file's layout (PRAGMA user_version 2):
//   items(key, value)                  a key's text, whole
//   records(key, id, pos, value)       a record key's text (records.h), one row per element in the order
//                                      of pos (index records_order: key, pos, id); a key's text is in
//                                      one of the two tables, never both
//   lone_surrogates(key, units)        for a text of items that held halves of characters alone (which
//                                      UTF-8 cannot hold, so the text keeps U+FFFD in their place): JSON
//                                      [[offset in UTF-16 units, code unit], ...]
// Layout 1 (earlier versions) had items alone; it is brought to layout 2 once (upgrade_layout).
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "storage/records.h"

struct sqlite3;
struct sqlite3_stmt;

namespace storage {

// Key -> text, as the page's storage holds them.
using Items = std::map<std::string, std::string>;

// A half of a character alone (a UTF-16 surrogate without its other half) in a page's text: where it
// stands (in UTF-16 code units) and what it is. The stored text has U+FFFD in its place.
struct LoneUnit {
    std::size_t offset = 0;
    char16_t unit = 0;
    bool operator==(const LoneUnit&) const = default;
};
using LoneUnits = std::vector<LoneUnit>;

// One change of the page's storage: a text stored under the key, or the key removed (no value).
struct Write {
    std::string key;
    std::optional<std::string> value;
    LoneUnits lone = {};
};

// A change as the page hands it in: a key's text (or its removal), or a change of a record key's rows.
using Change = std::variant<Write, RecordsWrite>;
const std::string& key_of(const Change& change);

// Every key's text as the page sees it, and how it is kept.
struct Contents {
    Items items;
    std::map<std::string, LoneUnits> lone;  // texts with halves of characters alone
    std::vector<std::string> as_records;    // keys whose text is kept as rows
};

// Why a change of rows was not made: the page's library and the file's differ.
enum class Refusal {
    Placed,  // it places a template next to one the file does not hold, or one the file does not hold
    Whole,   // the file holds the library as one text that no rows stand for (records.h: rows_for_change)
    Behind,  // an earlier change of the same key was refused
};

struct Refused {
    std::size_t change = 0;  // its place in the list
    Refusal why = Refusal::Placed;
    bool operator==(const Refused&) const = default;
};

// What a transaction did that the store acts on afterwards.
struct Applied {
    // A record's text went from plain to encrypted: its plain text must not stay in the log.
    bool newly_encrypted = false;
    // The changes of rows not made, and why. The rest of the transaction is made.
    std::vector<Refused> refused;
    // The keys whose last change was refused: the file holds another library than the page until the
    // page sends the key's text whole.
    std::vector<std::string> behind;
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
    void bind(int index, std::string_view text);
    void bind(int index, std::int64_t number);
    void bind_blob(int index, std::string_view bytes);
    // Next row: true while there is one.
    bool step();
    void reset();
    std::string text(int column) const;
    // The column's text as it stands in SQLite's buffer: valid until the next step or reset.
    std::string_view view(int column) const;
    bool is_null(int column) const;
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
    // Makes the tables and the mark in an empty file (the current layout).
    void create_schema();
    // Brings a file of layout 1 to the current layout, as one transaction (the library split into rows);
    // does nothing to a file that has it. Throws DbError (the file is then as it was).
    void upgrade_layout();
    // Every key and its text (a record key's rows joined).
    Items read_items();
    // The same, with what the page needs to know of how each text is kept.
    Contents read_contents();
    // One key's text, as read_items has it; nullopt when the key has none.
    std::optional<std::string> read_text(const std::string& key);
    // The rows a change of the key's rows is made on: its rows in their order, or those of its whole text
    // (records.h: rows_for_change); nullopt when it holds a whole text that no rows stand for.
    std::optional<Rows> read_rows(const std::string& key);
    // Gives the page cache's memory back to the allocator (a full read leaves it holding 2 MiB).
    void release_memory();
    // The writes, in order, as one transaction; durable (synced) when `durable`. All or nothing.
    void apply(const std::vector<Write>& writes, bool durable);
    // The same for the page's changes; a change of rows that does not fit the file is refused alone
    // (Applied::refused), the others are made.
    Applied apply_changes(const std::vector<Change>& changes, bool durable);
    // Moves the whole log into the file and empties the log file (nothing of what it held stays there).
    void checkpoint_truncate();
    // Closes now (a checkpoint moves the log into the file first, unless keep_log_at_close); later calls
    // do nothing.
    void close();
    // Whether closing leaves the log as it is beside the file (no checkpoint): for a file that is being
    // checked, which may be damaged and then must be kept as it was.
    void keep_log_at_close(bool keep);

private:
    // Inside a transaction: the layout is current (a write to a file of layout 1 brings it along).
    void ensure_layout();
    bool layout_current_ = false;
    sqlite3* db_ = nullptr;
};

// Brings a sound file of ours to the current layout at start (Connection::upgrade_layout); when that
// cannot be done now (a full disk), the file stays as it is and the first write does it with itself.
void upgrade_layout_or_later(Connection& db);

// The text of a SQLite result code ("database or disk is full").
std::string error_text(int code);

// Whether the file has a table of this name.
bool has_table(sqlite3* db, const char* name);

}  // namespace storage
