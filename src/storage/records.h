#pragma once
// The library's text kept as one row per template. The page stores its library (a JSON array of
// records, each with an id) under one key; the store keeps each element as a row of its own, so that a
// change of one template writes one row and a damaged page of the file loses only the rows on it. The
// text given back is "[" + the rows' texts in their order joined with "," + "]", byte for byte the text
// the page stored.
//
// A text is split only when that holds for every element as the page itself would write it: the page
// compares each record's JSON.stringify with the row it last handed over, so a row must be exactly that
// text. Everything else (not an array, an element that is no object or has no usable id, an id repeated,
// a blank or an escape that JSON.stringify would not write) is kept whole, as any other key's text.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace storage {

// The keys whose text is kept as rows when it can be: the template library.
bool is_record_key(std::string_view key);

// One element of a record key's text: its id (the JSON text of the id, a number or a quoted text) and the
// element's own text.
struct Element {
    std::string_view id;
    std::string_view value;
};

// The elements of `text` when it is kept as rows: a JSON array of one element or more, each an object in
// the form JSON.stringify writes, with an "id" that is a number or a text, every id once. nullopt: the
// text is kept whole.
std::optional<std::vector<Element>> split_records(std::string_view text);

// The id of one record's text as the page writes it (JSON.stringify of an object with an "id" that is a
// number or a text): a row of its own. nullopt when it is no such text. Any number and any key pass here:
// what the page wrote is what JSON.stringify gives back of it, whatever split_records would keep whole.
std::optional<std::string_view> record_id(std::string_view value);

// A record key's text from its rows' texts, in order.
std::string join_records(const std::vector<std::string_view>& values);

// The text of a record key with no rows: the empty library. Kept whole.
inline constexpr std::string_view kNoRecords = "[]";

// A change of a record key's rows, as the page sends it: the records whose text changed (or that are
// new), the ids removed, and either the new order when it changed, or where the few rows that are new
// or moved now stand. `replace`: the key's rows are exactly `put` (in `order`, or in the order given),
// whatever was there.
struct RecordsWrite {
    std::string key;
    bool replace = false;
    std::vector<std::pair<std::string, std::string>> put;  // id, text
    std::vector<std::string> remove;
    std::optional<std::vector<std::string>> order;
    // Made one after the other, after the removals and the puts: the row of the first id (a new one, or
    // one the key has) goes right after the row of the second, or to the front when that is empty.
    std::vector<std::pair<std::string, std::string>> place;
};

// The rows of a key in their order: id, text.
using Rows = std::vector<std::pair<std::string, std::string>>;

// The rows a key's text stands for: its elements when it splits, none otherwise (nor for no text).
Rows rows_of(std::optional<std::string_view> text);

// The rows a change of rows is made on when the key holds `text` whole: none for no text or the empty
// library, its elements when it splits; nullopt for any other text, which no rows stand for (a change of
// rows made on it would drop it: it waits for the page's library whole). A text that held halves of
// characters alone is never one (its U+FFFD are not what the page stored): the caller does not ask.
std::optional<Rows> rows_for_change(std::optional<std::string_view> text);

// `rows` changed as `write` says, in the store's own terms: a replace starts from no rows; removed ids
// go; a put replaces the row of its id, or is added at the end; an order puts the rows in that order
// and drops every row it does not name (ids it names without a row are passed over); each placement
// moves its row right after the one it names. False, and `rows` not to be used, when a placement names
// a row the key does not have: the page holds something else than the store.
[[nodiscard]] bool apply_records(Rows& rows, const RecordsWrite& write);

// The key's text for its rows (the empty library for none).
std::string text_of(const Rows& rows);

// Whether the text names a record as encrypted (the page's "isEncrypted":true), counted: a save that
// raises the count turned a plain text into cipher text.
std::size_t encrypted_marks(std::string_view text);

}  // namespace storage
