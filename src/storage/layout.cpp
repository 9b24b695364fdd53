// The file's layout (database.h): its tables, the upgrade from layout 1, reading every key's text and
// writing the page's changes, a record key's text as one row per element.
#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <list>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "host/args.h"
#include "host/log.h"
#include "storage/database.h"
#include "storage/positions.h"

namespace storage {
namespace {

// Marks the file as the page's storage of this program (PRAGMA application_id): "PLNS".
constexpr int kApplicationId = 0x504C4E53;
// The layout of the file (PRAGMA user_version).
constexpr int kLayoutVersion = 2;

constexpr const char* kCreateItems =
    "CREATE TABLE IF NOT EXISTS items (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)";
// A rowid table, these columns in this order: a salvage of a damaged file recognises its rows by them.
constexpr const char* kCreateRecords =
    "CREATE TABLE IF NOT EXISTS records (key TEXT NOT NULL, id TEXT NOT NULL, pos INTEGER NOT NULL, "
    "value TEXT NOT NULL, PRIMARY KEY (key, id))";
// The rows' ids in their order, read without their texts (a change of the order reads them all).
constexpr const char* kCreateOrderIndex =
    "CREATE INDEX IF NOT EXISTS records_order ON records (key, pos, id)";
constexpr const char* kCreateLone =
    "CREATE TABLE IF NOT EXISTS lone_surrogates (key TEXT PRIMARY KEY NOT NULL, units BLOB NOT NULL)";

std::string encode_lone(const LoneUnits& lone) {
    host::Json out = host::Json::array();
    for (const auto& u : lone) out.push_back({u.offset, static_cast<unsigned>(u.unit)});
    return out.dump();
}

LoneUnits decode_lone(std::string_view bytes) {
    LoneUnits out;
    host::Json list = host::Json::parse(bytes, nullptr, false);
    if (!list.is_array()) return out;
    for (const auto& pair : list) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() ||
            !pair[1].is_number_unsigned())
            continue;
        const auto unit = pair[1].get<unsigned>();
        if (unit < 0xD800 || unit > 0xDFFF) continue;
        out.push_back({pair[0].get<std::size_t>(), static_cast<char16_t>(unit)});
    }
    return out;
}

using Placed = std::vector<std::pair<std::int64_t, std::string>>;  // a key's rows: position, text

// The key's text from its rows, in the order of their positions (their texts are freed on the way).
std::string joined(Placed& rows) {
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string_view> values;
    values.reserve(rows.size());
    for (const auto& r : rows) values.push_back(r.second);
    std::string text = join_records(values);
    rows.clear();
    rows.shrink_to_fit();
    return text;
}

// One key's text: its rows joined, or its whole text; nullopt when it has neither.
std::optional<std::string> key_text(sqlite3* db, std::string_view key) {
    if (has_table(db, "records")) {
        Statement rows(db, "SELECT pos, value FROM records WHERE key = ?1");
        rows.bind(1, key);
        Placed found;
        while (rows.step()) found.emplace_back(rows.integer(0), rows.text(1));
        if (!found.empty()) return joined(found);
    }
    Statement item(db, "SELECT value FROM items WHERE key = ?1");
    item.bind(1, key);
    if (item.step()) return item.text(0);
    return std::nullopt;
}

// A change of rows that does not fit what the file holds: the page holds another library than the file.
class OutOfStep : public std::runtime_error {
public:
    OutOfStep(Refusal why, const std::string& what) : std::runtime_error(what), why(why) {}
    Refusal why;
};

// The rows a change of rows is made on when the key holds `text` whole (records.h: rows_for_change),
// unless the text held halves of characters alone.
std::optional<Rows> whole_rows(sqlite3* db, std::string_view key, std::string_view text) {
    if (has_table(db, "lone_surrogates")) {
        Statement lone(db, "SELECT 1 FROM lone_surrogates WHERE key = ?1");
        lone.bind(1, key);
        if (lone.step()) return std::nullopt;
    }
    return rows_for_change(text);
}

constexpr std::int64_t kLowestPosition = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kHighestPosition = std::numeric_limits<std::int64_t>::max();

