#pragma once
// Notices kept with the data until the user has seen them (a damaged file set aside and what came back
// of it): table `notices` of the storage file, made when it is first needed. Each has an id the page
// names when it has shown the notice; the row is deleted then.
#include <cstdint>
#include <string>
#include <vector>

#include "storage/database.h"

namespace storage {

inline constexpr const char* kNoticesTable = "notices";

struct StoredNotice {
    std::int64_t id = 0;
    std::string json;  // the notice as the page gets it, its id included
};

// A new notice id: unique enough, and exact as a number of the page's script (below 2^53).
std::int64_t new_notice_id();

// Adds the notices (the table made when missing), in the caller's transaction or as one of their own.
void store_notices(Connection& db, const std::vector<StoredNotice>& notices);
// Every stored notice; none when the file has no table of them.
std::vector<StoredNotice> read_notices(Connection& db);
// Whether the notice is stored.
bool has_notice(Connection& db, std::int64_t id);
void forget_notice(Connection& db, std::int64_t id);

}  // namespace storage
