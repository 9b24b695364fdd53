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

class HeldAnswers {
public:
    struct Held {
        std::uint64_t id;
        std::size_t parts;
    };
    // Keeps `text` (UTF-8) for the page shown now (`page`, from page()); none when another page shows
    // since: nobody is left to fetch it.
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
    std::uint64_t next_id_ = 1;
    std::uint64_t page_ = 0;
};

}  // namespace shell::gtk