// A free position between two rows' (either may be missing: the front, the end), or nullopt when there
// is none. Next to one row only, it is a gap away, as assign_positions leaves them.
std::optional<std::int64_t> between(std::optional<std::int64_t> low, std::optional<std::int64_t> high) {
    using Wide = __int128;
    Wide lo = low ? Wide{*low} : high ? Wide{*high} - 2 * Wide{kPositionGap} : 0;
    Wide hi = high ? Wide{*high} : lo + 2 * Wide{kPositionGap};
    lo = std::max(lo, Wide{kLowestPosition} - 1);
    hi = std::min(hi, Wide{kHighestPosition} + 1);
    if (hi - lo < 2) return std::nullopt;
    return static_cast<std::int64_t>(lo + (hi - lo) / 2);
}

// The statements of one transaction that writes the page's changes.
class Writer {
public:
    explicit Writer(sqlite3* db)
        : db_(db),
          upsert_item_(db,
                       "INSERT INTO items (key, value) VALUES (?1, ?2) "
                       "ON CONFLICT (key) DO UPDATE SET value = excluded.value"),
          remove_item_(db, "DELETE FROM items WHERE key = ?1"),
          read_item_(db, "SELECT value FROM items WHERE key = ?1"),
          upsert_lone_(db,
                       "INSERT INTO lone_surrogates (key, units) VALUES (?1, ?2) "
                       "ON CONFLICT (key) DO UPDATE SET units = excluded.units"),
          remove_lone_(db, "DELETE FROM lone_surrogates WHERE key = ?1"),
          insert_row_(db, "INSERT INTO records (key, id, pos, value) VALUES (?1, ?2, ?3, ?4)"),
          update_value_(db, "UPDATE records SET value = ?3 WHERE key = ?1 AND id = ?2"),
          update_pos_(db, "UPDATE records SET pos = ?3 WHERE key = ?1 AND id = ?2"),
          remove_row_(db, "DELETE FROM records WHERE key = ?1 AND id = ?2"),
          remove_rows_(db, "DELETE FROM records WHERE key = ?1"),
          read_value_(db, "SELECT value FROM records WHERE key = ?1 AND id = ?2"),
          read_pos_(db, "SELECT pos FROM records WHERE key = ?1 AND id = ?2"),
          first_from_(db, "SELECT id, pos FROM records WHERE key = ?1 AND pos >= ?2 ORDER BY pos LIMIT 2") {}

    Applied applied;

    void write(const Write& w) {
        if (!w.value) {
            run(remove_item_, w.key);
            run(remove_lone_, w.key);
            if (is_record_key(w.key)) run(remove_rows_, w.key);
            return;
        }
        if (is_record_key(w.key)) {
            if (w.lone.empty()) {
                if (auto elements = split_records(*w.value)) {
                    note_whole(w.key, *w.value);
                    sync_rows(w.key, *elements);
                    return;
                }
            }
            // Kept whole: the rows it had go.
            if (auto earlier = key_text(db_, w.key)) note_encrypted(*earlier, *w.value);
            run(remove_rows_, w.key);
        }
        upsert_item_.bind(1, w.key);
        upsert_item_.bind(2, *w.value);
        step(upsert_item_);
        if (w.lone.empty()) {
            run(remove_lone_, w.key);
        } else {
            upsert_lone_.bind(1, w.key);
            const std::string units = encode_lone(w.lone);
            upsert_lone_.bind_blob(2, units);
            step(upsert_lone_);
        }
    }

