#pragma once
// The page's durable storage, kept by the host. One writer thread owns the database: it opens it (see
// opening.h), then applies the page's writes in the order they were handed in, each run of writes that
// waited together as one transaction, and answers each write once it is on the disk or has failed.
//
// A write of the page may come in pieces (page_write.h): the store puts them together and makes the whole
// as one write; pieces of a write that never ends (the page went away) are dropped, nothing of them
// written. One write is put together at a time, each piece naming the write it belongs to: a write whose
// pieces come out of turn, or that another write interrupts, is refused whole, and so is one announced or
// grown beyond the largest write (WriteLimits), at once, before more of it is held. A number names one
// write until its last piece: a write that begins with the number of one whose pieces are still to come
// is refused, and so is that one (a later piece of the number could be either's). A change of the
// library's rows is made on the rows the store holds (records.h).
//
// A write that fails (a full disk, a file another program holds) is kept and made again before the next
// one, and tried again on its own with a growing pause between tries (so is a database that could not be
// opened at start), so a later success means everything up to it is stored; the page keeps its data in
// memory meanwhile and tells the user why (causes.h), and may wait for that success (wait_saved). Writes
// are synced to the disk before they are answered, except those of the page's log and the window's
// place (frequent, and worth no disk flush each): they reach the disk with the next synced write or the
// close, and survive the end of the process either way.
//
// Any thread may call the operations; answers come on the writer thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "host/command.h"
#include "storage/causes.h"
#include "storage/database.h"
#include "storage/opening.h"

namespace host {
class Host;
}

namespace storage {

// The largest write the store takes: 512 MiB, what the page can reach with room to spare. An import or a
// restore reads a file of at most 50 MiB; filled out as records, the smallest templates it takes
// ({"title":"a","content":"a"}, 28 bytes of the file) are 157 bytes each in the write, 280 MiB for a whole
// file of them, on top of which the library may be handed over whole (an overwriting import, the first
// save after a failed one). The 600,000 templates of a large import are 101 MB. Only import after import
// grows a library beyond it; its whole writes are then refused, with their cause.
struct WriteLimits {
    std::size_t bytes = std::size_t{512} << 20;
    // The page's pieces: at most this many UTF-16 units, one less where a character would be cut.
    std::size_t piece_units = std::size_t{1} << 20;
    // The most pieces a write of `bytes` crosses in (a UTF-16 unit is a byte of UTF-8 at least).
    std::size_t most_parts() const { return (bytes + piece_units - 2) / (piece_units - 1); }
};

// Where a piece belongs: the write it is part of (a number the page gives each write in pieces), its place
// and the number of pieces (a write in one piece: 0 of 1).
struct Piece {
    std::int64_t write = 0;
    std::size_t part = 0;
    std::size_t parts = 1;
};

class Store {
public:
    // A write's answer: JSON null once it is stored, or the reason it is not.
    // A load's answer: one text (load_answer.h) holding the whole storage as the page sees it and, with
    // the first answer of the process, what the user must be told about the start (opening.h).
    using Answer = std::function<void(host::CommandResult)>;

    explicit Store(StoragePaths paths, WriteLimits limits = {});
    // The program's store: the data folder of the host, WebKit's file of earlier versions under it.
    explicit Store(host::Host& host);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    void load(Answer answer);
    void write(Change change, Answer answer);
    // One piece of a write in pieces (part 0 .. parts - 1, in order); the last one is answered as the
    // write, the others at once (with the write's refusal once it is refused).
    void write_piece(std::string text, Piece piece, Answer answer);
    // Answers null once everything handed in so far is on the disk (at once when it is); with the reason
    // when nothing may be written this session.
    void wait_saved(Answer answer);
    // The page has shown the notice with this id (opening.h): it is kept no longer.
    void notice_shown(std::int64_t id, Answer answer);
    // Makes every write handed in so far, closes the database and ends the writer. Later writes fail.
    void close();

private:
    struct LoadJob {
        Answer answer;
    };
    struct WriteJob {
        Change change;
        Answer answer;
    };
    // A write of the page, whole: its pieces in order.
    struct PieceJob {
        std::vector<std::string> pieces;
        Answer answer;
    };
    struct WaitJob {
        Answer answer;
    };
    struct ShownJob {
        std::int64_t id;
        Answer answer;
    };
    struct CloseJob {};
    using Job = std::variant<LoadJob, WriteJob, PieceJob, WaitJob, ShownJob, CloseJob>;

