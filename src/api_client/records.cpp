/*
 * Turns each reply record into an OrderedJson object whose keys are set in struct field order, so
 * the written text follows that order. Free JSON inside a record (the download's data, the
 * status's devices) is rebuilt through ordered, which inserts keys in the ascending order a Json
 * object iterates in, so those parts stay sorted at every depth.
 */
#include "api_client/records.h"

namespace api_client {
namespace {

// An any-JSON value inside a record keeps its own (sorted) form. Values come from parse_body (json_text.h),
// whose depth limit bounds this recursion.
OrderedJson ordered(const Json& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            OrderedJson o = OrderedJson::object();
            // items() of a Json object runs in ascending key order and ordered_json keeps
            // insertion order, so {"b":1,"a":2} comes out as {"a":2,"b":1}.
            for (const auto& [key, item] : v.items()) o[key] = ordered(item);
            return o;
        }
        case Json::value_t::array: {
            OrderedJson a = OrderedJson::array();
            for (const auto& item : v) a.push_back(ordered(item));
            return a;
        }
        case Json::value_t::boolean:
            return v.get<bool>();
        case Json::value_t::number_integer:
            // Each number keeps its kind, signed, unsigned or floating, so a large unsigned value
            // is not narrowed to a signed one.
            return v.get<std::int64_t>();
        case Json::value_t::number_unsigned:
            return v.get<std::uint64_t>();
        case Json::value_t::number_float:
            return v.get<double>();
        case Json::value_t::string:
            return v.get_ref<const std::string&>();
        // Null and any kind not listed above become null.
        default:
            return nullptr;
    }
}

}  // namespace

OrderedJson to_ordered_json(const VersionInfo& r) {
    OrderedJson o = OrderedJson::object();
    o["hasUpdate"] = r.has_update;
    o["version"] = r.version;
    o["url"] = r.url;
    // size is written as a JSON integer, 0 when the reply left it out.
    o["size"] = r.size;
    o["releaseNotes"] = r.release_notes;
    o["forceUpdate"] = r.force_update;
    return o;
}

OrderedJson to_ordered_json(const PatchInfo& r) {
    OrderedJson o = OrderedJson::object();
    o["hasUpdate"] = r.has_update;
    o["version"] = r.version;
    o["type"] = r.type;
    o["url"] = r.url;
    o["sha256"] = r.sha256;
    o["size"] = r.size;
    o["releaseNotes"] = r.release_notes;
    o["minVersion"] = r.min_version;
    o["forceUpdate"] = r.force_update;
    return o;
}

OrderedJson to_ordered_json(const SyncUploadResult& r) {
    OrderedJson o = OrderedJson::object();
    o["userId"] = r.user_id;
    o["syncedAt"] = r.synced_at;
    o["deviceId"] = r.device_id;
    o["lastModified"] = r.last_modified;
    return o;
}

OrderedJson to_ordered_json(const SyncDownloadResult& r) {
    OrderedJson o = OrderedJson::object();
    o["userId"] = r.user_id;
    // A default Json is null, so a reply without data writes "data":null here.
    o["data"] = ordered(r.data);
    o["lastSync"] = r.last_sync;
    o["lastModified"] = r.last_modified;
    o["hasData"] = r.has_data;
    return o;
}

OrderedJson to_ordered_json(const SyncStatusResult& r) {
    OrderedJson o = OrderedJson::object();
    o["userId"] = r.user_id;
    o["lastModified"] = r.last_modified;
    o["lastSync"] = r.last_sync;
    o["deviceCount"] = r.device_count;
    OrderedJson devices = OrderedJson::array();
    // Each device entry is rebuilt on its own, in vector order; an empty vector writes [].
    for (const auto& d : r.devices) devices.push_back(ordered(d));
    o["devices"] = std::move(devices);
    return o;
}

}  // namespace api_client
