#include "storage/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

namespace storage {
namespace {

// How long a connection waits for a lock that another process holds (a program that is ending while the
// next one starts) before it gives up.
constexpr int kBusyTimeoutMs = 5000;
// After a large write the log is cut back to this size, so that it does not keep the disk space of the
// largest write ever made.
constexpr const char* kJournalSizeLimit = "PRAGMA journal_size_limit = 4194304";

[[noreturn]] void raise(sqlite3* db, int rc) {
    std::string what = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw DbError(rc, what);
}

// A file name as an SQLite URI (file:...), characters that mean something in a URI escaped.
std::string as_uri(const std::string& path, const char* query) {
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20) {
            static const char* hex = "0123456789ABCDEF";
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri + "?" + query;
}

}  // namespace

bool DbError::damaged() const {
    int primary = code_ & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string error_text(int code) { return sqlite3_errstr(code); }

// --- Statement ---------------------------------------------------------------------------------------

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) raise(db, rc);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::bind(int index, std::string_view text) {
    // A text with no bytes still binds a text (SQLite takes a null pointer for NULL).
    const char* data = text.data() ? text.data() : "";
    int rc = sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK) raise(db_, rc);
}

void Statement::bind_blob(int index, std::string_view bytes) {
    int rc = sqlite3_bind_blob64(stmt_, index, bytes.data() ? bytes.data() : "", bytes.size(), SQLITE_STATIC);
    if (rc != SQLITE_OK) raise(db_, rc);
}

void Statement::bind(int index, std::int64_t number) {
    int rc = sqlite3_bind_int64(stmt_, index, number);
    if (rc != SQLITE_OK) raise(db_, rc);
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    raise(db_, rc);
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string Statement::text(int column) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // Asked for the bytes after the text: a text may hold NUL characters.
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::string_view Statement::view(int column) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string Statement::bytes(int column) const {
    auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

long long Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

// --- Connection --------------------------------------------------------------------------------------

Connection::Connection(const std::string& path, Access access) {
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    std::string name;
    switch (access) {
        case Access::Store:
            flags |= SQLITE_OPEN_READWRITE;
            name = as_uri(path, "mode=rw");
            break;
        case Access::Plain:
            flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
            name = as_uri(path, "mode=rwc");
            break;
        case Access::ReadOnly:
            // immutable: no lock, no log, no side file: the file and its folder stay as they are.
            flags |= SQLITE_OPEN_READONLY;
            name = as_uri(path, "mode=ro&immutable=1");
            break;
    }
    int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        DbError e(rc, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw e;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (access == Access::Store) {
        try {
            // Before the first read: the lock is then held until the connection closes, and the log's
            // index lives in this process's memory (no shared-memory file beside the database).
            exec("PRAGMA locking_mode = EXCLUSIVE");
            exec(kJournalSizeLimit);
            // What a write frees (a template's earlier text, a removed one) is overwritten with zeros,
            // whatever the library was built with.
            exec("PRAGMA secure_delete = ON");
        } catch (...) {
            close();
            throw;
        }
    }
}

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept
    : layout_current_(other.layout_current_), db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        layout_current_ = other.layout_current_;
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

void Connection::close() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void Connection::keep_log_at_close(bool keep) {
    int rc = sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, keep ? 1 : 0, nullptr);
    if (rc != SQLITE_OK) throw DbError(rc, sqlite3_errstr(rc));
}

void Connection::exec(const char* sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string what = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw DbError(sqlite3_extended_errcode(db_), what);
    }
}

std::string Connection::quick_check() {
    Statement check(db_, "PRAGMA quick_check");
    if (!check.step()) return "quick_check returned nothing";
    // One problem is enough to tell: the first line (the report may list every page of the file).
    std::string report = check.text(0);
    if (report == "ok") return report;
    std::size_t end = report.find('\n', report.find('\n') + 1);
    return report.substr(0, std::min<std::size_t>(end, 200));
}

void Connection::release_memory() { sqlite3_db_release_memory(db_); }

void Connection::apply(const std::vector<Write>& writes, bool durable) {
    apply_changes(std::vector<Change>(writes.begin(), writes.end()), durable);
}

}  // namespace storage