    // Throws OutOfStep when the change does not fit what the file holds: before anything is changed when
    // the key holds a whole text that no rows stand for; on the way when a placement names a row the key
    // does not have (the caller undoes what was made).
    void write(const RecordsWrite& w) {
        // A whole text under the key becomes rows (the change applies to its elements).
        std::optional<std::string> whole = item(w.key);
        Rows moved;
        if (whole && !w.replace) {
            std::optional<Rows> rows = whole_rows(db_, w.key, *whole);
            if (!rows)
                throw OutOfStep(Refusal::Whole, "the file holds it as one text that no rows stand for");
            moved = std::move(*rows);
        }
        if (whole) {
            run(remove_item_, w.key);
            run(remove_lone_, w.key);
            std::vector<std::optional<std::int64_t>> none(moved.size());
            auto positions = assign_positions(none);
            for (std::size_t i = 0; i < moved.size(); ++i)
                insert(w.key, moved[i].first, positions[i], moved[i].second);
        }
        if (w.replace) {
            std::unordered_map<std::string_view, std::string_view> values;
            for (const auto& [id, value] : w.put) values.emplace(id, value);
            std::vector<Element> target;
            if (w.order) {
                for (const auto& id : *w.order) {
                    auto it = values.find(id);
                    if (it != values.end()) target.push_back({it->first, it->second}), values.erase(it);
                }
            } else {
                for (const auto& [id, value] : w.put) target.push_back({id, value});
            }
            if (whole) {
                std::size_t marks = 0;
                for (const auto& e : target) marks += encrypted_marks(e.value);
                if (marks > encrypted_marks(*whole)) applied.newly_encrypted = true;
            }
            sync_rows(w.key, target);
            Waiting none;
            place_all(w, none);
            return;
        }
        for (const auto& id : w.remove) run(remove_row_, w.key, id);
        // New rows that are placed wait for their places; the others go to the end.
        std::unordered_set<std::string_view> placed;
        for (const auto& [id, after] : w.place) placed.insert(id);
        Waiting waiting;
        std::vector<std::size_t> added;  // puts with no row yet
        for (std::size_t i = 0; i < w.put.size(); ++i) {
            const auto& [id, value] = w.put[i];
            if (encrypted_marks(value) > 0) {
                read_value_.bind(1, w.key);
                read_value_.bind(2, id);
                if (read_value_.step() && encrypted_marks(read_value_.view(0)) < encrypted_marks(value))
                    applied.newly_encrypted = true;
                read_value_.reset();
            }
            update_value_.bind(1, w.key);
            update_value_.bind(2, id);
            update_value_.bind(3, value);
            step(update_value_);
            if (sqlite3_changes(db_) > 0) continue;
            if (placed.count(id)) {
                waiting.emplace(id, value);
            } else {
                added.push_back(i);
            }
        }
        if (w.order) {
            place_in_order(w, added);
        } else if (!added.empty()) {
            Statement last(db_, "SELECT max(pos) FROM records WHERE key = ?1");
            last.bind(1, w.key);
            std::int64_t end = last.step() && !last.is_null(0) ? last.integer(0) : 0;
            for (std::size_t i : added) insert(w.key, w.put[i].first, end += kPositionGap, w.put[i].second);
        }
        place_all(w, waiting);
        keep_empty_library(w.key);
    }

private:
    // New rows that wait for their places: id, text.
    using Waiting = std::unordered_map<std::string_view, std::string_view>;

    void step(Statement& s) {
        s.step();
        s.reset();
    }
    void run(Statement& s, std::string_view key) {
        s.bind(1, key);
        step(s);
    }
    void run(Statement& s, std::string_view key, std::string_view id) {
        s.bind(1, key);
        s.bind(2, id);
        step(s);
    }
    void insert(std::string_view key, std::string_view id, std::int64_t pos, std::string_view value) {
        insert_row_.bind(1, key);
        insert_row_.bind(2, id);
        insert_row_.bind(3, pos);
        insert_row_.bind(4, value);
        step(insert_row_);
    }

    std::optional<std::string> item(std::string_view key) {
        read_item_.bind(1, key);
        std::optional<std::string> out;
        if (read_item_.step()) out = read_item_.text(0);
        read_item_.reset();
        return out;
    }

    void note_encrypted(std::string_view before, std::string_view after) {
        if (encrypted_marks(after) > encrypted_marks(before)) applied.newly_encrypted = true;
    }

    // A whole text under the key that the rows replace.
    void note_whole(const std::string& key, std::string_view text) {
        if (auto whole = item(key)) {
            note_encrypted(*whole, text);
            run(remove_item_, key);
            run(remove_lone_, key);
        }
    }

    // The key's rows become exactly `target`, in its order: rows whose text and place are unchanged are
    // not written.
    void sync_rows(const std::string& key, const std::vector<Element>& target) {
        std::unordered_map<std::string_view, std::size_t> index;
        for (std::size_t i = 0; i < target.size(); ++i) index.emplace(target[i].id, i);
        std::vector<std::optional<std::int64_t>> old(target.size());
        std::vector<bool> same(target.size(), false);
        std::vector<std::string> gone;
        {
            Statement rows(db_, "SELECT id, pos, value FROM records WHERE key = ?1");
            rows.bind(1, key);
            while (rows.step()) {
                auto it = index.find(rows.view(0));
                if (it == index.end()) {
                    gone.push_back(rows.text(0));
                    continue;
                }
                const Element& e = target[it->second];
                old[it->second] = rows.integer(1);
                same[it->second] = rows.view(2) == e.value;
                if (!same[it->second]) note_encrypted(rows.view(2), e.value);
            }
        }
        for (const auto& id : gone) run(remove_row_, key, id);
        const auto positions = assign_positions(old);
        for (std::size_t i = 0; i < target.size(); ++i) {
            const Element& e = target[i];
            if (!old[i]) {
                insert(key, e.id, positions[i], e.value);
                continue;
            }
            if (!same[i]) {
                update_value_.bind(1, key);
                update_value_.bind(2, e.id);
                update_value_.bind(3, e.value);
                step(update_value_);
            }
            if (positions[i] != *old[i]) set_pos(key, e.id, positions[i]);
        }
        keep_empty_library(key);
    }

