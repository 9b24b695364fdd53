// The basic URL parser: the state machine of the URL Standard, without the state overrides that only
// the setters of a URL object use.
#include <algorithm>

#include "url/host_parser.h"
#include "url/text.h"
#include "url/url.h"

namespace url {
namespace {

using text::EncodeSet;
using text::is_ascii_alpha;

// Sentinel that at() returns for any position outside the input; it is above U+10FFFF, so no
// decoded code point equals it.
constexpr char32_t kEof = 0xFFFFFFFF;

// step() dispatches on the current state. A state that must see the current code point again sets
// its successor and moves p_ back by one, and the loop's increment then returns to the same
// position.
enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// Exactly two code points, an ASCII letter then ':' or '|', so "c|" counts and "c:x" does not.
bool is_windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
// Only the ':' form is normalized; step_path rewrites a first file segment "C|" to "C:" so that it
// passes this test.
bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

// A drive letter counts only when the input ends right after it or goes on with '/', '\', '?' or
// '#': "c:/x" starts with one, "c:x" does not.
bool starts_with_windows_drive_letter(std::u32string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char32_t c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// ASCII case-insensitive, and strings of different lengths never match because std::equal gets
// both end iterators.
bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return text::ascii_lower(x) == text::ascii_lower(y); });
}
// Segments are tested after percent-encoding, so "%2e" and "%2E" stand for a dot.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

bool is_c0_or_space(char32_t c) { return c <= 0x20; }

// Drops the last segment, except that a file URL whose only segment is a normalized drive letter
// keeps it, so ".." cannot climb above "C:". An empty path stays empty.
void shorten_path(Url& url) {
    auto& path = url.path;
    if (url.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
}

class Parser {
public:
    Parser(std::string_view input, const Url* base) : base_(base) {
        input_ = text::decode_utf8(input);
        // Leading and trailing C0 controls and spaces go, and every tab and newline.
        const auto first = std::find_if_not(input_.begin(), input_.end(), is_c0_or_space);
        const auto last = std::find_if_not(input_.rbegin(), input_.rend(), is_c0_or_space).base();
        // When every code point is C0 or space, first is end and last is begin, so the test yields
        // an empty string instead of a reversed range.
        input_ = first < last ? std::u32string(first, last) : std::u32string();
        std::erase_if(input_, [](char32_t c) { return c == '\t' || c == '\n' || c == '\r'; });
    }

    // Each pass reads the code point at p_ and runs one step, and the loop's ++p_ then advances.
    // The end is processed once as kEof: for "ab", steps run at p_ 0, 1 and 2, the last with kEof,
    // and then p_ equals the size and the loop stops. Empty input runs a single kEof step.
    ParseResult run() {
        for (;; ++p_) {
            c_ = at(p_);
            if (!step()) return {std::nullopt, failure_};
            // The run ends when the pointer, after a step that may have moved it, is at the end.
            if (p_ >= static_cast<long>(input_.size())) break;
        }
        return {std::move(url_), {}};
    }

private:
    // p_ can be -1 after a rewind or past the end, and both read as kEof.
    char32_t at(long i) const { return i >= 0 && i < static_cast<long>(input_.size()) ? input_[i] : kEof; }
    // The rest of the input from p_ on; the clamp turns a pointer past the end into an empty view
    // instead of a substr exception.
    std::u32string_view from_pointer() const {
        const std::size_t from = std::min<std::size_t>(p_, input_.size());
        return std::u32string_view(input_).substr(from);
    }
    // Stores the reason and returns false, so a step can end with return fail(...); run() stops at
    // the first false.
    bool fail(std::string why) {
        failure_ = std::move(why);
        return false;
    }
    // Reads url_.scheme, so the scheme (from the input or the base) must be set before the slash
    // and backslash tests below use it.
    bool special() const { return url_.special(); }
    bool is_slash_or_special_backslash(char32_t c) const { return c == '/' || (special() && c == '\\'); }
    bool ends_authority(char32_t c) const {
        return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
    }
    // Non-special schemes get an opaque host. On failure the host parser's reason becomes the
    // parse failure, and url_.host stays as it was.
    bool set_host(std::u32string_view text) {
        detail::HostResult result = detail::parse_host(text, !special());
        if (!result.host) return fail(std::move(result.failure));
        url_.host = std::move(result.host);
        return true;
    }

    // At "?" or "#": an empty query or fragment, and its state.
    bool start_query_or_fragment() {
        if (c_ != '?' && c_ != '#') return false;
        (c_ == '?' ? url_.query : url_.fragment) = "";
        state_ = c_ == '?' ? State::query : State::fragment;
        return true;
    }
    // Dereferences base_; it is reached only from states that are entered when a base exists.
    void copy_base_authority() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
    }

    bool step();
    bool step_scheme();
    bool step_relative();
    bool step_authority();
    bool step_host();
    bool step_port();
    bool step_file();
    bool step_file_host();
    void step_path();

    std::u32string input_;
    const Url* base_;
    Url url_;
    State state_ = State::scheme_start;
    // The query state also collects the raw query here until '#' or the end.
    std::u32string buffer_;    // scheme, authority, host and port text
    std::string path_buffer_;  // the path segment being read, percent-encoded
    // at_sign_seen_ and password_token_seen_ persist across several '@' in one authority;
    // inside_brackets_ keeps the colons of an IPv6 literal from starting the port.
    bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
    // Signed so that a rewind at position 0, or the restart in step_scheme, can set it to -1
    // before the loop increments it.
    long p_ = 0;
    char32_t c_ = 0;
    std::string failure_;
};

