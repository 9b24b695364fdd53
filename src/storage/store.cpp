#include "storage/store.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "host/host.h"
#include "host/log.h"
#include "shell/dirs.h"
#include "storage/causes.h"
#include "storage/load_answer.h"
#include "storage/page_write.h"
#include "storage/stored_notices.h"

namespace storage {
namespace {

using host::Json;

// Written often and cheap to lose to a power cut (never to the end of the process): the page's log ring
// and the window's saved place. Every other key is synced at each write.
constexpr std::array<std::string_view, 2> kUnsyncedKeys{"pn-logs", "pn-window-state"};

constexpr const char* kWriteFailed = "写入本地存储失败: ";
constexpr const char* kClosed = "本地存储已关闭";
// The key's rows are behind the page until it sends the key whole (which it does after a failed write).
constexpr const char* kBehind = "an earlier change of the library could not be kept";
// A change of rows that places a template next to one the file does not hold: the page's library and the
// file's differ, and the page sends its library whole after this answer.
constexpr const char* kOutOfStep = "the change places a template next to one the file does not hold";
// A change of rows made on a library that the file holds as one text (records.h: rows_for_change): made
// on no rows, it would drop that text; the page sends its library whole after this answer.
constexpr const char* kWholeText =
    "the change is of rows the file does not hold: it keeps the library as one text";
// A change of rows that could not be made on what the key holds, for it cannot be read.
constexpr const char* kNotKept = "the change of the library could not be kept";
// A part 0 with the number of a write whose pieces are still to come: a later piece of that number could
// be either write's, so neither is made.
constexpr const char* kNumberTaken = "another write in pieces has the same number";

// The pauses between tries of a store that cannot be opened or written: short at first (a lock that is
// released at once, a file freed), then growing to a try every few seconds.
constexpr std::chrono::milliseconds kFirstRetry{250};
constexpr std::chrono::milliseconds kLastRetry{4000};

StoragePaths paths_of(host::Host& host) {
    StoragePaths paths;
    const auto& data = host.folders().data;
    if (!data) {
        paths.folder_error = data.error();
        return paths;
    }
    paths.folder = data.value();
    paths.legacy = shell::local_storage_file(shell::web_data_dir(data.value().string()));
    return paths;
}

const char* refusal_text(Refusal why) {
    switch (why) {
        case Refusal::Placed:
            return kOutOfStep;
        case Refusal::Whole:
            return kWholeText;
        case Refusal::Behind:
            return kBehind;
    }
    return kOutOfStep;
}

}  // namespace

bool is_durable_key(const std::string& key) {
    return std::find(kUnsyncedKeys.begin(), kUnsyncedKeys.end(), key) == kUnsyncedKeys.end();
}

Store::Store(StoragePaths paths, WriteLimits limits)
    : paths_(std::move(paths)), limits_(limits), retry_delay_(kFirstRetry) {
    writer_ = std::thread([this] { run(); });
}

Store::Store(host::Host& host) : Store(paths_of(host)) {}

Store::~Store() { close(); }

void Store::load(Answer answer) {
    std::string note;
    bool closed = false;
    {
        std::lock_guard lock(mutex_);
        closed = closing_;
        if (!closed) {
            // A page that loads is a new page: what the one before left unfinished is not coming.
            drop_unfinished("the page loaded again", note);
            jobs_.push_back(LoadJob{std::move(answer)});
            wake_.notify_one();
        }
    }
    if (!note.empty()) host::log_warn(note);
    if (closed) answer(host::CommandError{kClosed});
}

void Store::write(Change change, Answer answer) {
    {
        std::lock_guard lock(mutex_);
        if (!closing_) {
            jobs_.push_back(WriteJob{std::move(change), std::move(answer)});
            wake_.notify_one();
            return;
        }
    }
    answer(host::CommandError{std::string(kWriteFailed) + kClosed});
}

void Store::write_piece(std::string text, Piece piece, Answer answer) {
    std::optional<host::CommandResult> now;
    std::string note;
    {
        std::lock_guard lock(mutex_);
        if (closing_) {
            now = host::CommandError{std::string(kWriteFailed) + kClosed};
        } else if (auto whole = put_together(text, piece, now, note)) {
            jobs_.push_back(PieceJob{std::move(*whole), std::move(answer)});
            wake_.notify_one();
        }
    }
    if (!note.empty()) host::log_warn(note);
    if (now) answer(std::move(*now));
}

std::optional<std::vector<std::string>> Store::put_together(std::string& text, const Piece& piece,
                                                            std::optional<host::CommandResult>& now,
                                                            std::string& note) {
    const auto too_large = [&] {
        return refuse(piece.write, piece.parts, piece.part + 1,
                      write_error({Cause::TooLarge, "a write of more than " + std::to_string(limits_.bytes) +
                                                        " bytes, or of more than " +
                                                        std::to_string(limits_.most_parts()) + " pieces"}),
                      note);
    };
    if (piece.part == 0) {
        // A number names one write until its last piece; then it may name another.
        const bool taken = piece.parts > 1 && ((unfinished_ && unfinished_->write == piece.write) ||
                                               (refused_ && refused_->write == piece.write));
        if (unfinished_) {
            const Unfinished cut = std::move(*unfinished_);
            unfinished_.reset();
            const bool same = cut.write == piece.write;
            refuse(cut.write, cut.parts, cut.next,
                   std::string(kWriteFailed) +
                       (same ? kNumberTaken : "another write began before its last piece"),
                   note);
        }
        if (taken) {
            now = refuse(piece.write, piece.parts, 1, std::string(kWriteFailed) + kNumberTaken, note);
        } else if (piece.parts > limits_.most_parts() || text.size() > limits_.bytes) {
            now = too_large();
        } else if (piece.parts == 1) {
            std::vector<std::string> whole;
            whole.push_back(std::move(text));
            return whole;
        } else {
            unfinished_ = Unfinished{piece.write, {}, text.size(), 1, piece.parts};
            unfinished_->pieces.push_back(std::move(text));
            now = host::CommandResult(Json(nullptr));
        }
        return std::nullopt;
    }
    if (unfinished_ && unfinished_->write == piece.write) {
        if (piece.part != unfinished_->next || piece.parts != unfinished_->parts) {
            const std::size_t parts = unfinished_->parts, received = unfinished_->next;
            unfinished_.reset();
            now = refuse(piece.write, parts, received,
                         std::string(kWriteFailed) + "a piece of the write came out of turn", note);
        } else if (text.size() > limits_.bytes - unfinished_->bytes) {
            unfinished_.reset();
            now = too_large();
        } else {
            unfinished_->bytes += text.size();
            unfinished_->pieces.push_back(std::move(text));
            if (++unfinished_->next == unfinished_->parts) {
                std::vector<std::string> whole = std::move(unfinished_->pieces);
                unfinished_.reset();
                return whole;
            }
            now = host::CommandResult(Json(nullptr));
        }
        return std::nullopt;
    }
    if (refused_ && refused_->write == piece.write) {
        now = host::CommandError{refused_->error};
        if (piece.part + 1 >= piece.parts && --refused_->writes == 0) refused_.reset();
        return std::nullopt;
    }
    // Of no write being put together: it continues none (and ends none).
    now = host::CommandError{std::string(kWriteFailed) + "a piece of a write that is not being put together"};
    return std::nullopt;
}

host::CommandError Store::refuse(std::int64_t write, std::size_t parts, std::size_t received, std::string why,
                                 std::string& note) {
    note += (note.empty() ? "" : "; ") + std::string("[storage] a write in ") + std::to_string(parts) +
            " pieces is refused after " + std::to_string(received) + " of them: " + why;
    if (received < parts) {
        // Two writes of one number whose pieces are still to come: those pieces cannot be told apart.
        if (refused_ && refused_->write == write) {
            ++refused_->writes;
            refused_->error = why;
        } else {
            refused_ = Refused{write, why, 1};
        }
    }
    return host::CommandError{std::move(why)};
}

void Store::wait_saved(Answer answer) {
    {
        std::lock_guard lock(mutex_);
        if (!closing_) {
            jobs_.push_back(WaitJob{std::move(answer)});
            wake_.notify_one();
            return;
        }
    }
    answer(host::CommandError{kClosed});
}

void Store::notice_shown(std::int64_t id, Answer answer) {
    {
        std::lock_guard lock(mutex_);
        if (!closing_) {
            jobs_.push_back(ShownJob{id, std::move(answer)});
            wake_.notify_one();
            return;
        }
    }
    answer(host::CommandError{kClosed});
}

void Store::close() {
    std::string note;
    {
        std::lock_guard lock(mutex_);
        if (!closing_) {
            closing_ = true;
            drop_unfinished("the store closed", note);
            jobs_.push_back(CloseJob{});
            wake_.notify_one();
        }
    }
    if (!note.empty()) host::log_warn(note);
    if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) writer_.join();
}