    // The rows in the write's order: rows it does not name go, the new ones take their places.
    void place_in_order(const RecordsWrite& w, const std::vector<std::size_t>& added) {
        std::unordered_map<std::string, std::int64_t> current;
        {
            Statement rows(db_, "SELECT id, pos FROM records WHERE key = ?1");
            rows.bind(1, w.key);
            while (rows.step()) current.emplace(rows.text(0), rows.integer(1));
        }
        std::unordered_map<std::string_view, std::string_view> new_values;
        for (std::size_t i : added) new_values.emplace(w.put[i].first, w.put[i].second);
        const auto& order = *w.order;
        std::vector<std::optional<std::int64_t>> old(order.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            auto it = current.find(order[i]);
            if (it == current.end()) continue;
            old[i] = it->second;
            current.erase(it);
        }
        for (const auto& [id, pos] : current) run(remove_row_, w.key, id);  // not in the order
        const auto positions = assign_positions(old);
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (old[i]) {
                if (positions[i] != *old[i]) set_pos(w.key, order[i], positions[i]);
            } else if (auto it = new_values.find(order[i]); it != new_values.end()) {
                insert(w.key, order[i], positions[i], it->second);
                new_values.erase(it);
            }
        }
    }

    std::optional<std::int64_t> position_of(std::string_view key, std::string_view id) {
        read_pos_.bind(1, key);
        read_pos_.bind(2, id);
        std::optional<std::int64_t> out;
        if (read_pos_.step()) out = read_pos_.integer(0);
        read_pos_.reset();
        return out;
    }

    // The write's placements, one after the other: each row at a free position between its neighbours',
    // found through the index, theirs unchanged. Once there is no room beside a neighbour, that placement
    // and the rest are made in one pass of the key's rows, however many there are.
    void place_all(const RecordsWrite& w, Waiting& waiting) {
        for (std::size_t i = 0; i < w.place.size(); ++i) {
            if (!place(w.key, w.place[i].first, w.place[i].second, waiting)) {
                place_in_one_pass(w.key, std::span(w.place).subspan(i), waiting);
                return;
            }
        }
    }

    [[noreturn]] static void not_held(const std::string& id) {
        throw OutOfStep(Refusal::Placed, "it places a template the file does not hold: " + id);
    }
    [[noreturn]] static void not_held_before(const std::string& after) {
        throw OutOfStep(Refusal::Placed, "it places a template after one the file does not hold: " + after);
    }

    // The row `id` (one of `waiting`, new, or one the key has) right after the row `after` (the front
    // when empty), at a position between its neighbours', theirs unchanged; false, with nothing changed,
    // when there is no free position there.
    bool place(const std::string& key, const std::string& id, const std::string& after, Waiting& waiting) {
        auto fresh = waiting.find(id);
        if (fresh == waiting.end() && !position_of(key, id)) not_held(id);
        std::optional<std::int64_t> low;
        if (!after.empty() && !(low = position_of(key, after))) not_held_before(after);
        // The row that follows `after` now, the one placed passed over.
        std::optional<std::int64_t> high;
        if (!low || *low < kHighestPosition) {
            first_from_.bind(1, key);
            first_from_.bind(2, low ? *low + 1 : kLowestPosition);
            while (!high && first_from_.step())
                if (first_from_.view(0) != id) high = first_from_.integer(1);
            first_from_.reset();
        }
        const std::optional<std::int64_t> pos = between(low, high);
        if (!pos) return false;
        if (fresh != waiting.end()) {
            insert(key, id, *pos, fresh->second);
            waiting.erase(fresh);
        } else {
            set_pos(key, id, *pos);
        }
        return true;
    }

    // The placements made on the key's rows read once, in their order: each moves its row in the list,
    // then the rows get positions (assign_positions: those still in order keep theirs, the others are
    // spread out, as few as it takes) and those whose position changed are written.
    void place_in_one_pass(const std::string& key,
                           std::span<const std::pair<std::string, std::string>> places, Waiting& waiting) {
        struct Row {
            std::string id;
            std::optional<std::int64_t> pos;  // none: new
            std::string_view text;            // a new row's
        };
        std::list<Row> rows;
        std::unordered_map<std::string_view, std::list<Row>::iterator> where;
        {
            Statement all(db_, "SELECT id, pos FROM records WHERE key = ?1 ORDER BY pos");
            all.bind(1, key);
            while (all.step()) {
                rows.push_back({all.text(0), all.integer(1), {}});
                where.emplace(rows.back().id, std::prev(rows.end()));
            }
        }
        for (const auto& [id, after] : places) {
            auto row = where.find(id);
            if (row == where.end()) {
                auto fresh = waiting.find(id);
                if (fresh == waiting.end()) not_held(id);
                rows.push_back({id, std::nullopt, fresh->second});
                waiting.erase(fresh);
                row = where.emplace(rows.back().id, std::prev(rows.end())).first;
            }
            auto at = rows.begin();
            if (!after.empty()) {
                auto before = where.find(after);
                if (before == where.end() || before->second == row->second) not_held_before(after);
                at = std::next(before->second);
            }
            rows.splice(at, rows, row->second);
        }
        std::vector<std::optional<std::int64_t>> old;
        old.reserve(rows.size());
        for (const auto& r : rows) old.push_back(r.pos);
        const auto positions = assign_positions(old);
        std::size_t i = 0;
        for (const auto& r : rows) {
            if (!r.pos) {
                insert(key, r.id, positions[i], r.text);
            } else if (positions[i] != *r.pos) {
                set_pos(key, r.id, positions[i]);
            }
            ++i;
        }
    }

    void set_pos(std::string_view key, std::string_view id, std::int64_t pos) {
        update_pos_.bind(1, key);
        update_pos_.bind(2, id);
        update_pos_.bind(3, pos);
        step(update_pos_);
    }

    // A record key left with no rows holds the empty library.
    void keep_empty_library(const std::string& key) {
        Statement any(db_, "SELECT 1 FROM records WHERE key = ?1 LIMIT 1");
        any.bind(1, key);
        if (any.step()) return;
        upsert_item_.bind(1, key);
        upsert_item_.bind(2, kNoRecords);
        step(upsert_item_);
    }

    sqlite3* db_;
    Statement upsert_item_, remove_item_, read_item_, upsert_lone_, remove_lone_;
    Statement insert_row_, update_value_, update_pos_, remove_row_, remove_rows_, read_value_;
    Statement read_pos_, first_from_;
};

}  // namespace