bool Parser::step() {
    switch (state_) {
        case State::scheme_start:
            if (is_ascii_alpha(c_)) {
                buffer_.push_back(text::ascii_lower(c_));
                state_ = State::scheme;
            } else {
                // A first code point that is not a letter means there is no scheme, and no_scheme
                // reads it again.
                state_ = State::no_scheme;
                --p_;
            }
            return true;
        case State::scheme:
            return step_scheme();
        case State::no_scheme:
            // Without a base, or against a base with an opaque path, only a fragment such as "#x"
            // resolves. It keeps the base's scheme, path and query, and the '#' is consumed here.
            if (!base_ || (base_->opaque_path && c_ != '#')) return fail("missing-scheme-non-relative-URL");
            if (base_->opaque_path) {
                url_.scheme = base_->scheme;
                url_.opaque_path = base_->opaque_path;
                url_.query = base_->query;
                url_.fragment = "";
                state_ = State::fragment;
            } else {
                state_ = base_->scheme != "file" ? State::relative : State::file;
                --p_;
            }
            return true;
        case State::special_relative_or_authority:
            // ++p_ here and the loop's increment skip both slashes.
            if (c_ == '/' && at(p_ + 1) == '/') {
                state_ = State::special_authority_ignore_slashes;
                ++p_;
            } else {
                state_ = State::relative;
                --p_;
            }
            return true;
        case State::path_or_authority:
            if (c_ == '/') {
                state_ = State::authority;
            } else {
                state_ = State::path;
                --p_;
            }
            return true;
        case State::relative:
            return step_relative();
        case State::relative_slash:
            if (special() && (c_ == '/' || c_ == '\\')) {
                state_ = State::special_authority_ignore_slashes;
            } else if (c_ == '/') {
                state_ = State::authority;
            } else {
                copy_base_authority();
                state_ = State::path;
                --p_;
            }
            return true;
        case State::special_authority_slashes:
            // Both slashes are skipped when present; otherwise the code point is read again, so
            // "http:h" still reaches the authority with host "h".
            state_ = State::special_authority_ignore_slashes;
            if (c_ == '/' && at(p_ + 1) == '/')
                ++p_;
            else
                --p_;
            return true;
        case State::special_authority_ignore_slashes:
            if (c_ != '/' && c_ != '\\') {
                state_ = State::authority;
                --p_;
            }
            return true;
        case State::authority:
            return step_authority();
        case State::host:
            return step_host();
        case State::port:
            return step_port();
        case State::file:
            return step_file();
        case State::file_slash:
            if (c_ == '/' || c_ == '\\') {
                state_ = State::file_host;
            } else {
                if (base_ && base_->scheme == "file") {
                    url_.host = base_->host;
                    if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
                        is_normalized_windows_drive_letter(base_->path[0]))
                        url_.path.push_back(base_->path[0]);
                }
                state_ = State::path;
                --p_;
            }
            return true;
        case State::file_host:
            return step_file_host();
        case State::path_start:
            if (special()) {
                state_ = State::path;
                if (c_ != '/' && c_ != '\\') --p_;
            } else if (!start_query_or_fragment() && c_ != kEof) {
                state_ = State::path;
                if (c_ != '/') --p_;
            }
            return true;
        case State::path:
            step_path();
            return true;
        case State::opaque_path:
            if (start_query_or_fragment()) return true;
            if (c_ == ' ') {
                // A space before the query or fragment would be lost when the URL is read again.
                const char32_t next = at(p_ + 1);
                *url_.opaque_path += next == '?' || next == '#' ? "%20" : " ";
            } else if (c_ != kEof) {
                // The c0_control set encodes only controls and code points above '~', so "mailto:a
                // b" keeps its inner space.
                text::percent_encode(*url_.opaque_path, c_, EncodeSet::c0_control);
            }
            return true;
        case State::query:
            // The query is encoded only when it ends, at '#' or the end; special schemes also
            // encode the apostrophe.
            if (c_ == '#' || c_ == kEof) {
                const EncodeSet set = special() ? EncodeSet::special_query : EncodeSet::query;
                for (char32_t b : buffer_) text::percent_encode(*url_.query, b, set);
                buffer_.clear();
                if (c_ == '#') {
                    url_.fragment = "";
                    state_ = State::fragment;
                }
            } else {
                buffer_.push_back(c_);
            }
            return true;
        case State::fragment:
            if (c_ != kEof) text::percent_encode(*url_.fragment, c_, EncodeSet::fragment);
            return true;
    }
    return true;
}

