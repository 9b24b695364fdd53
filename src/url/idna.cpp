// Domain to ASCII through libidn2's UTS #46 processing, label by label.
//
// libidn2 adds IDNA2008's own rules to UTS #46, which the URL Standard does not use: hyphens at the
// start, the end or in the third and fourth place of a label, labels over 63 and domains over 255
// octets, and IDNA2008's table of disallowed code points (symbols and emoji among them). We keep what
// we can of the Standard's behaviour by handing libidn2 only the labels that need it, one at a time:
// an ASCII label that does not start with "xn--" is only lower-cased (UTS #46 maps it to that and
// nothing else with UseSTD3ASCIIRules off), so ASCII labels never meet the hyphen rule and no domain
// meets the length limit. Labels with other code points or an "xn--" prefix go through libidn2 and
// keep its stricter rules.
//
// The Bidi rule reaches across labels: in a domain with a right-to-left label every label must keep it,
// while libidn2 judges one label at a time and lets a left-to-right label pass. We add the part of the
// rule that needs no table of bidirectional classes: in such a domain, a left-to-right label must not
// start with an ASCII character other than a letter, nor end with one other than a letter or digit
// ("1a" or "a-" beside a Hebrew label is refused).
#include "url/idna.h"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "url/text.h"

namespace url::detail {
namespace {

bool is_label_separator(char32_t c) { return c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

bool starts_with_xn(std::u32string_view label) {
    return label.size() >= 4 && text::ascii_lower(label[0]) == 'x' && text::ascii_lower(label[1]) == 'n' &&
           label[2] == '-' && label[3] == '-';
}

bool is_ascii(std::u32string_view s) {
    for (char32_t c : s)
        if (c > 0x7F) return false;
    return true;
}

// Which of UTS #46's (and IDNA2008's) rules refused a label.
std::string idn2_failure(int rc) {
    std::string reason;
    switch (rc) {
        case IDN2_DISALLOWED:
        case IDN2_UNASSIGNED:
        case IDN2_INVALID_NONTRANSITIONAL:
        case IDN2_INVALID_TRANSITIONAL:
            reason = "disallowed code point";
            break;
        case IDN2_CONTEXTJ:
        case IDN2_CONTEXTJ_NO_RULE:
            reason = "joiner rule";
            break;
        case IDN2_CONTEXTO:
        case IDN2_CONTEXTO_NO_RULE:
            reason = "context rule";
            break;
        case IDN2_BIDI:
            reason = "bidi rule";
            break;
        case IDN2_2HYPHEN:
        case IDN2_HYPHEN_STARTEND:
            reason = "hyphen placement";
            break;
        case IDN2_LEADING_COMBINING:
            reason = "leading combining mark";
            break;
        case IDN2_PUNYCODE_BAD_INPUT:
        case IDN2_PUNYCODE_OVERFLOW:
        case IDN2_INVALID_ALABEL:
        case IDN2_UALABEL_MISMATCH:
        case IDN2_ALABEL_ROUNDTRIP_FAILED:
            reason = "invalid punycode";
            break;
        case IDN2_PUNYCODE_BIG_OUTPUT:
        case IDN2_TOO_BIG_LABEL:
        case IDN2_TOO_BIG_DOMAIN:
            reason = "label too long";
            break;
        case IDN2_NOT_NFC:
        case IDN2_NFC:
            reason = "normalisation";
            break;
        default:
            return "domain-to-ASCII";
    }
    return "domain-to-ASCII (" + reason + ")";
}

struct LabelResult {
    std::string ascii;
    std::string failure;  // empty when the label converted
};

LabelResult label_to_ascii(std::u32string_view label) {
    if (label.empty()) return {};
    if (is_ascii(label) && !starts_with_xn(label)) {
        std::string out;
        for (char32_t c : label) out.push_back(static_cast<char>(text::ascii_lower(c)));
        return {out, {}};
    }
    // libidn2 reads a C string: a NUL would end the label early and hide from the test below.
    if (label.find(U'\0') != std::u32string_view::npos) return {{}, "domain-invalid-code-point"};
    const std::string utf8 = text::encode_utf8(label);
    char* out = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(utf8.c_str()),
                                  reinterpret_cast<uint8_t**>(&out), IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
    if (rc != IDN2_OK || out == nullptr) return {{}, idn2_failure(rc)};
    return {out, {}};
}

// Code points of the blocks of right-to-left scripts (Hebrew to Arabic Extended, their presentation
// forms, and the right-to-left ranges of the supplementary planes).
bool is_right_to_left(char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
           (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

// The label as Unicode: "xn--" labels decoded (they passed libidn2's checks already).
std::u32string unicode_label(const std::string& ascii) {
    if (ascii.size() < 4 || ascii.compare(0, 4, "xn--") != 0) return text::decode_utf8(ascii);
    char* out = nullptr;
    const int rc = idn2_to_unicode_8z8z(ascii.c_str(), &out, 0);
    std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
    return rc == IDN2_OK && out ? text::decode_utf8(out) : text::decode_utf8(ascii);
}

bool keeps_cross_label_bidi_rule(const std::vector<std::string>& labels) {
    std::vector<std::u32string> unicode;
    bool bidi_domain = false;
    for (const std::string& label : labels) {
        unicode.push_back(unicode_label(label));
        for (char32_t c : unicode.back()) bidi_domain = bidi_domain || is_right_to_left(c);
    }
    if (!bidi_domain) return true;
    for (const std::u32string& label : unicode) {
        if (label.empty() || std::any_of(label.begin(), label.end(), is_right_to_left)) continue;
        const char32_t first = label.front(), last = label.back();
        if (first < 0x80 && !text::is_ascii_alpha(first)) return false;
        if (last < 0x80 && !text::is_ascii_alphanumeric(last)) return false;
    }
    return true;
}

}  // namespace

AsciiResult domain_to_ascii(std::string_view domain) {
    const std::u32string code_points = text::decode_utf8(domain);
    std::vector<std::string> labels;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= code_points.size(); ++i) {
        if (i < code_points.size() && !is_label_separator(code_points[i])) continue;
        LabelResult label = label_to_ascii(std::u32string_view(code_points).substr(start, i - start));
        if (!label.failure.empty()) return {std::nullopt, label.failure};
        labels.push_back(std::move(label.ascii));
        start = i + 1;
    }
    if (!keeps_cross_label_bidi_rule(labels)) return {std::nullopt, "domain-to-ASCII (bidi rule)"};
    std::string result;
    for (std::size_t i = 0; i < labels.size(); ++i) result += (i ? "." : "") + labels[i];
    if (result.empty()) return {std::nullopt, "domain-to-ASCII"};
    for (unsigned char c : result)
        if (text::is_forbidden_domain_code_point(c)) return {std::nullopt, "domain-invalid-code-point"};
    return {std::move(result), {}};
}

}  // namespace url::detail
