/*
 * Splits an answer's text into pieces at character boundaries. It keeps whole answers in a map
 * ordered by id until their pieces are taken. Taking the last piece, or a new page showing, lets
 * them go.
 */
#include "shell/gtk/answer_pieces.h"

#include <algorithm>

namespace shell::gtk {

std::vector<std::size_t> piece_ends(std::string_view text, std::size_t max) {
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(at + max, text.size());
        // Back to the first byte of the character the cut would fall into (10xxxxxx continues one).
        if (end < text.size()) {
            std::size_t start = end;
            while (start > at && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
            // When every byte back to `at` continues a character, the cut stays at `max`. For
            // example, "abé" with max 3 cuts at 2, which gives ends 2 and 4.
            if (start > at) end = start;
        }
        ends.push_back(end);
        at = end;
    }
    // An empty text still has one empty piece.
    if (ends.empty()) ends.push_back(0);
    return ends;
}

std::optional<HeldAnswers::Held> HeldAnswers::hold(std::string text, std::uint64_t page) {
    if (page != page_) return std::nullopt;
    const std::uint64_t id = next_id_++;
    auto ends = piece_ends(text);
    const std::size_t parts = ends.size();
    bytes_ += text.size();
    answers_.emplace(id, Answer{std::move(text), std::move(ends)});
    // The new answer is never let go, even when it alone is over the limit: with a limit of 10,
    // holding 6 and then 7 bytes drops the 6.
    while (bytes_ > most_bytes_ && answers_.begin()->first != id) {
        bytes_ -= answers_.begin()->second.text.size();
        answers_.erase(answers_.begin());
    }
    return Held{id, parts};
}

std::optional<HeldAnswers::Piece> HeldAnswers::take(std::uint64_t id, std::size_t part) {
    auto it = answers_.find(id);
    if (it == answers_.end() || part >= it->second.ends.size()) return std::nullopt;
    const auto& ends = it->second.ends;
    const std::size_t begin = part == 0 ? 0 : ends[part - 1];
    Piece piece{it->second.text.substr(begin, ends[part] - begin), part + 1 == ends.size()};
    if (piece.last) {
        bytes_ -= it->second.text.size();
        answers_.erase(it);
    }
    return piece;
}

void HeldAnswers::page_changed() {
    answers_.clear();
    bytes_ = 0;
    ++page_;
}

}  // namespace shell::gtk
