// A reply body of the cloud service, as the commands read it: the bytes as UTF-8 text, the JSON reader
// with its nesting limit, the service's message of an error body, and every command's envelope. A
// record that reads writes a text that reads back as the same record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "api_client/envelope.h"
#include "api_client/errors.h"
#include "api_client/json_text.h"
#include "http/utf8.h"

namespace {

template <class ReadReply, class ReadRecord>
void round_trip(const api_client::Json& reply, ReadReply read_reply, ReadRecord read_record) {
    auto envelope = read_reply(reply);
    if (!envelope || !envelope.value().data) return;
    const std::string written = api_client::write_record(*envelope.value().data);
    auto again = api_client::parse_json(written);
    if (!again) __builtin_trap();
    auto record = read_record(again.value());
    if (!record || api_client::write_record(record.value()) != written) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = http::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    (void)api_client::error_message_from_body(text);
    auto parsed = api_client::parse_json(text);
    if (!parsed) return 0;
    const api_client::Json& reply = parsed.value();
    round_trip(reply, api_client::read_version_response, api_client::read_version_info);
    round_trip(reply, api_client::read_patch_response, api_client::read_patch_info);
    round_trip(reply, api_client::read_sync_upload_response, api_client::read_sync_upload_result);
    round_trip(reply, api_client::read_sync_download_response, api_client::read_sync_download_result);
    round_trip(reply, api_client::read_sync_status_response, api_client::read_sync_status_result);
    (void)api_client::read_any_response(reply);
    (void)api_client::write_json(reply);
    return 0;
}