    void run();
    void answer_load(const Answer& answer);
    struct LoadText {
        std::string text;
        std::size_t entries = 0;
    };
    LoadText load_text();
    // A load, a wait or a shown notice.
    void serve(Job& job);
    // Makes the run of writes and answers each.
    void commit(std::vector<WriteJob>& run);
    // The run's changes made (or kept for later): the failure, if any, and in `refused` why a job's change
    // of rows was not made (null for the others). Answers only the writes it takes out of the run.
    std::optional<Failure> make(std::vector<WriteJob>& jobs, std::vector<const char*>& refused);
    // Why a change of rows could not be kept (the key is then behind); null when it is kept.
    const char* keep_for_later(const Change& change);
    void keep_for_later(const Write& change);
    // Opening with retry: whether something is still to be opened or written, and one more try.
    bool needs_retry() const;
    void retry();
    void answer_waiters();
    void wait_for_saved(Answer answer);
    void forget_notice_shown(std::int64_t id, const Answer& answer);
    // The change a write of the page stands for (it is answered here when it stands for none).
    std::optional<Change> take_piece(PieceJob& piece);
    // Under mutex_: the pieces of the write this piece completes; otherwise the piece's answer in `now`,
    // and what the log must be told in `note`.
    std::optional<std::vector<std::string>> put_together(std::string& text, const Piece& piece,
                                                         std::optional<host::CommandResult>& now,
                                                         std::string& note);
    // Under mutex_: the write is refused after `received` of its pieces came in turn; so are those of
    // them still to come.
    host::CommandError refuse(std::int64_t write, std::size_t parts, std::size_t received, std::string why,
                              std::string& note);
    void drop_unfinished(const char* why, std::string& note);
    // A failed change of rows as the key's whole text, made on what the key holds now; none, and why in
    // `why`, when that cannot be read, is a whole text that no rows stand for (records.h:
    // rows_for_change), or the change does not fit it (it places a template next to one the key lacks).
    std::optional<Write> as_whole(const RecordsWrite& change, const char*& why);
    // Answers and takes out the changes of rows that cannot be made (the key's rows are behind).
    void refuse_behind(std::vector<WriteJob>& jobs);
    void forget_plain_texts();

    StoragePaths paths_;
    const WriteLimits limits_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool closing_ = false;
    // The write being put together, its pieces so far.
    struct Unfinished {
        std::int64_t write = 0;
        std::vector<std::string> pieces;
        std::size_t bytes = 0;
        std::size_t next = 0;
        std::size_t parts = 0;
    };
    std::optional<Unfinished> unfinished_;
    // The last write refused before its last piece: its pieces still to come get its refusal. A part 0
    // of its number is refused too (the page numbers its writes in turn: only a page gone wrong sends
    // one); `writes` counts the writes of the number whose last pieces are still to come.
    struct Refused {
        std::int64_t write = 0;
        std::string error;
        std::size_t writes = 1;
    };
    std::optional<Refused> refused_;
    std::thread writer_;

    // Writer thread only.
    Opened state_;
    bool notices_sent_ = false;
    std::vector<Answer> waiting_;  // wait_saved calls not answered yet
    std::chrono::milliseconds retry_delay_;
    // The answer to the page's first load, made as soon as the database is open, while the page is still
    // loading (with 10,000 templates it takes ~45 ms, which the page no longer waits for); the first write
    // drops it.
    std::optional<LoadText> first_answer_;
    // Record keys whose rows are behind the page: a change of them failed and could not be kept. Until
    // the page sends the key whole again, nothing is written (a success would claim what is not stored).
    std::set<std::string> behind_;
};

// The page's keys whose writes are synced to the disk before they are answered.
bool is_durable_key(const std::string& key);

}  // namespace storage
