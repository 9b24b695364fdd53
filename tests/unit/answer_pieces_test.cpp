// Large answers cut into the pieces the page fetches: every piece whole UTF-8, the pieces the whole text,
// and what the host keeps let go with the last piece or when another page shows.
#include "shell/gtk/answer_pieces.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using shell::gtk::HeldAnswers;
using shell::gtk::piece_ends;

TEST(AnswerPieces, CutsNeverFallInsideACharacter) {
    // Pieces of 10 bytes at most over ASCII and characters of two, three and four bytes, each of which a
    // cut at 10 would split.
    for (const std::string text :
         {std::string("abcdefghijklmnop"), std::string("abcdefghi\u00e9xyz"),
          std::string("abcdefgh\u6a21\u677f"), std::string("abcdefg\U0001F642\U0001F642"),
          std::string("\U0001F642\U0001F642\U0001F642\U0001F642"), std::string()}) {
        SCOPED_TRACE(text);
        const auto ends = piece_ends(text, 10);
        ASSERT_FALSE(ends.empty());
        EXPECT_EQ(ends.back(), text.size());
        std::string joined;
        std::size_t at = 0;
        for (std::size_t end : ends) {
            ASSERT_GE(end, at);
            EXPECT_LE(end - at, 10u);
            const std::string piece = text.substr(at, end - at);
            EXPECT_TRUE(g_utf8_validate(piece.data(), static_cast<gssize>(piece.size()), nullptr)) << piece;
            joined += piece;
            at = end;
        }
        EXPECT_EQ(joined, text);
    }
}

TEST(AnswerPieces, AnAnswerIsLetGoWithItsLastPieceOrWhenAnotherPageShows) {
    HeldAnswers held;
    const std::string text(shell::gtk::kAnswerPiece * 2 + 5, 'x');
    auto kept = held.hold(text, held.page());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->parts, 3u);
    std::string joined;
    for (std::size_t part = 0; part < kept->parts; ++part) {
        auto piece = held.take(kept->id, part);
        ASSERT_TRUE(piece);
        EXPECT_EQ(piece->last, part == 2);
        joined += piece->text;
    }
    EXPECT_EQ(joined, text);
    EXPECT_FALSE(held.take(kept->id, 0)) << "kept after its last piece";

    // A reload while the page fetches: what the page before was sent is gone, and an answer made for it
    // after the reload is not kept (nobody is left to fetch it).
    const auto before = held.page();
    auto fetching = held.hold(text, before);
    ASSERT_TRUE(fetching);
    ASSERT_TRUE(held.take(fetching->id, 0));
    held.page_changed();
    EXPECT_FALSE(held.take(fetching->id, 1));
    EXPECT_FALSE(held.hold(text, before));
    EXPECT_TRUE(held.hold(text, held.page()));
    EXPECT_FALSE(held.take(99, 0));
}

TEST(AnswerPieces, AnswersNeverFetchedAreLetGoOldestFirstBeyondTheMostBytesKept) {
    HeldAnswers held(3 * shell::gtk::kAnswerPiece);
    const std::string text(shell::gtk::kAnswerPiece + 1, 'x');
    auto first = held.hold(text, held.page());
    auto second = held.hold(text, held.page());
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(held.take(first->id, 0)) << "two answers fit";
    auto third = held.hold(text, held.page());
    ASSERT_TRUE(third);
    EXPECT_FALSE(held.take(first->id, 1)) << "the oldest is let go";
    for (const auto& kept : {*second, *third})
        for (std::size_t part = 0; part < kept.parts; ++part) EXPECT_TRUE(held.take(kept.id, part));
    // One answer larger than the most is kept all the same: the page asked for it.
    const std::string large(4 * shell::gtk::kAnswerPiece, 'y');
    auto alone = held.hold(large, held.page());
    ASSERT_TRUE(alone);
    EXPECT_TRUE(held.take(alone->id, 0));
}

}  // namespace