// Scheme code points are lower-cased as they arrive, so "HTTP:" gives "http".
bool Parser::step_scheme() {
    if (text::is_ascii_alphanumeric(c_) || c_ == '+' || c_ == '-' || c_ == '.') {
        buffer_.push_back(text::ascii_lower(c_));
        return true;
    }
    // Any other code point, the end included, means there was no scheme. The buffer is dropped and
    // p_ = -1 restarts the run at position 0 in no_scheme, so "a/b" against a base becomes a
    // relative reference.
    if (c_ != ':') {
        buffer_.clear();
        state_ = State::no_scheme;
        p_ = -1;
        return true;
    }
    url_.scheme = text::encode_utf8(buffer_);
    buffer_.clear();
    if (url_.scheme == "file") {
        state_ = State::file;
    } else if (special() && base_ && base_->scheme == url_.scheme) {
        state_ = State::special_relative_or_authority;
    } else if (special()) {
        state_ = State::special_authority_slashes;
    } else if (at(p_ + 1) == '/') {
        state_ = State::path_or_authority;
        ++p_;
    } else {
        url_.opaque_path = "";
        state_ = State::opaque_path;
    }
    return true;
}

bool Parser::step_relative() {
    // Set first, so that special() below reflects the base's scheme.
    url_.scheme = base_->scheme;
    if (c_ == '/' || (special() && c_ == '\\')) {
        state_ = State::relative_slash;
        return true;
    }
    copy_base_authority();
    url_.path = base_->path;
    url_.query = base_->query;
    if (!start_query_or_fragment() && c_ != kEof) {
        url_.query.reset();
        shorten_path(url_);
        state_ = State::path;
        --p_;
    }
    return true;
}

bool Parser::step_authority() {
    if (c_ == '@') {
        // A later '@' turns the earlier one into "%40" at the front of the new text, and only the
        // first ':' ever switches to the password: "a:b@c@h" gives username "a", password "b%40c"
        // and host "h".
        if (at_sign_seen_) buffer_.insert(0, U"%40");
        at_sign_seen_ = true;
        for (char32_t b : buffer_) {
            if (b == ':' && !password_token_seen_) {
                password_token_seen_ = true;
                continue;
            }
            text::percent_encode(password_token_seen_ ? url_.password : url_.username, b,
                                 EncodeSet::userinfo);
        }
        buffer_.clear();
    } else if (ends_authority(c_)) {
        if (at_sign_seen_ && buffer_.empty()) return fail("host-missing");
        p_ -= static_cast<long>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::host;
    } else {
        buffer_.push_back(c_);
    }
    return true;
}

