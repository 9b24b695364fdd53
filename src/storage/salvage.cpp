/*
 * Recovers a storage file's keys, template rows, lone-surrogate blobs and notices by decoding its
 * SQLite pages directly through a PageFile. Salvager walks every page and notes which ones are
 * b-tree pages. It decodes each cell of a table leaf, following overflow chains, and sorts the
 * rows by their shape into maps where the higher page rank wins; bytes it cannot decode are kept
 * in cut_. result() joins record rows into one JSON array per key, and when the library is not
 * whole, or cut_ holds bytes, it scans cut_ and orphaned overflow pages for template records.
 * salvage_file first tries with_late_rows, which lets SQLite read a private copy and then writes
 * only the rows found on the pages of late log frames over it.
 */
#include "storage/salvage.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "host/log.h"
#include "storage/json_scan.h"
#include "storage/pages.h"
#include "storage/snapshot.h"
#include "storage/stored_notices.h"

namespace storage {
namespace {

using pages::be16;
using pages::be32;
using pages::PageFile;
using pages::varint;

// These are the page-type bytes of SQLite's b-tree pages; only table leaves (13) are decoded for
// rows, and the other types just mark a page as part of a tree.
constexpr unsigned char kIndexInterior = 2, kTableInterior = 5, kIndexLeaf = 10, kTableLeaf = 13;

// `bytes` points into the payload, so it lives only as long as the payload does. A Real keeps its
// raw 8 bytes and is never converted.
struct Value {
    enum Kind { Null, Integer, Real, Text, Blob } kind = Null;
    std::int64_t integer = 0;
    std::string_view bytes;
};

// A record's values, or none when the bytes are not exactly one record.
std::optional<std::vector<Value>> decode_record(std::string_view payload) {
    const auto* p = reinterpret_cast<const unsigned char*>(payload.data());
    const auto* end = p + payload.size();
    std::uint64_t header = 0;
    std::size_t n = varint(p, end, header);
    // The header size counts its own varint, so it can be neither smaller than that varint nor
    // larger than the payload. For example, a payload whose first byte is 3 has a 3-byte header,
    // which holds two 1-byte serial types.
    if (n == 0 || header < n || header > payload.size()) return std::nullopt;
    std::vector<std::uint64_t> types;
    for (std::size_t at = n; at < header;) {
        std::uint64_t type = 0;
        std::size_t k = varint(p + at, p + header, type);
        // Serial types 10 and 11 are reserved in SQLite's record format, so bytes that use them
        // are treated as not being a record.
        if (k == 0 || type == 10 || type == 11) return std::nullopt;
        types.push_back(type);
        at += k;
    }
    std::vector<Value> values;
    std::size_t at = header;
    for (std::uint64_t type : types) {
        Value v;
        std::size_t size = 0;
        // Types 8 and 9 are the integers 0 and 1, and they take no bytes in the body.
        if (type == 0 || type == 8 || type == 9) {
            v.kind = type == 0 ? Value::Null : Value::Integer;
            v.integer = type == 9 ? 1 : 0;
        } else if (type <= 7) {
            // These are the body sizes of serial types 1 to 7; type 7 is an 8-byte float.
            static constexpr std::size_t kSizes[] = {0, 1, 2, 3, 4, 6, 8, 8};
            size = kSizes[type];
            v.kind = type == 7 ? Value::Real : Value::Integer;
        } else {
            // From type 12 on, an odd type is text and an even type is a blob, of (type-12)/2
            // bytes. For example, 25 is 6 bytes of text.
            size = (type - 12) / 2;
            v.kind = type % 2 ? Value::Text : Value::Blob;
        }
        // `at` never passes the payload's size, because it only grows by sizes already checked
        // here, so the subtraction cannot wrap.
        if (size > payload.size() - at) return std::nullopt;
        v.bytes = payload.substr(at, size);
        if (v.kind == Value::Integer && size > 0) {
            // Big-endian two's complement is sign-extended by starting from all ones when the top
            // bit is set. For example, the single byte 0xFF gives -1.
            std::uint64_t u = static_cast<unsigned char>(v.bytes[0]) & 0x80 ? ~std::uint64_t{0} : 0;
            for (char c : v.bytes) u = u << 8 | static_cast<unsigned char>(c);
            v.integer = static_cast<std::int64_t>(u);
        }
        at += size;
        values.push_back(v);
    }
    // Bytes left over after the last value mean this is not exactly one record.
    if (at != payload.size()) return std::nullopt;
    return values;
}

// Whether the page starts like a b-tree page of SQLite (its type and a header that fits the page).
bool looks_like_btree(std::string_view page, std::uint32_t number, std::uint32_t usable) {
    // Page 1 begins with SQLite's 100-byte file header, so its b-tree header starts after it.
    const std::size_t h = number == 1 ? 100 : 0;
    if (page.size() < h + 12) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(page.data()) + h;
    const unsigned char type = p[0];
    if (type != kIndexInterior && type != kTableInterior && type != kIndexLeaf && type != kTableLeaf)
        return false;
    // Leaf headers are 8 bytes and interior headers are 12, because interiors also hold a
    // right-child pointer. The cell count at offset 3 sizes the 2-byte pointer array that must fit
    // inside the usable bytes.
    const std::size_t head = type == kTableLeaf || type == kIndexLeaf ? 8 : 12;
    const std::uint32_t cells = be16(p + 3);
    return h + head + 2 * cells <= usable;
}

// A value paired with the rank of the page it came from; a higher rank replaces a lower one.
struct Found {
    std::string value;
    std::uint32_t rank = 0;
};
struct RecordRow {
    std::int64_t pos = 0;
    std::string value;
    std::uint32_t rank = 0;
    double updated_at = 0;
};

// read_leaves fills the maps and sets; run() and write_late() each call it once before using them.
class Salvager {
public:
    // `late`: only the pages whose copies are of the log's committed frames past a damaged one, each row
    // ranked by the transaction that wrote it.
    explicit Salvager(const PageFile& file, bool late = false) : f_(file), late_(late) {}

