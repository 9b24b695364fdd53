#include "shell/message.h"

namespace shell {
namespace {

Result<Json> object_field(const Json& msg, const char* key) {
    auto it = msg.find(key);
    if (it == msg.end() || it->is_null()) return Json::object();
    if (!it->is_object()) return fail(std::string("invalid message: ") + key + " must be an object");
    return *it;
}

}  // namespace

Result<PageMessage> parse_page_message(std::string_view text) {
    Json msg = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (msg.is_discarded() || !msg.is_object()) return fail("invalid message: expected an object");
    auto kind = msg.find("kind");
    if (kind == msg.end() || !kind->is_string())
        return fail("invalid message: kind must be \"invoke\" or \"op\"");
    if (*kind == "invoke") {
        auto cmd = msg.find("cmd");
        if (cmd == msg.end() || !cmd->is_string()) return fail("invalid message: cmd must be a string");
        auto args = object_field(msg, "args");
        if (!args) return fail(args.error());
        return PageMessage(InvokeMessage{cmd->get<std::string>(), std::move(args.value())});
    }
    if (*kind == "op") {
        auto op = msg.find("op");
        if (op == msg.end() || !op->is_string()) return fail("invalid message: op must be a string");
        std::string window;
        if (auto w = msg.find("window"); w != msg.end() && !w->is_null()) {
            if (!w->is_string()) return fail("invalid message: window must be a string");
            window = w->get<std::string>();
        }
        auto args = object_field(msg, "args");
        if (!args) return fail(args.error());
        return PageMessage(
            OperationMessage{op->get<std::string>(), std::move(window), std::move(args.value())});
    }
    return fail("invalid message: kind must be \"invoke\" or \"op\"");
}

std::string shown_name(std::string_view name) {
    if (name.size() <= kShownNameBytes) return std::string(name);
    std::size_t cut = kShownNameBytes;
    // Back to the start of a UTF-8 character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut)) + "…";
}

bool is_local_origin(std::string_view uri) {
    if (!uri.starts_with(kOrigin)) return false;
    auto rest = uri.substr(kOrigin.size());
    // "plenora://localhost.example/" or "plenora://localhost:8080/" are other origins.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace shell