void Store::run() {
    state_ = open_storage(paths_);
    try {
        first_answer_ = load_text();
    } catch (const std::exception&) {
        // The load reads again and reports it.
    }
    for (;;) {
        std::deque<Job> jobs;
        {
            std::unique_lock lock(mutex_);
            const auto has_jobs = [&] { return !jobs_.empty(); };
            if (!needs_retry()) {
                wake_.wait(lock, has_jobs);
            } else if (!wake_.wait_for(lock, retry_delay_, has_jobs)) {
                lock.unlock();
                retry();
                continue;
            }
            jobs.swap(jobs_);
        }
        // Writes that waited together are made as one transaction; a load sees every write before it.
        std::vector<WriteJob> run;
        for (auto& job : jobs) {
            if (auto* w = std::get_if<WriteJob>(&job)) {
                run.push_back(std::move(*w));
                continue;
            }
            if (auto* p = std::get_if<PieceJob>(&job)) {
                if (auto change = take_piece(*p))
                    run.push_back(WriteJob{std::move(*change), std::move(p->answer)});
                continue;
            }
            if (!run.empty()) commit(run);
            if (!std::holds_alternative<CloseJob>(job)) {
                // What fails here is this job's error; the writer goes on with the next.
                try {
                    serve(job);
                } catch (const std::exception& e) {
                    host::log_error(std::string("[storage] a call of the page failed: ") + e.what());
                    std::visit(
                        [&](auto& j) {
                            if constexpr (requires { j.answer; })
                                if (j.answer) j.answer(host::CommandError{e.what()});
                        },
                        job);
                }
            } else {
                // What failed before gets one last try: the disk may have room again since the last one.
                if (needs_retry()) retry();
                for (auto& waiting : waiting_) waiting(host::CommandError{kClosed});
                waiting_.clear();
                if (state_.db) state_.db->close();
                if (!state_.pending.empty() && !state_.refusal)
                    host::log_warn("[storage] closed with " + std::to_string(state_.pending.size()) +
                                   " changes that could not be written");
                return;
            }
        }
        if (!run.empty()) commit(run);
    }
}