    Salvaged run() {
        read_leaves();
        return result();
    }

    // What the pages of the log's frames past a damaged one hold, written over the consistent state that
    // `db` reads (they were all committed after it), the newest of each row winning; as one transaction.
    // The rows that were written.
    std::size_t write_late(Connection& db) {
        // Keys come from both maps so that a key found only as rows, or only as a whole item, is
        // still written.
        read_leaves();
        std::set<std::string> keys;
        for (const auto& [key, found] : items_) keys.insert(key);
        for (const auto& [key, rows] : records_) keys.insert(key);
        std::size_t written = 0;
        db.exec("BEGIN IMMEDIATE");
        Statement remove_item(db.raw(), "DELETE FROM items WHERE key = ?1");
        Statement remove_lone(db.raw(), "DELETE FROM lone_surrogates WHERE key = ?1");
        Statement remove_rows(db.raw(), "DELETE FROM records WHERE key = ?1");
        Statement put_item(db.raw(),
                           "INSERT INTO items (key, value) VALUES (?1, ?2) "
                           "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
        Statement put_lone(db.raw(),
                           "INSERT INTO lone_surrogates (key, units) VALUES (?1, ?2) "
                           "ON CONFLICT (key) DO UPDATE SET units = excluded.units");
        Statement put_row(db.raw(),
                          "INSERT INTO records (key, id, pos, value) VALUES (?1, ?2, ?3, ?4) "
                          "ON CONFLICT (key, id) DO UPDATE SET pos = excluded.pos, value = excluded.value");
        auto run = [](Statement& s, const std::string& key) {
            s.bind(1, key);
            s.step();
            s.reset();
        };
        for (const std::string& key : keys) {
            const auto item = items_.find(key);
            const auto rows = records_.find(key);
            // The rows' rank is the highest of any row for the key, so one later row is enough to
            // make the rows outrank an older item.
            std::uint32_t rows_rank = 0;
            if (rows != records_.end())
                for (const auto& [id, row] : rows->second) rows_rank = std::max(rows_rank, row.rank);
            // A key's text is either whole or in rows: the later transaction says which.
            if (item != items_.end() && (rows == records_.end() || item->second.rank > rows_rank)) {
                // The key's rows are removed first, so that after this step the key is held only
                // as a whole text.
                run(remove_rows, key);
                put_item.bind(1, key);
                put_item.bind(2, item->second.value);
                put_item.step();
                put_item.reset();
                // Its halves of characters alone only when they were written with this text.
                const auto lone = lone_.find(key);
                // A blob with a different rank belongs to another write of the key, so it is
                // removed rather than paired with this text.
                if (lone != lone_.end() && lone->second.rank == item->second.rank) {
                    put_lone.bind(1, key);
                    put_lone.bind_blob(2, lone->second.value);
                    put_lone.step();
                    put_lone.reset();
                } else {
                    run(remove_lone, key);
                }
                ++written;
                continue;
            }
            // Here the key must be in records_, because it came from one of the two maps and is
            // not an item that wins. Rows also win when their rank equals the item's.
            run(remove_item, key);
            run(remove_lone, key);
            // Rows are upserted by (key, id); rows that SQLite read for this key but that were not
            // found on late pages stay as they were.
            for (const auto& [id, row] : rows->second) {
                put_row.bind(1, key);
                put_row.bind(2, id);
                put_row.bind(3, row.pos);
                put_row.bind(4, row.value);
                put_row.step();
                put_row.reset();
                ++written;
            }
        }
        std::vector<StoredNotice> notices;
        for (const auto& [id, text] : notices_) notices.push_back({id, text});
        store_notices(db, notices);
        db.exec("COMMIT");
        return written;
    }

private:
    void read_leaves() {
        for (std::uint32_t n = 1; n <= f_.last_page(); ++n) {
            // In late mode only the pages copied from late log frames are read; free pages are
            // skipped in both modes.
            if (f_.is_free(n) || (late_ && !f_.late(n))) continue;
            std::string_view page = f_.page(n);
            if (page.empty() || !looks_like_btree(page, n, f_.usable_size())) continue;
            // Interior pages are recorded as well, so gather_orphans does not take them for
            // overflow pages.
            btree_.insert(n);
            if (static_cast<unsigned char>(page[n == 1 ? 100 : 0]) == kTableLeaf) read_leaf(n, page);
        }
    }

    // Every cell of a leaf page of a table: its rowid and payload (followed through its overflow pages).
    void read_leaf(std::uint32_t n, std::string_view page) {
        const std::size_t h = n == 1 ? 100 : 0;
        const auto* p = reinterpret_cast<const unsigned char*>(page.data());
        const std::uint32_t usable = f_.usable_size();
        const std::uint32_t cells = be16(p + h + 3);
        // Rows are ranked by the transaction that wrote their page in late mode, and otherwise by
        // the page's freshness.
        const std::uint32_t rank = late_ ? f_.commit(n) : f_.freshness(n);
        for (std::uint32_t i = 0; i < cells; ++i) {
            const std::uint32_t at = be16(p + h + 8 + 2 * i);
            // A cell must start after the pointer array and inside the usable bytes; otherwise the
            // page after its header is kept in cut_ to be searched.
            if (at < h + 8 + 2 * cells || at >= usable) {
                cut_.emplace_back(page.substr(h));  // its pointers are damaged: its bytes are searched
                continue;
            }
            // A table leaf cell is laid out as a payload-size varint, a rowid varint, the local
            // payload, and then, when the payload overflows, a 4-byte first overflow page number.
            std::uint64_t size = 0, rowid = 0;
            std::size_t a = varint(p + at, p + usable, size);
            std::size_t b = a ? varint(p + at + a, p + usable, rowid) : 0;
            if (b == 0) continue;
            const std::size_t start = at + a + b;
            const std::size_t local = local_size(size);
            // The local part, plus the 4-byte overflow pointer when one is present, must end
            // within the usable bytes.
            if (start + local + (local < size ? 4 : 0) > usable) {
                cut_.emplace_back(page.substr(start));
                continue;
            }
            std::string payload(page.substr(start, local));
            bool whole = local == size || follow(be32(p + start + local), size - local, payload);
            if (!whole) {
                // A payload cut short by a broken chain is still searched later for template
                // records.
                cut_.push_back(std::move(payload));
                continue;
            }
            take_row(static_cast<std::int64_t>(rowid), payload, rank);
        }
    }

    // How much of a payload of `size` bytes stays on a table's leaf page (SQLite's rule).
    std::size_t local_size(std::uint64_t size) const {
        // Worked example: with usable size 4096, x is 4061 and m is 512-23=489. A payload of 5000
        // bytes keeps 489+(4511%4092)=908 bytes on the leaf.
        const std::uint64_t u = f_.usable_size();
        const std::uint64_t x = u - 35;
        if (size <= x) return size;
        const std::uint64_t m = (u - 12) * 32 / 255 - 23;
        const std::uint64_t k = m + (size - m) % (u - 4);
        return k <= x ? k : m;
    }

    // Appends the rest of a payload from its overflow chain; false when the chain breaks.
    bool follow(std::uint32_t page, std::uint64_t remaining, std::string& out) {
        // Each overflow page holds a 4-byte next-page number and then up to usable-4 bytes of
        // payload.
        const std::uint32_t room = f_.usable_size() - 4;
        std::set<std::uint32_t> chain;
        while (remaining > 0) {
            // The walk stops at page 0, at a page past the end, or at a page it has already
            // visited, so a looping chain ends as broken.
            if (page == 0 || page > f_.last_page() || chain.count(page)) break;
            std::string_view data = f_.page(page);
            if (data.empty()) break;
            chain.insert(page);
            const auto take = static_cast<std::uint32_t>(std::min<std::uint64_t>(room, remaining));
            out.append(data.substr(4, take));
            remaining -= take;
            page = be32(reinterpret_cast<const unsigned char*>(data.data()));
        }
        // Pages of broken chains are recorded too, so they are not gathered again as orphans.
        used_.insert(chain.begin(), chain.end());
        return remaining == 0;
    }

    void take_row(std::int64_t rowid, const std::string& payload, std::uint32_t rank) {
        auto values = decode_record(payload);
        if (!values) {
            cut_.push_back(payload);
            return;
        }
        const auto& v = *values;
        auto text = [&](std::size_t i) { return v[i].kind == Value::Text; };
        // Rows are told apart by their shape only: two texts make an item, and text, text,
        // integer, text makes a record row.
        if (v.size() == 2 && text(0) && text(1)) {
            auto [it, fresh] = items_.try_emplace(std::string(v[0].bytes));
            if (fresh || rank > it->second.rank) it->second = {std::string(v[1].bytes), rank};
        } else if (v.size() == 4 && text(0) && text(1) && v[2].kind == Value::Integer && text(3)) {
            take_record(std::string(v[0].bytes), std::string(v[1].bytes), v[2].integer, v[3].bytes, rank);
        } else if (v.size() == 2 && v[0].kind == Value::Null && text(1) && json_scan::is_notice(v[1].bytes)) {
            notices_[rowid] = std::string(v[1].bytes);
        } else if (v.size() == 2 && text(0) && v[1].kind == Value::Blob) {
            auto [it, fresh] = lone_.try_emplace(std::string(v[0].bytes));
            if (fresh || rank > it->second.rank) it->second = {std::string(v[1].bytes), rank};
        }
    }

    void take_record(const std::string& key, const std::string& id, std::int64_t pos, std::string_view value,
                     std::uint32_t rank) {
        // The value must be exactly one JSON value from its first byte to its last.
        if (json_scan::value_end(value, 0) != value.size()) {
            cut_.emplace_back(value);  // its bytes were damaged
            return;
        }
        std::size_t end = 0;
        auto t = json_scan::template_at(value, 0, end);
        // A row without a readable template has updatedAt 0, so on equal rank any dated row
        // replaces it.
        const double updated = t ? t->updated_at : 0;
        auto [it, fresh] = records_[key].try_emplace(id);
        RecordRow& row = it->second;
        // The higher rank wins. On equal rank, the later updatedAt wins, and a tie keeps the first
        // row read.
        if (fresh || rank > row.rank || (rank == row.rank && updated > row.updated_at))
            row = {pos, std::string(value), rank, updated};
    }

    // Pages that are neither b-tree pages, nor free, nor part of a chain that was read: what is left of
    // overflow chains whose start is lost, joined in their own order.
    void gather_orphans() {
        std::unordered_map<std::uint32_t, std::uint32_t> next;
        std::unordered_set<std::uint32_t> pointed;
        // Page 1 always holds the tree header, so the search starts at page 2.
        for (std::uint32_t n = 2; n <= f_.last_page(); ++n) {
            if (btree_.count(n) || used_.count(n) || f_.is_free(n) || f_.page(n).empty()) continue;
            // Every candidate's first four bytes are read as an overflow next-page number.
            next[n] = be32(reinterpret_cast<const unsigned char*>(f_.page(n).data()));
        }
        // A page counts as pointed to only by a candidate, so a page with no candidate before it
        // starts a chain.
        for (const auto& [n, to] : next)
            if (next.count(to)) pointed.insert(to);
        std::set<std::uint32_t> order;
        for (const auto& [n, to] : next) order.insert(n);
        std::unordered_set<std::uint32_t> done;
        auto walk = [&](std::uint32_t n) {
            std::string bytes;
            while (next.count(n) && done.insert(n).second) {
                bytes.append(f_.page(n).substr(4, f_.usable_size() - 4));
                n = next[n];
            }
            if (!bytes.empty()) cut_.push_back(std::move(bytes));
        };
        // Chain heads are walked in page order, each absorbing the pages it leads to. For example,
        // 7→9→0 becomes one run of 7 and then 9.
        for (std::uint32_t n : order)
            if (!pointed.count(n)) walk(n);
        for (std::uint32_t n : order) walk(n);  // what is left is in cycles
    }

    Salvaged result() {
        Salvaged out;
        for (auto& [key, found] : items_) out.items[key] = std::move(found.value);
        bool whole_library = false;
        json_scan::TemplateSet kept;
        for (auto& [key, rows] : records_) {
            std::vector<RecordRow*> ordered;
            // The stable sort keeps rows with equal pos in id order, which is the std::map's
            // order.
            for (auto& [id, row] : rows) ordered.push_back(&row);
            std::stable_sort(ordered.begin(), ordered.end(),
                             [](const RecordRow* a, const RecordRow* b) { return a->pos < b->pos; });
            std::string text = "[";
            for (const RecordRow* row : ordered) {
                if (text.size() > 1) text += ',';
                text += row->value;
                std::size_t end = 0;
                // The ids of library templates read from rows are remembered, so the last resort
                // does not add them twice.
                if (key == kLibraryKey)
                    if (auto t = json_scan::template_at(row->value, 0, end)) kept.add(std::move(*t));
            }
            out.items[key] = text + "]";
            if (key == kLibraryKey) whole_library = true;
        }
        auto library = out.items.find(kLibraryKey);
        // A library held as one text counts as whole only if it parses as an array; otherwise its
        // bytes are moved to cut_ for the scan.
        if (!records_.count(kLibraryKey) && library != out.items.end()) {
            whole_library = json_scan::array_length(library->second).has_value();
            if (!whole_library) {
                cut_.push_back(library->second);
                out.items.erase(library);
            }
        }
        // The last resort: template records in what could not be decoded, added to what was.
        if (!whole_library || !cut_.empty()) {
            gather_orphans();
            json_scan::TemplateSet found;
            for (const auto& bytes : cut_) found.scan(bytes);
            std::string extra;
            std::size_t added = 0;
            for (const auto& t : found.records()) {
                // Found records are appended only when their id is not already among the library's
                // rows.
                if (kept.contains(t.id)) continue;
                extra += (extra.empty() ? "" : ",") + t.text;
                ++added;
            }
            // A library that was already whole as one text is left unchanged.
            if (added > 0 && (!whole_library || records_.count(kLibraryKey))) {
                std::string& text = out.items[kLibraryKey];
                if (text.empty()) text = "[]";
                // The extra records go in before the closing bracket. For example, "[a]" becomes
                // "[a,x]", and "[]" becomes "[x]".
                text.insert(text.size() - 1, (text.size() > 2 ? "," : "") + extra);
                host::log_warn("[storage] " + std::to_string(added) +
                               " templates were found in the damaged file's undecodable bytes");
            }
        }
        if (auto it = out.items.find(kLibraryKey); it != out.items.end())
            out.templates = json_scan::array_length(it->second).value_or(0);
        for (auto& [id, text] : notices_) out.notices.emplace_back(id, std::move(text));
        return out;
    }

    const PageFile& f_;
    const bool late_;
    std::set<std::uint32_t> btree_;  // pages that are b-tree pages
    std::set<std::uint32_t> used_;   // overflow pages already read as part of a chain
    std::vector<std::string> cut_;   // bytes that could not be decoded, for the last resort
    std::map<std::string, Found> items_;
    std::map<std::string, Found> lone_;  // lone_surrogates: a key's halves of characters alone
    std::map<std::string, std::map<std::string, RecordRow>> records_;
    std::map<std::int64_t, std::string> notices_;
};

// A file that SQLite reads soundly, but whose log holds committed transactions past a damaged frame: what
// SQLite reads of it, with the rows those transactions wrote put over it (on a private copy). None when
// SQLite does not read it soundly.
std::optional<Salvaged> with_late_rows(const std::filesystem::path& file, const PageFile& pages) {
    // The result stays empty when the copy fails quick_check or is not one of this program's
    // files, and the caller then salvages page by page.
    std::optional<Salvaged> out;
    try {
        read_snapshot(file, [&](Connection& db) {
            if (db.quick_check() != "ok" || !db.is_ours()) return;
            db.upgrade_layout();
            // In late mode only the rows from pages of late frames are written over what SQLite
            // read from the copy.
            const std::size_t rows = Salvager(pages, true).write_late(db);
            Contents contents = db.read_contents();
            Salvaged salvaged;
            salvaged.items = std::move(contents.items);
            salvaged.lone = std::move(contents.lone);
            for (auto& n : read_notices(db)) salvaged.notices.emplace_back(n.id, std::move(n.json));
            if (auto it = salvaged.items.find(kLibraryKey); it != salvaged.items.end())
                salvaged.templates = json_scan::array_length(it->second).value_or(0);
            host::log_warn("[storage] " + std::to_string(rows) +
                           " rows of the log past its damaged part were put over what SQLite reads");
            out = std::move(salvaged);
        });
    } catch (const DbError& e) {
        host::log_warn("[storage] " + file.string() + " cannot be read with its log (" + e.what() +
                       "); salvaged page by page");
        return std::nullopt;
    }
    return out;
}

}  // namespace

Salvaged salvage_file(const std::filesystem::path& file) {
    try {
        PageFile pages(file);
        // SQLite is tried first only when the log holds late frames; otherwise, or when that read
        // fails, every page is decoded.
        if (pages.has_late())
            if (auto read = with_late_rows(file, pages)) return std::move(*read);
        return Salvager(pages).run();
    } catch (const std::exception& e) {
        // Any exception, including one from opening the PageFile, gives an empty result.
        host::log_error("[storage] nothing could be salvaged of " + file.string() + ": " + e.what());
        return {};
    }
}

}  // namespace storage