const std::string& key_of(const Change& change) {
    return std::visit([](const auto& c) -> const std::string& { return c.key; }, change);
}

bool Connection::is_ours() {
    Statement id(db_, "PRAGMA application_id");
    if (!id.step() || id.integer(0) != kApplicationId) return false;
    return has_table(db_, "items");
}

void Connection::create_schema() {
    exec(kCreateItems);
    exec(kCreateRecords);
    exec(kCreateOrderIndex);
    exec(kCreateLone);
    exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
    exec(("PRAGMA user_version = " + std::to_string(kLayoutVersion)).c_str());
    layout_current_ = true;
}

void Connection::ensure_layout() {
    if (layout_current_) return;
    Statement version(db_, "PRAGMA user_version");
    const long long current = version.step() ? version.integer(0) : 0;
    const bool tables = has_table(db_, "records") && has_table(db_, "lone_surrogates");
    if (current >= kLayoutVersion && tables) {
        layout_current_ = true;
        return;
    }
    exec(kCreateRecords);
    exec(kCreateOrderIndex);
    exec(kCreateLone);
    if (current < kLayoutVersion) {
        // Layout 1 kept the library whole in items: each record key's text goes to its rows now.
        Statement keys(db_, "SELECT key, value FROM items");
        std::vector<std::pair<std::string, std::string>> moving;
        while (keys.step()) {
            if (is_record_key(keys.view(0)) && split_records(keys.view(1)))
                moving.emplace_back(keys.text(0), keys.text(1));
        }
        Writer writer(db_);
        for (auto& [key, value] : moving) writer.write(Write{key, std::move(value)});
        exec(("PRAGMA user_version = " + std::to_string(kLayoutVersion)).c_str());
    }
    layout_current_ = true;
}

void Connection::upgrade_layout() {
    if (layout_current_) return;
    exec("PRAGMA synchronous = FULL");
    exec("BEGIN IMMEDIATE");
    try {
        ensure_layout();
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        layout_current_ = false;
        throw;
    }
}