void Store::serve(Job& job) {
    if (auto* l = std::get_if<LoadJob>(&job)) {
        answer_load(l->answer);
    } else if (auto* w = std::get_if<WaitJob>(&job)) {
        wait_for_saved(std::move(w->answer));
    } else if (auto* s = std::get_if<ShownJob>(&job)) {
        forget_notice_shown(s->id, s->answer);
    }
}

void Store::answer_load(const Answer& answer) {
    LoadText loaded;
    if (first_answer_) {
        loaded = std::move(*first_answer_);
        first_answer_.reset();
    } else {
        try {
            loaded = load_text();
        } catch (const std::exception& e) {
            host::log_error(std::string("[storage] the storage cannot be read: ") + e.what());
            answer(host::CommandError{std::string("读取本地存储失败: ") + e.what()});
            return;
        }
    }
    notices_sent_ = true;
    host::log_info("[storage] the page loaded " + std::to_string(loaded.entries) + " entries");
    answer(host::CommandResult(Json(std::move(loaded.text))));
}

// The storage as the page sees it (the database and the writes not made yet), as one text that the page
// cuts into its texts (see load_answer.h); what the user must be told about the start goes with the first
// answer sent.
Store::LoadText Store::load_text() {
    Contents contents;
    if (state_.db) {
        contents = state_.db->read_contents();
    } else {
        contents.items = state_.base;
        for (const auto& [key, text] : contents.items)
            if (is_record_key(key) && split_records(text)) contents.as_records.push_back(key);
    }
    for (const auto& w : state_.pending) {
        std::erase(contents.as_records, w.key);
        contents.lone.erase(w.key);
        if (!w.value) {
            contents.items.erase(w.key);
            continue;
        }
        if (!w.lone.empty()) contents.lone[w.key] = w.lone;
        if (w.lone.empty() && is_record_key(w.key) && split_records(*w.value))
            contents.as_records.push_back(w.key);
        contents.items.insert_or_assign(w.key, *w.value);
    }
    // What the start was like goes with the first answer; what must stay until the user has seen it (it
    // has an id) with every answer until the page says it was shown.
    Json notices = Json::array();
    for (const auto& n : state_.notices)
        if (!notices_sent_ || n.json.contains("id")) notices.push_back(n.json);
    LoadText loaded{load_answer_of(contents, notices), contents.items.size()};
    // What the read took is freed before the answer leaves, so that the main thread can give it back to
    // the system once the page has the text (channel.cpp). The page cache alone kept 2 MiB after reading
    // 10,000 templates: 34.9 -> 34.1 MiB of the host's anonymous memory.
    contents = Contents{};
    if (state_.db) state_.db->release_memory();
    return loaded;
}

