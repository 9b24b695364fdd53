#pragma once
// Large answers of a window's page, crossing in pieces. An answer's text (UTF-8) larger than
// kAnswerPiece is not handed to WebKit at once: making a script value of a text, and WebKit writing it
// out to the page, take the main thread in proportion to its size (a 50 MiB storage answer held the
// loop for seconds). The page is answered instead with what it needs to fetch the text one piece after
// the other (channel.h), each piece its own short turn of the main loop, and puts it together.
//
// Main thread only.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::gtk {

// The most bytes of UTF-8 in one piece. Handing one to WebKit took the main thread 18 ms (median of the
// 51 pieces of a 50 MiB storage answer, 54 ms at most, on 8 cores with a load average of 8); the whole
// answer at once held it 4.2 s with a load of 30.
inline constexpr std::size_t kAnswerPiece = 1 << 20;

// Where the pieces of a UTF-8 text of `max` bytes at most end: never inside a character's bytes.
std::vector<std::size_t> piece_ends(std::string_view text, std::size_t max = kAnswerPiece);

// The most bytes kept for a page at once: beyond them the oldest answers are let go (a page that asks
// for large answers and never fetches them must not make the host hold more and more). Far more than the
// page ever fetches at one time: its largest answer is the storage at start, a library of 512 MiB at
// most (the store's largest write).
inline constexpr std::size_t kMostHeldBytes = std::size_t{1} << 30;

class HeldAnswers {
public:
    explicit HeldAnswers(std::size_t most_bytes = kMostHeldBytes) : most_bytes_(most_bytes) {}
    struct Held {
        std::uint64_t id;
        std::size_t parts;
    };
    // Keeps `text` (UTF-8) for the page shown now (`page`, from page()); none when another page shows
    // since: nobody is left to fetch it. Answers kept before are let go, oldest first, while more than
    // the most bytes are kept.
    std::optional<Held> hold(std::string text, std::uint64_t page);
    struct Piece {
        std::string text;
        bool last;  // the answer is let go with it
    };
    // The piece `part` of the answer `id`; none when there is no such answer or piece.
    std::optional<Piece> take(std::uint64_t id, std::size_t part);
    // Another page shows: what was kept for the one before is let go.
    void page_changed();
    std::uint64_t page() const { return page_; }

private:
    struct Answer {
        std::string text;
        std::vector<std::size_t> ends;
    };
    std::map<std::uint64_t, Answer> answers_;
    std::size_t bytes_ = 0;  // the texts of answers_
    std::size_t most_bytes_;
    std::uint64_t next_id_ = 1;
    std::uint64_t page_ = 0;
};

}  // namespace shell::gtk
