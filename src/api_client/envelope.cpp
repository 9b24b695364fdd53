/*
 * Reads the cloud service's JSON replies into typed records by checking each field against a table
 * of specs. read_fields is the core: it accepts a record as an object (by key, unknown keys
 * skipped) or as an array (by position), checks each value's kind, and returns one slot per field
 * pointing into the input. The *_at builders turn slots into records, so an absent field becomes
 * an empty string, false or 0. read_envelope reads the outer code/data/message wrapper and passes
 * "data" to one of those builders, so a fault names where it happened.
 */
#include "api_client/envelope.h"

#include <span>
#include <string_view>
#include <vector>

#include "host/args.h"

namespace api_client {
namespace {

// Any and Sequence are judged here; the other kinds accept whatever host::detail::convert accepts
// for that C++ type.
enum class Kind { Bool, Text, I32, I64, Any, Sequence };

// required makes a missing key, or an array too short to reach the field, a fault.
struct FieldSpec {
    std::string_view key;
    Kind kind;
    bool required = false;
    bool null_is_default = false;  // JSON null reads as the default (else it is a fault of type)
};

struct RecordSpec {
    std::string_view name;  // "struct VersionInfo"
    std::span<const FieldSpec> fields;
};

// The value of each field in field order, as found in the input; null when absent or defaulted.
using Slots = std::vector<const Json*>;

// For example " at `data.size`"; a top-level fault gets no suffix.
std::string where(const std::string& path) { return path.empty() ? "" : " at `" + path + "`"; }

// join("data", "size") gives "data.size"; join("", "code") gives "code".
std::string join(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

shell::Error fault(std::string message, const std::string& path) {
    return shell::fail(message + where(path));
}

// A 7-element array for kVersion gives "invalid length 7, expected struct VersionInfo with 6
// elements".
std::string expected_length(const RecordSpec& spec, std::size_t got) {
    return "invalid length " + std::to_string(got) + ", expected " + std::string(spec.name) + " with " +
           std::to_string(spec.fields.size()) + " elements";
}

// Whether v has the field's kind; `why` says how it does not.
bool check(const Json& v, Kind kind, std::string& why) {
    // A string passes Text at once; any other value passes only if convert turns it into a string.
    switch (kind) {
        case Kind::Bool: {
            bool b;
            return host::detail::convert(v, &b, why);
        }
        case Kind::Text: {
            if (v.is_string()) return true;
            std::string s;
            return host::detail::convert(v, &s, why);
        }
        case Kind::I32: {
            std::int32_t n;
            return host::detail::convert(v, &n, why);
        }
        case Kind::I64: {
            std::int64_t n;
            return host::detail::convert(v, &n, why);
        }
        case Kind::Sequence:
            if (v.is_array()) return true;
            why = "invalid type: " + host::detail::describe(v) + ", expected a sequence";
            return false;
        case Kind::Any:
            return true;
    }
    // Reached only by a value outside the enum.
    return false;
}

// One field's value (by key or by position) into its slot.
std::optional<shell::Error> take(const Json& v, const FieldSpec& field, const std::string& path,
                                 const Json*& slot) {
    // The slot stays null, so the builder's default applies; a null in a field without
    // null_is_default goes through check like any other value.
    if (v.is_null() && field.null_is_default) return std::nullopt;
    std::string why;
    if (!check(v, field.kind, why)) return fault(why, join(path, field.key));
    slot = &v;
    return std::nullopt;
}

shell::Result<Slots> read_fields(const Json& v, const RecordSpec& spec, const std::string& path) {
    Slots slots(spec.fields.size(), nullptr);
    if (v.is_object()) {
        // Keys are walked in the input's order, so with several bad fields the fault names the
        // first bad key met.
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (std::size_t i = 0; i < spec.fields.size(); ++i) {
                if (spec.fields[i].key != it.key()) continue;
                if (auto e = take(it.value(), spec.fields[i], path, slots[i])) return *e;
                break;
            }
        }
        // Required fields are checked only after every key, so a type fault is reported before a
        // missing field.
        for (std::size_t i = 0; i < spec.fields.size(); ++i) {
            if (spec.fields[i].required && !slots[i]) {
                return fault("missing field `" + std::string(spec.fields[i].key) + "`", path);
            }
        }
        return slots;
    }
    if (v.is_array()) {
        // Fewer elements than fields is allowed when the missing trailing fields are optional.
        // kUpload's lastModified is required at index 3, so a 3-element array fails with "invalid
        // length 3, expected struct SyncUploadResult with 4 elements".
        if (v.size() > spec.fields.size()) return fault(expected_length(spec, v.size()), path);
        for (std::size_t i = 0; i < spec.fields.size(); ++i) {
            if (i < v.size()) {
                if (auto e = take(v[i], spec.fields[i], path, slots[i])) return *e;
            } else if (spec.fields[i].required) {
                return fault(expected_length(spec, v.size()), path);
            }
        }
        return slots;
    }
    // A string, number, bool or null where a record is expected is a type fault naming the record.
    return fault("invalid type: " + host::detail::describe(v) + ", expected " + std::string(spec.name), path);
}

std::string text(const Json* v) { return v ? v->get<std::string>() : std::string(); }
bool flag(const Json* v) { return v && v->get<bool>(); }
// The result of convert is not checked, because the slot already passed check for its kind; an
// absent slot gives 0.
std::int64_t i64(const Json* v) {
    std::int64_t n = 0;
    std::string why;
    if (v) host::detail::convert(*v, &n, why);
    return n;
}

// Only hasUpdate is required, and a null in any of these fields is a type fault.
constexpr FieldSpec kVersionFields[] = {
    {"hasUpdate", Kind::Bool, true}, {"version", Kind::Text},     {"url", Kind::Text}, {"size", Kind::I64},
    {"releaseNotes", Kind::Text},    {"forceUpdate", Kind::Bool},
};
constexpr RecordSpec kVersion{"struct VersionInfo", kVersionFields};

constexpr FieldSpec kPatchFields[] = {
    {"hasUpdate", Kind::Bool, true},
    {"version", Kind::Text},
    {"type", Kind::Text},
    {"url", Kind::Text},
    {"sha256", Kind::Text},
    {"size", Kind::I64},
    {"releaseNotes", Kind::Text},
    {"minVersion", Kind::Text},
    {"forceUpdate", Kind::Bool},
};
constexpr RecordSpec kPatch{"struct PatchInfo", kPatchFields};

// lastModified must be present; the other three default to empty text.
constexpr FieldSpec kUploadFields[] = {
    {"userId", Kind::Text},
    {"syncedAt", Kind::Text},
    {"deviceId", Kind::Text},
    {"lastModified", Kind::I64, true},
};
constexpr RecordSpec kUpload{"struct SyncUploadResult", kUploadFields};

// Every field here is optional and accepts null as its default.
constexpr FieldSpec kDownloadFields[] = {
    {"userId", Kind::Text, false, true},   {"data", Kind::Any, false, true},
    {"lastSync", Kind::Text, false, true}, {"lastModified", Kind::I64, false, true},
    {"hasData", Kind::Bool, false, true},
};
constexpr RecordSpec kDownload{"struct SyncDownloadResult", kDownloadFields};

constexpr FieldSpec kStatusFields[] = {
    {"userId", Kind::Text, false, true},      {"lastModified", Kind::I64, false, true},
    {"lastSync", Kind::Text, false, true},    {"deviceCount", Kind::I32, false, true},
    {"devices", Kind::Sequence, false, true},
};
constexpr RecordSpec kStatus{"struct SyncStatusResult", kStatusFields};

// code is optional but not null-tolerant: an absent code leaves ApiResponse's own default, while
// "code": null is a fault.
constexpr FieldSpec kEnvelopeFields[] = {
    {"code", Kind::I32},
    {"data", Kind::Any, false, true},
    {"message", Kind::Text, false, true},
};
constexpr RecordSpec kEnvelope{"struct ApiResponse", kEnvelopeFields};

shell::Result<VersionInfo> version_at(const Json& v, const std::string& path) {
    auto s = read_fields(v, kVersion, path);
    if (!s) return shell::fail(s.error());
    const Slots& f = s.value();
    return VersionInfo{flag(f[0]), text(f[1]), text(f[2]), i64(f[3]), text(f[4]), flag(f[5])};
}

shell::Result<PatchInfo> patch_at(const Json& v, const std::string& path) {
    auto s = read_fields(v, kPatch, path);
    if (!s) return shell::fail(s.error());
    const Slots& f = s.value();
    return PatchInfo{flag(f[0]), text(f[1]), text(f[2]), text(f[3]), text(f[4]),
                     i64(f[5]),  text(f[6]), text(f[7]), flag(f[8])};
}

shell::Result<SyncUploadResult> upload_at(const Json& v, const std::string& path) {
    auto s = read_fields(v, kUpload, path);
    if (!s) return shell::fail(s.error());
    const Slots& f = s.value();
    return SyncUploadResult{text(f[0]), text(f[1]), text(f[2]), i64(f[3])};
}

shell::Result<SyncDownloadResult> download_at(const Json& v, const std::string& path) {
    auto s = read_fields(v, kDownload, path);
    if (!s) return shell::fail(s.error());
    const Slots& f = s.value();
    // Absent or null data becomes JSON null rather than an empty slot.
    return SyncDownloadResult{text(f[0]), f[1] ? *f[1] : Json(nullptr), text(f[2]), i64(f[3]), flag(f[4])};
}

shell::Result<SyncStatusResult> status_at(const Json& v, const std::string& path) {
    auto s = read_fields(v, kStatus, path);
    if (!s) return shell::fail(s.error());
    const Slots& f = s.value();
    SyncStatusResult r{text(f[0]), i64(f[1]), text(f[2]), 0, {}};
    // The I32 check has already bounded the value, so narrowing the 64-bit read keeps it.
    if (f[3]) r.device_count = static_cast<std::int32_t>(i64(f[3]));
    // Copies each element of the array as it is; the elements are not checked.
    if (f[4]) r.devices.assign(f[4]->begin(), f[4]->end());
    return r;
}

shell::Result<Json> any_at(const Json& v, const std::string&) { return v; }

template <class T, class ReadData>
shell::Result<ApiResponse<T>> read_envelope(const Json& reply, ReadData read_data) {
    auto s = read_fields(reply, kEnvelope, "");
    if (!s) return shell::fail(s.error());
    const Slots& f = s.value();
    ApiResponse<T> r;
    // When code is absent, r.code keeps the value ApiResponse<T> gives it by default.
    if (f[0]) r.code = static_cast<std::int32_t>(i64(f[0]));
    if (f[1]) {
        // Inner faults then read, for example, "missing field `hasUpdate` at `data`".
        auto data = read_data(*f[1], "data");
        if (!data) return shell::fail(data.error());
        r.data = std::move(data.value());
    }
    if (f[2]) r.message = f[2]->get<std::string>();
    return r;
}

}  // namespace

// These readers start at an empty path, so their faults carry no location.
shell::Result<VersionInfo> read_version_info(const Json& v) { return version_at(v, ""); }
shell::Result<PatchInfo> read_patch_info(const Json& v) { return patch_at(v, ""); }
shell::Result<SyncUploadResult> read_sync_upload_result(const Json& v) { return upload_at(v, ""); }
shell::Result<SyncDownloadResult> read_sync_download_result(const Json& v) { return download_at(v, ""); }
shell::Result<SyncStatusResult> read_sync_status_result(const Json& v) { return status_at(v, ""); }

shell::Result<ApiResponse<VersionInfo>> read_version_response(const Json& reply) {
    return read_envelope<VersionInfo>(reply, version_at);
}
shell::Result<ApiResponse<PatchInfo>> read_patch_response(const Json& reply) {
    return read_envelope<PatchInfo>(reply, patch_at);
}
shell::Result<ApiResponse<SyncUploadResult>> read_sync_upload_response(const Json& reply) {
    return read_envelope<SyncUploadResult>(reply, upload_at);
}
shell::Result<ApiResponse<SyncDownloadResult>> read_sync_download_response(const Json& reply) {
    return read_envelope<SyncDownloadResult>(reply, download_at);
}
shell::Result<ApiResponse<SyncStatusResult>> read_sync_status_response(const Json& reply) {
    return read_envelope<SyncStatusResult>(reply, status_at);
}
shell::Result<ApiResponse<Json>> read_any_response(const Json& reply) {
    return read_envelope<Json>(reply, any_at);
}

}  // namespace api_client
