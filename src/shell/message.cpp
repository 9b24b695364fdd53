#include "shell/message.h"

#include <optional>

namespace shell {
namespace {

// Taken out of the message (its texts are not copied once more).
Result<Json> object_field(Json& msg, const char* key) {
    auto it = msg.find(key);
    if (it == msg.end() || it->is_null()) return Json::object();
    if (!it->is_object()) return fail(std::string("invalid message: ") + key + " must be an object");
    return std::move(*it);
}

// Counts the values and keys of a JSON text and how deep it nests, stopping at the first limit passed.
struct Count {
    enum class Failure { None, Values, Deep, Syntax };
    std::size_t values = 0;
    int depth = 0;
    Failure failure = Failure::None;

    bool value(std::size_t weight = 1) {
        values += weight;
        if (values > kMaxMessageValues) failure = Failure::Values;
        return failure == Failure::None;
    }
    bool open() {
        if (++depth > kMaxMessageDepth) failure = Failure::Deep;
        return value();
    }
    bool close() {
        --depth;
        return true;
    }
    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(Json::number_integer_t) { return value(); }
    bool number_unsigned(Json::number_unsigned_t) { return value(); }
    bool number_float(Json::number_float_t, const std::string&) { return value(4); }
    bool string(std::string&) { return value(); }
    bool binary(Json::binary_t&) { return value(); }
    bool key(std::string&) { return value(); }
    bool start_object(std::size_t) { return open(); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        failure = Failure::Syntax;
        return false;
    }
};

// The index a text's stand-in names, when `s` is one.
std::optional<std::size_t> stand_in_index(const std::string& s, std::size_t count) {
    if (s.size() < 2 || s.size() > 20 || s[0] != '\0') return std::nullopt;  // up to 19 digits: no overflow
    std::size_t n = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(s[i] - '0');
    }
    if (n >= count) return std::nullopt;
    return n;
}

// The UTF-16 units of a UTF-8 text, as the page counts its characters: one for each character, two for
// one beyond U+FFFF (a four-byte sequence).
std::size_t utf16_units(std::string_view s) {
    std::size_t units = 0;
    for (unsigned char c : s) units += (c & 0xC0) != 0x80 ? 1 + (c >= 0xF0) : 0;
    return units;
}

// Puts the texts in place of their stand-ins, and takes the second U+0000 off the page's own texts that
// start with one (the nesting was counted against its limit before the parse). A stand-in met again (a value
// the page sent twice) gets a copy of the text put in place the first time. The page counts a text once
// for each place it holds it, against the characters a message may hold: false, and no copy made, when the
// texts put in place would hold more.
class TextsPut {
public:
    explicit TextsPut(std::vector<std::string>& texts)
        : texts_(texts), placed_(texts.size()), units_(texts.size()) {}

    bool into(Json& v) {
        if (v.is_string()) {
            auto& s = v.get_ref<std::string&>();
            if (s.size() >= 2 && s[0] == '\0' && s[1] == '\0') {
                s.erase(0, 1);
            } else if (auto n = stand_in_index(s, texts_.size())) {
                if (!units_[*n]) units_[*n] = utf16_units(texts_[*n]);
                if (*units_[*n] > kMaxMessageSize - units_put_) return false;
                units_put_ += *units_[*n];
                if (placed_[*n]) {
                    v = *placed_[*n];
                } else {
                    v = std::move(texts_[*n]);
                    placed_[*n] = &v;
                }
            }
        } else if (v.is_structured()) {
            for (auto& e : v)
                if (!into(e)) return false;
        }
        return true;
    }

private:
    std::vector<std::string>& texts_;
    std::vector<const Json*> placed_;                // where each text was put first
    std::vector<std::optional<std::size_t>> units_;  // each text's units, once counted
    std::size_t units_put_ = 0;
};

}  // namespace

Result<PageMessage> parse_page_message(std::string_view text, std::vector<std::string> texts) {
    Count count;
    Json::sax_parse(text, &count);
    if (count.failure == Count::Failure::Values)
        return fail("invalid message: more than " + std::to_string(kMaxMessageValues) + " values and keys");
    if (count.failure == Count::Failure::Deep)
        return fail("invalid message: nested deeper than " + std::to_string(kMaxMessageDepth) + " levels");
    Json msg = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (msg.is_discarded() || !msg.is_object()) return fail("invalid message: expected an object");
    if (!texts.empty() || text.find("\\u0000") != std::string_view::npos) {
        if (!TextsPut(texts).into(msg))
            return fail("invalid message: larger than " + std::to_string(kMaxMessageSize) + " characters");
    }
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