void Store::keep_for_later(const Write& change) {
    std::erase_if(state_.pending, [&](const Write& w) { return w.key == change.key; });
    state_.pending.push_back(change);
}

const char* Store::keep_for_later(const Change& change) {
    if (const auto* w = std::get_if<Write>(&change)) {
        keep_for_later(*w);
        return nullptr;
    }
    const auto& rows = std::get<RecordsWrite>(change);
    const char* why = nullptr;
    if (auto whole = as_whole(rows, why)) {
        keep_for_later(*whole);
        return nullptr;
    }
    host::log_error("[storage] a change of " + rows.key + " could not be kept (" + why +
                    "); nothing is written until the page sends it whole");
    behind_.insert(rows.key);
    return why;
}

std::optional<Write> Store::as_whole(const RecordsWrite& change, const char*& why) {
    // The rows the key holds now (none for a replace): those of the text kept for it, or the file's.
    std::optional<Rows> rows = Rows{};
    auto kept = std::find_if(state_.pending.rbegin(), state_.pending.rend(),
                             [&](const Write& w) { return w.key == change.key; });
    if (change.replace) {
        // made on no rows, whatever the key holds
    } else if (kept != state_.pending.rend()) {
        rows = kept->lone.empty() ? rows_for_change(kept->value) : std::nullopt;
    } else if (state_.db) {
        try {
            rows = state_.db->read_rows(change.key);
        } catch (const DbError& e) {
            host::log_warn("[storage] " + change.key + " cannot be read: " + e.what());
            why = kNotKept;
            return std::nullopt;
        }
    } else if (auto it = state_.base.find(change.key); it != state_.base.end()) {
        rows = rows_for_change(it->second);
    }
    if (!rows) {
        why = kWholeText;
        return std::nullopt;
    }
    if (!apply_records(*rows, change)) {
        why = kOutOfStep;
        return std::nullopt;
    }
    return Write{change.key, text_of(*rows)};
}

std::optional<Change> Store::take_piece(PieceJob& piece) {
    // Whatever fails in reading what the page sent (its counts and offsets are checked against its text;
    // memory may still run out) is this write's error.
    try {
        std::string text;
        if (piece.pieces.size() == 1) {
            text = std::move(piece.pieces.front());
        } else {
            std::size_t size = 0;
            for (const auto& p : piece.pieces) size += p.size();
            text.reserve(size);
            for (auto& p : piece.pieces) {
                text += p;
                std::string().swap(p);
            }
        }
        piece.pieces.clear();
        return read_page_write(std::move(text));
    } catch (const std::exception& e) {
        host::log_error(std::string("[storage] a write of the page was refused: ") + e.what());
        piece.answer(host::CommandError{std::string(kWriteFailed) + e.what()});
        return std::nullopt;
    }
}

void Store::drop_unfinished(const char* why, std::string& note) {
    refused_.reset();
    if (!unfinished_) return;
    note = "[storage] a write in pieces was left unfinished (" + std::to_string(unfinished_->next) + " of " +
           std::to_string(unfinished_->parts) + " pieces) and is dropped: " + why;
    unfinished_.reset();
}

void Store::refuse_behind(std::vector<WriteJob>& jobs) {
    if (behind_.empty()) return;
    std::erase_if(jobs, [&](WriteJob& job) {
        const std::string& key = key_of(job.change);
        if (!behind_.count(key)) return false;
        const auto* rows = std::get_if<RecordsWrite>(&job.change);
        if (rows && !rows->replace) {
            job.answer(host::CommandError{std::string(kWriteFailed) + kBehind});
            return true;
        }
        behind_.erase(key);  // the key whole again
        return false;
    });
}

// After a template's plain text became cipher text: the log still holds the plain text (its earlier
// frames); it is moved into the file, where the freed text was zeroed, and emptied. So is the log an
// earlier run left, when that could not be done at start.
void Store::forget_plain_texts() {
    try {
        state_.db->checkpoint_truncate();
        state_.log_to_empty = false;
    } catch (const DbError& e) {
        host::log_warn(std::string("[storage] the log could not be emptied: ") + e.what());
    }
}

