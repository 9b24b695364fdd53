#pragma once
// The page's durable storage, kept by the host. One writer thread owns the database: it opens it (see
// opening.h), then applies the page's writes in the order they were handed in, each run of writes that
// waited together as one transaction, and answers each write once it is on the disk or has failed.
//
// A write of the page may come in pieces (page_write.h): the store puts them together and makes the whole
// as one write; pieces of a write that never ends (the page went away) are dropped, nothing of them
// written. A change of the library's rows is made on the rows the store holds (records.h).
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
#include "storage/database.h"
#include "storage/opening.h"

namespace host {
class Host;
}

namespace storage {

class Store {
public:
    // A write's answer: JSON null once it is stored, or the reason it is not.
    // A load's answer: one text (load_answer.h) holding the whole storage as the page sees it and, with
    // the first answer of the process, what the user must be told about the start (opening.h).
    using Answer = std::function<void(host::CommandResult)>;

    explicit Store(StoragePaths paths);
    // The program's store: the data folder of the host, WebKit's file of earlier versions under it.
    explicit Store(host::Host& host);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    void load(Answer answer);
    void write(Change change, Answer answer);
    // One piece of a write in pieces (part 0 .. parts - 1, in order); the last one is answered as the
    // write, the others at once.
    void write_piece(std::string text, std::size_t part, std::size_t parts, Answer answer);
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
    struct PieceJob {
        std::string text;
        std::size_t part = 0;
        std::size_t parts = 1;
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
    void commit(std::vector<WriteJob>& run);
    // False when a change of rows could not be kept (the key is then behind).
    bool keep_for_later(const Change& change);
    void keep_for_later(const Write& change);
    // Opening with retry: whether something is still to be opened or written, and one more try.
    bool needs_retry() const;
    void retry();
    void answer_waiters();
    void wait_for_saved(Answer answer);
    void forget_notice_shown(std::int64_t id, const Answer& answer);
    // The write a piece completes, once all of its pieces are there (the piece itself is answered here
    // otherwise).
    std::optional<Change> take_piece(PieceJob& piece);
    void drop_unfinished(const char* why);
    // A failed change of rows as the key's whole text, made on what the key holds now; none when that
    // cannot be read, or the change does not fit it (it places a template next to one the key lacks).
    std::optional<Write> as_whole(const RecordsWrite& change);
    // Answers and takes out the changes of rows that cannot be made (the key's rows are behind).
    void refuse_behind(std::vector<WriteJob>& jobs);
    void forget_plain_texts();

    StoragePaths paths_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool closing_ = false;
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
    // The pieces of the write being put together (the next piece expected, out of how many).
    struct Unfinished {
        std::string text;
        std::size_t next = 0;
        std::size_t parts = 0;
    };
    std::optional<Unfinished> unfinished_;
    // Record keys whose rows are behind the page: a change of them failed and could not be kept. Until
    // the page sends the key whole again, nothing is written (a success would claim what is not stored).
    std::set<std::string> behind_;
};

// The page's keys whose writes are synced to the disk before they are answered.
bool is_durable_key(const std::string& key);

}  // namespace storage
