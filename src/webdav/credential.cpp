/*
 * Keeps the one WebDAV password in the Secret Service through libsecret. Each job opens the
 * service with a session, builds the attribute table that names the entry, then makes one blocking
 * store call. Owned wrappers release the service, table, value and error on every return path.
 * Each command hands its job to run_job, which runs it on the runtime's blocking pool. run_job
 * turns a thrown exception, an unopened store or a failed operation into a command error, in that
 * order, and otherwise returns the value or null.
 */
#include "webdav/credential.h"

#include <libsecret/secret.h>

#include <exception>
#include <memory>

namespace webdav {
namespace {

// Built once, on the first call, as a function-local static; the attribute list ends with the
// null-named entry that terminates it.
const SecretSchema* schema() {
    static const SecretSchema s = {"com.zorvane.template.WebdavPassword",
                                   SECRET_SCHEMA_NONE,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, {}}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// One deleter for every wrapped type, picked by overload, so each Owned<T> releases with the
// matching unref or free call.
struct Unref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
    void operator()(SecretService* s) const { g_object_unref(s); }
    void operator()(SecretValue* v) const { secret_value_unref(v); }
    void operator()(GError* e) const { g_error_free(e); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

// A null error, or one without a message, gives a fixed text.
std::string describe(GError* error) { return error && error->message ? error->message : "unknown failure"; }

// The entry: the store (with a session for carrying secrets) and the attributes that name it.
struct Entry {
    Owned<SecretService> service;
    Owned<GHashTable> attributes;
    std::string open_error;
};

Entry open_entry() {
    Entry entry;
    GError* error = nullptr;
    entry.service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    // Owned before the service is checked, so the error is freed on both paths; describe has
    // already copied its message by then.
    Owned<GError> owned_error(error);
    if (!entry.service) {
        entry.open_error = describe(error);
        return entry;
    }
    // Built only when the service opened; every job checks service first and never touches
    // attributes otherwise.
    entry.attributes.reset(secret_attributes_build(schema(), "service", kCredentialService, "username",
                                                   kCredentialUser, nullptr));
    return entry;
}

// UTF-16 code units of a UTF-8 text: one per code point, two for those beyond the Basic Multilingual
// Plane (four-byte sequences).
std::size_t utf16_units(const std::string& text) {
    // Counts each byte that is not a continuation byte once, and each lead byte of 0xF0 or more
    // once again: C3 A9 gives 1, F0 9F 98 80 gives 2.
    std::size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xc0) != 0x80) ++units;
        if (c >= 0xf0) ++units;
    }
    return units;
}

// Rethrows only to recover the message: a std::exception gives what(), anything else a fixed text.
std::string failure_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "the job ended with an unknown failure";
    }
}

// Runs a job on the pool for blocking work; a job that could not finish is the task's own failure.
template <class Job>
rt::Task<host::CommandResult> run_job(host::Host& host, Job& job, const char* failed_prefix) {
    std::exception_ptr failure;
    StoreResult r;
    try {
        r = co_await host.runtime().blocking(job);
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked in order: a thrown job, then a store that did not open, then a failed operation; on
    // success a missing value becomes JSON null.
    if (failure) co_return host::CommandError{"系统凭据库任务执行失败: " + failure_text(failure)};
    if (!r.open_error.empty()) co_return host::CommandError{"打开系统凭据库失败: " + r.open_error};
    if (!r.error.empty()) co_return host::CommandError{failed_prefix + r.error};
    co_return r.value ? host::Json(std::move(*r.value)) : host::Json(nullptr);
}

}  // namespace

StoreResult save_webdav_password_job(const std::string& password) {
    Entry entry = open_entry();
    if (!entry.service) return {entry.open_error, {}, {}};
    // Checked after the store opens, so an unreachable store is reported first; 640 code points
    // beyond the Basic Multilingual Plane already reach the 1280-unit limit.
    if (utf16_units(password) > kMaxPasswordUnits) {
        return {{},
                "the password is longer than " + std::to_string(kMaxPasswordUnits) + " UTF-16 code units",
                {}};
    }
    Owned<SecretValue> value(
        secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
    GError* error = nullptr;
    const bool stored = secret_service_store_sync(
        entry.service.get(), schema(), entry.attributes.get(), SECRET_COLLECTION_DEFAULT,
        "WebDAV password (Zorvane Plenora)", value.get(), nullptr, &error);
    Owned<GError> owned_error(error);
    if (!stored) return {{}, describe(error), {}};
    return {};
}

StoreResult get_webdav_password_job() {
    Entry entry = open_entry();
    if (!entry.service) return {entry.open_error, {}, {}};
    GError* error = nullptr;
    Owned<SecretValue> value(
        secret_service_lookup_sync(entry.service.get(), schema(), entry.attributes.get(), nullptr, &error));
    Owned<GError> owned_error(error);
    // The error is checked before the value: a failed lookup and a missing entry both leave value
    // null, and only the error tells them apart.
    if (error) return {{}, describe(error), {}};
    if (!value) return {};  // no entry
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Bytes that are not UTF-8 are refused, since run_job returns the value as a JSON string.
    if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
        return {{}, "the stored password is not valid UTF-8", {}};
    return {{}, {}, std::string(bytes, length)};
}

StoreResult delete_webdav_password_job() {
    Entry entry = open_entry();
    if (!entry.service) return {entry.open_error, {}, {}};
    GError* error = nullptr;
    // False without an error: there was no entry, which counts as done.
    secret_service_clear_sync(entry.service.get(), schema(), entry.attributes.get(), nullptr, &error);
    Owned<GError> owned_error(error);
    if (error) return {{}, describe(error), {}};
    return {};
}

rt::Task<host::CommandResult> save_webdav_password(host::Call call) {
    const std::string password = call.arg<std::string>("password");
    // The lambda captures password by reference; password lives in this coroutine's frame, which
    // lasts until the awaited job ends.
    auto job = [&password] { return save_webdav_password_job(password); };
    co_return co_await run_job(call.host, job, "保存 WebDAV 密码到系统凭据库失败: ");
}

rt::Task<host::CommandResult> get_webdav_password(host::Call call) {
    auto job = [] { return get_webdav_password_job(); };
    co_return co_await run_job(call.host, job, "读取系统凭据库中的 WebDAV 密码失败: ");
}

rt::Task<host::CommandResult> delete_webdav_password(host::Call call) {
    auto job = [] { return delete_webdav_password_job(); };
    co_return co_await run_job(call.host, job, "删除系统凭据库中的 WebDAV 密码失败: ");
}

}  // namespace webdav