void Store::commit(std::vector<WriteJob>& run) {
    if (!run.empty()) first_answer_.reset();
    std::vector<WriteJob> jobs;
    jobs.swap(run);
    std::optional<Failure> failure;
    std::vector<const char*> refused;
    try {
        failure = make(jobs, refused);
    } catch (const std::exception& e) {
        // Beyond what a write's own failure covers (memory ran out keeping it): none of them is stored.
        host::log_error(std::string("[storage] ") + std::to_string(jobs.size()) +
                        " changes failed: " + e.what());
        failure = Failure{Cause::Other, e.what()};
    }
    retry_delay_ = failure ? std::min(retry_delay_ * 2, kLastRetry) : kFirstRetry;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (failure) {
            jobs[i].answer(host::CommandError{write_error(*failure)});
        } else if (i < refused.size() && refused[i]) {
            jobs[i].answer(host::CommandError{std::string(kWriteFailed) + refused[i]});
        } else {
            jobs[i].answer(host::CommandResult(Json(nullptr)));
        }
    }
    if (!failure) answer_waiters();
}

std::optional<Failure> Store::make(std::vector<WriteJob>& jobs, std::vector<const char*>& refused) {
    refuse_behind(jobs);
    std::optional<Failure> failure;
    bool kept = false;  // the jobs' changes are in state_.pending already
    refused.assign(jobs.size(), nullptr);
    if (state_.refusal) {
        failure = state_.refusal;
    } else if (!behind_.empty()) {
        failure = Failure{Cause::Other, kBehind};
    } else {
        std::vector<Change> all(state_.pending.begin(), state_.pending.end());
        bool durable = !state_.pending.empty();
        for (auto& job : jobs) {
            durable = durable || is_durable_key(key_of(job.change));
            all.push_back(std::move(job.change));
        }
        try {
            if (state_.db) {
                if (!all.empty()) {
                    Applied applied = state_.db->apply_changes(all, durable);
                    if (applied.newly_encrypted || state_.log_to_empty) forget_plain_texts();
                    const std::size_t first_job = all.size() - jobs.size();
                    for (const auto& [i, why] : applied.refused)
                        if (i >= first_job) refused[i - first_job] = refusal_text(why);
                    behind_.insert(applied.behind.begin(), applied.behind.end());
                }
                state_.pending.clear();
            } else {
                // The database could not be had at start (being recovered, held by another program, a full
                // disk): reached now, with everything it should already hold. What the page sent is kept
                // as whole texts first, so that a failure keeps it too.
                const std::size_t first_job = state_.pending.size();
                for (std::size_t i = first_job; i < all.size(); ++i)
                    refused[i - first_job] = keep_for_later(all[i]);
                kept = true;
                const std::vector<Write> missed = state_.pending;  // reach_database may replace pending
                reach_database(state_, paths_, missed);
                state_.pending.clear();
            }
        } catch (const std::exception& e) {
            failure = paths_.folder ? diagnose(e, *paths_.folder, paths_.database())
                                    : Failure{Cause::Other, e.what()};
        }
        if (failure && !kept) {
            for (std::size_t i = all.size() - jobs.size(); i < all.size(); ++i) keep_for_later(all[i]);
            kept = true;
        }
    }
    if (failure && !jobs.empty())
        host::log_warn("[storage] " + std::to_string(jobs.size()) + " changes not written (" +
                       cause_name(failure->cause) + "): " + failure->detail);
    if (failure && !kept)
        for (const auto& job : jobs) keep_for_later(job.change);
    return failure;
}

// --- opening with retry -------------------------------------------------------------------------------

bool Store::needs_retry() const { return !state_.refusal && (!state_.db || !state_.pending.empty()); }

void Store::retry() {
    std::vector<WriteJob> none;
    commit(none);
    if (state_.db && state_.pending.empty()) host::log_info("[storage] everything missed is written now");
}

void Store::answer_waiters() {
    // A key whose change could not be kept is not saved until the page sends it whole.
    if (!state_.db || !state_.pending.empty() || !behind_.empty()) return;
    for (auto& waiting : waiting_) waiting(host::CommandResult(Json(nullptr)));
    waiting_.clear();
}

void Store::wait_for_saved(Answer answer) {
    if (state_.refusal) {
        answer(host::CommandError{write_error(*state_.refusal)});
        return;
    }
    waiting_.push_back(std::move(answer));
    answer_waiters();
}

void Store::forget_notice_shown(std::int64_t id, const Answer& answer) {
    host::log_info("[storage] the notice " + std::to_string(id) + " was shown");
    std::erase_if(state_.notices, [&](const Notice& n) { return n.json.value("id", std::int64_t{0}) == id; });
    if (state_.db) {
        try {
            forget_notice(*state_.db, id);
        } catch (const DbError& e) {
            // Shown again at the next start.
            host::log_warn(std::string("[storage] a shown notice cannot be forgotten: ") + e.what());
            answer(host::CommandError{write_error({Cause::Other, e.what()})});
            return;
        }
    }
    answer(host::CommandResult(Json(nullptr)));
}

}  // namespace storage