bool Parser::step_host() {
    if (c_ == ':' && !inside_brackets_) {
        if (buffer_.empty()) return fail("host-missing");
        if (!set_host(buffer_)) return false;
        buffer_.clear();
        state_ = State::port;
    } else if (ends_authority(c_)) {
        --p_;
        // path_start sees the terminator again. A special URL needs a non-empty host; for other
        // schemes the empty text goes to parse_host.
        if (special() && buffer_.empty()) return fail("host-missing");
        if (!set_host(buffer_)) return false;
        buffer_.clear();
        state_ = State::path_start;
    } else {
        if (c_ == '[') inside_brackets_ = true;
        if (c_ == ']') inside_brackets_ = false;
        buffer_.push_back(c_);
    }
    return true;
}

bool Parser::step_port() {
    if (text::is_ascii_digit(c_)) {
        buffer_.push_back(c_);
        return true;
    }
    if (!ends_authority(c_)) return fail("port-invalid");
    if (!buffer_.empty()) {
        // Checking after each digit keeps the value under 65536 before the next multiply, so it
        // cannot overflow. "0080" gives 80, and "65536" fails on its last digit.
        std::uint32_t port = 0;
        for (char32_t d : buffer_) {
            port = port * 10 + (d - '0');
            if (port > 65535) return fail("port-out-of-range");
        }
        if (default_port(url_.scheme) == port)
            url_.port.reset();
        else
            url_.port = static_cast<std::uint16_t>(port);
        buffer_.clear();
    }
    state_ = State::path_start;
    --p_;
    return true;
}

bool Parser::step_file() {
    url_.scheme = "file";
    // Each file URL starts with an empty host, which only the base or a host after "//" replaces.
    url_.host = Host{};
    if (c_ == '/' || c_ == '\\') {
        state_ = State::file_slash;
        return true;
    }
    if (base_ && base_->scheme == "file") {
        url_.host = base_->host;
        url_.path = base_->path;
        url_.query = base_->query;
        if (!start_query_or_fragment() && c_ != kEof) {
            url_.query.reset();
            if (!starts_with_windows_drive_letter(from_pointer()))
                shorten_path(url_);
            else
                url_.path.clear();
            state_ = State::path;
            --p_;
        }
        return true;
    }
    state_ = State::path;
    --p_;
    return true;
}

bool Parser::step_file_host() {
    if (!(c_ == kEof || c_ == '/' || c_ == '\\' || c_ == '?' || c_ == '#')) {
        buffer_.push_back(c_);
        return true;
    }
    --p_;
    if (is_windows_drive_letter(buffer_)) {
        // "file://C:/x": the drive letter starts the path; the buffer carries it there.
        path_buffer_ = text::encode_utf8(buffer_);
        buffer_.clear();
        state_ = State::path;
    } else if (buffer_.empty()) {
        url_.host = Host{};
        state_ = State::path_start;
    } else {
        if (!set_host(buffer_)) return false;
        // A host named "localhost" is stored as the empty host.
        if (url_.host->kind == HostKind::domain && url_.host->name == "localhost") url_.host = Host{};
        buffer_.clear();
        state_ = State::path_start;
    }
    return true;
}

void Parser::step_path() {
    // Backslash ends a segment only for special schemes; elsewhere it stays in the segment.
    const bool slash = c_ == '/' || (special() && c_ == '\\');
    if (!(c_ == kEof || slash || c_ == '?' || c_ == '#')) {
        text::percent_encode(path_buffer_, c_, EncodeSet::path);
        return;
    }
    // ".." removes the last segment and "." adds nothing. When the segment ends the path (at the
    // end, '?' or '#'), an empty segment is added so the path ends in a slash: "/a/b/.." gives "a"
    // and "", which is "/a/".
    if (is_double_dot(path_buffer_)) {
        shorten_path(url_);
        if (!slash) url_.path.emplace_back();
    } else if (is_single_dot(path_buffer_)) {
        if (!slash) url_.path.emplace_back();
    } else {
        if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(path_buffer_))
            path_buffer_[1] = ':';
        url_.path.push_back(path_buffer_);
    }
    path_buffer_.clear();
    // Only '?' and '#' change state here; after a slash the next segment starts in path, and at
    // the end the run stops.
    start_query_or_fragment();
}

}  // namespace

// Each call parses with a new Parser, so no state carries over; a null base allows only absolute
// input.
ParseResult parse(std::string_view input, const Url* base) { return Parser(input, base).run(); }

}  // namespace url