Contents Connection::read_contents() {
    Contents out;
    {
        Statement rows(db_, "SELECT key, value FROM items");
        while (rows.step()) out.items.insert_or_assign(rows.text(0), rows.text(1));
    }
    if (has_table(db_, "lone_surrogates")) {
        Statement rows(db_, "SELECT key, units FROM lone_surrogates");
        while (rows.step()) {
            LoneUnits lone = decode_lone(rows.bytes(1));
            if (!lone.empty()) out.lone[rows.text(0)] = std::move(lone);
        }
    }
    if (has_table(db_, "records")) {
        // Row by row into each key's text, in the order of their positions.
        std::map<std::string, Placed> by_key;
        Statement rows(db_, "SELECT key, pos, value FROM records");
        while (rows.step()) by_key[rows.text(0)].emplace_back(rows.integer(1), rows.text(2));
        for (auto& [key, found] : by_key) {
            std::string text = joined(found);
            if (out.items.count(key))
                host::log_warn("[storage] " + key + " was kept both whole and as rows; the rows are read");
            out.items.insert_or_assign(key, std::move(text));
            out.lone.erase(key);
            out.as_records.push_back(key);
        }
    }
    // Halves of characters only for texts that exist.
    std::erase_if(out.lone, [&](const auto& entry) { return !out.items.count(entry.first); });
    return out;
}

Items Connection::read_items() { return read_contents().items; }

std::optional<std::string> Connection::read_text(const std::string& key) { return key_text(db_, key); }

std::optional<Rows> Connection::read_rows(const std::string& key) {
    Rows out;
    if (has_table(db_, "records")) {
        Statement rows(db_, "SELECT id, value FROM records WHERE key = ?1 ORDER BY pos");
        rows.bind(1, key);
        while (rows.step()) out.emplace_back(rows.text(0), rows.text(1));
        if (!out.empty()) return out;
    }
    Statement item(db_, "SELECT value FROM items WHERE key = ?1");
    item.bind(1, key);
    if (!item.step()) return out;
    return whole_rows(db_, key, item.view(0));
}

Applied Connection::apply_changes(const std::vector<Change>& changes, bool durable) {
    // FULL syncs the log at every commit: the write is on the disk when this returns. NORMAL leaves it
    // to the system (it survives the process, not a power cut) until the next synced commit.
    exec(durable ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
    exec("BEGIN IMMEDIATE");
    try {
        ensure_layout();
        Writer writer(db_);
        // Keys whose last change of rows was refused: their later changes build on it and are refused
        // too, until the key's text comes whole.
        std::set<std::string> behind;
        for (std::size_t i = 0; i < changes.size(); ++i) {
            if (const auto* rows = std::get_if<RecordsWrite>(&changes[i])) {
                if (!rows->replace && behind.count(rows->key)) {
                    writer.applied.refused.push_back({i, Refusal::Behind});
                    continue;
                }
                behind.erase(rows->key);
                // Made whole or not at all (a change without places is refused before it changes anything).
                const bool placing = !rows->place.empty();
                if (placing) exec("SAVEPOINT placing");
                try {
                    writer.write(*rows);
                } catch (const OutOfStep& e) {
                    host::log_error("[storage] a change of " + rows->key + " was refused: " + e.what());
                    if (placing) exec("ROLLBACK TO placing");
                    writer.applied.refused.push_back({i, e.why});
                    behind.insert(rows->key);
                }
                if (placing) exec("RELEASE placing");
                continue;
            }
            const auto& whole = std::get<Write>(changes[i]);
            behind.erase(whole.key);
            writer.write(whole);
        }
        exec("COMMIT");
        writer.applied.behind.assign(behind.begin(), behind.end());
        return writer.applied;
    } catch (...) {
        // A failed statement or commit leaves nothing behind: the transaction is undone as a whole.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        layout_current_ = false;  // an upgrade made in it was undone too
        throw;
    }
}

void upgrade_layout_or_later(Connection& db) {
    try {
        db.upgrade_layout();
    } catch (const DbError& e) {
        host::log_warn(
            std::string("[storage] the file's layout is brought up to date with the first write: ") +
            e.what());
    }
}

void Connection::checkpoint_truncate() { exec("PRAGMA wal_checkpoint(TRUNCATE)"); }

bool has_table(sqlite3* db, const char* name) {
    Statement table(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
    table.bind(1, std::string_view(name));
    return table.step();
}

}  // namespace storage
