#pragma once
// The records the cloud service answers with, and how the host writes them back to the page: every field,
// present or defaulted, in the order below, as one compact JSON object.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace api_client {

using Json = nlohmann::json;                 // free values: keys written in ascending order
using OrderedJson = nlohmann::ordered_json;  // records: keys written in field order

// Answer of the version check.
struct VersionInfo {
    bool has_update = false;  // hasUpdate (required)
    std::string version;
    std::string url;
    std::int64_t size = 0;
    std::string release_notes;  // releaseNotes
    bool force_update = false;  // forceUpdate
};

// Answer of the patch check.
struct PatchInfo {
    bool has_update = false;  // hasUpdate (required)
    std::string version;
    std::string type;
    std::string url;
    std::string sha256;
    std::int64_t size = 0;
    std::string release_notes;  // releaseNotes
    std::string min_version;    // minVersion
    bool force_update = false;  // forceUpdate
};

// Answer of the sync upload.
struct SyncUploadResult {
    std::string user_id;             // userId
    std::string synced_at;           // syncedAt
    std::string device_id;           // deviceId
    std::int64_t last_modified = 0;  // lastModified (required)
};

// Answer of the sync download.
struct SyncDownloadResult {
    std::string user_id;  // userId
    Json data;            // the stored sync payload, passed on unread
    std::string last_sync;
    std::int64_t last_modified = 0;
    bool has_data = false;
};

// Answer of the sync status.
struct SyncStatusResult {
    std::string user_id;
    std::int64_t last_modified = 0;
    std::string last_sync;
    std::int32_t device_count = 0;
    std::vector<Json> devices;
};

OrderedJson to_ordered_json(const VersionInfo& r);
OrderedJson to_ordered_json(const PatchInfo& r);
OrderedJson to_ordered_json(const SyncUploadResult& r);
OrderedJson to_ordered_json(const SyncDownloadResult& r);
OrderedJson to_ordered_json(const SyncStatusResult& r);

// The compact text of a record, keys in field order.
template <class Record>
std::string write_record(const Record& r) {
    return to_ordered_json(r).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The record as a command's value: its text, so that the page gets the keys in field order.
template <class Record>
shell::JsonText record_value(const Record& r) {
    return shell::JsonText{write_record(r)};
}

}  // namespace api_client
