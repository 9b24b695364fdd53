// A write of the page as the store reads it (storage/page_write.h): it is read or refused with BadWrite,
// never anything else, and what it reads holds together: the halves of characters of a text stand at its
// U+FFFD in order, a change of rows names each id once per list, each record is of its own id, and the
// change made on rows gives a text of them.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <variant>

#include "storage/page_write.h"

namespace {

void check_text(const std::string& input, const storage::Write& w) {
    const std::size_t body = input.find('\n') + 1;
    if (!w.value) {
        if (body != input.size()) __builtin_trap();
        return;
    }
    if (*w.value != input.substr(body)) __builtin_trap();
    for (std::size_t i = 1; i < w.lone.size(); ++i)
        if (w.lone[i].offset <= w.lone[i - 1].offset) __builtin_trap();
    for (const auto& l : w.lone)
        if (l.unit < 0xD800 || l.unit > 0xDFFF) __builtin_trap();
}

template <class Ids>
void once_each(const Ids& ids) {
    std::set<std::string> seen;
    for (const auto& id : ids)
        if (id.empty() || !seen.insert(id).second) __builtin_trap();
}

void check_rows(const storage::RecordsWrite& w) {
    if (!storage::is_record_key(w.key)) __builtin_trap();
    std::set<std::string> seen;
    for (const auto& [id, value] : w.put) {
        auto own = storage::record_id(value);
        if (!own || *own != id || !seen.insert(id).second) __builtin_trap();
    }
    once_each(w.remove);
    if (w.order) once_each(*w.order);
    storage::Rows rows;
    storage::apply_records(rows, w);
    const std::string text = storage::text_of(rows);
    if (text.empty() || text.front() != '[' || text.back() != ']') __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    storage::Change change;
    try {
        change = storage::read_page_write(input);
    } catch (const storage::BadWrite&) {
        return 0;
    }
    if (const auto* w = std::get_if<storage::Write>(&change)) {
        check_text(input, *w);
    } else {
        check_rows(std::get<storage::RecordsWrite>(change));
    }
    return 0;
}
