// A record key's text as the store splits it into rows (storage/records.h): a text that splits is its
// rows' texts joined back byte for byte, each row a record of its own id, every id once; a text read as
// one record names an id that is part of it.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "storage/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto id = storage::record_id(text)) {
        if (id->empty() || id->data() < text.data() || id->data() + id->size() > text.data() + text.size())
            __builtin_trap();
    }
    (void)storage::encrypted_marks(text);
    auto elements = storage::split_records(text);
    if (!elements) {
        if (!storage::rows_of(text).empty()) __builtin_trap();
        return 0;
    }
    std::vector<std::string_view> values;
    std::set<std::string_view> ids;
    for (const auto& e : *elements) {
        auto own = storage::record_id(e.value);
        if (!own || *own != e.id || !ids.insert(e.id).second) __builtin_trap();
        values.push_back(e.value);
    }
    if (storage::join_records(values) != text) __builtin_trap();
    const storage::Rows rows = storage::rows_of(text);
    if (rows.size() != elements->size() || storage::text_of(rows) != text) __builtin_trap();
    return 0;
}
