/*
 * Keeps the notices in table `notices` of the storage file: storing creates the table on first use
 * and inserts or replaces rows by id, while reading, checking and deleting do nothing, or return
 * empty or false, when the table is absent. Ids are random.
 */
#include "storage/stored_notices.h"

#include <random>

namespace storage {

std::int64_t new_notice_id() {
    std::random_device random;
    std::uint64_t id =
        (static_cast<std::uint64_t>(random()) << 32 | random()) & ((std::uint64_t{1} << 52) - 1);
    return static_cast<std::int64_t>(id) + 1;
}

void store_notices(Connection& db, const std::vector<StoredNotice>& notices) {
    // With no notices, no table is created.
    if (notices.empty()) return;
    db.exec("CREATE TABLE IF NOT EXISTS notices (id INTEGER PRIMARY KEY, notice TEXT NOT NULL)");
    Statement insert(db.raw(),
                     "INSERT OR REPLACE INTO notices (id, notice) VALUES (CAST(?1 AS INTEGER), ?2)");
    for (const auto& n : notices) {
        const std::string id = std::to_string(n.id);
        insert.bind(1, id);
        insert.bind(2, n.json);
        insert.step();
        // Reset lets the one prepared statement run again for the next notice.
        insert.reset();
    }
}

std::vector<StoredNotice> read_notices(Connection& db) {
    std::vector<StoredNotice> out;
    if (!has_table(db.raw(), "notices")) return out;
    // The id is the INTEGER PRIMARY KEY and so the rowid: notices come back in id order, not in
    // the order they were stored.
    Statement rows(db.raw(), "SELECT id, notice FROM notices ORDER BY rowid");
    while (rows.step()) out.push_back({rows.integer(0), rows.text(1)});
    return out;
}

// Ids are bound as text and cast (the statement binds texts only); the text must live until the step.
bool has_notice(Connection& db, std::int64_t id) {
    if (!has_table(db.raw(), "notices")) return false;
    Statement row(db.raw(), "SELECT 1 FROM notices WHERE id = CAST(?1 AS INTEGER)");
    const std::string text = std::to_string(id);
    row.bind(1, text);
    return row.step();
}

void forget_notice(Connection& db, std::int64_t id) {
    if (!has_table(db.raw(), "notices")) return;
    Statement remove(db.raw(), "DELETE FROM notices WHERE id = CAST(?1 AS INTEGER)");
    const std::string text = std::to_string(id);
    remove.bind(1, text);
    remove.step();
}

}  // namespace storage
