#include "storage/store.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "host/host.h"
#include "host/log.h"
#include "shell/dirs.h"
#include "storage/load_answer.h"

namespace storage {
namespace {

using host::Json;

// Written often and cheap to lose to a power cut (never to the end of the process): the page's log ring
// and the window's saved place. Every other key is synced at each write.
constexpr std::array<std::string_view, 2> kUnsyncedKeys{"pn-logs", "pn-window-state"};

constexpr const char* kWriteFailed = "写入本地存储失败: ";
constexpr const char* kClosed = "本地存储已关闭";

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

}  // namespace

bool is_durable_key(const std::string& key) {
    return std::find(kUnsyncedKeys.begin(), kUnsyncedKeys.end(), key) == kUnsyncedKeys.end();
}

Store::Store(StoragePaths paths) : paths_(std::move(paths)) {
    writer_ = std::thread([this] { run(); });
}

Store::Store(host::Host& host) : Store(paths_of(host)) {}

Store::~Store() { close(); }

void Store::load(Answer answer) {
    {
        std::lock_guard lock(mutex_);
        if (!closing_) {
            jobs_.push_back(LoadJob{std::move(answer)});
            wake_.notify_one();
            return;
        }
    }
    answer(host::CommandError{kClosed});
}

void Store::write(Write change, Answer answer) {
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

void Store::close() {
    {
        std::lock_guard lock(mutex_);
        if (!closing_) {
            closing_ = true;
            jobs_.push_back(CloseJob{});
            wake_.notify_one();
        }
    }
    if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) writer_.join();
}

void Store::run() {
    state_ = open_storage(paths_);
    try {
        first_answer_ = load_text();
    } catch (const DbError&) {
        // The load reads again and reports it.
    }
    for (;;) {
        std::deque<Job> jobs;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !jobs_.empty(); });
            jobs.swap(jobs_);
        }
        // Writes that waited together are made as one transaction; a load sees every write before it.
        std::vector<WriteJob> run;
        for (auto& job : jobs) {
            if (auto* w = std::get_if<WriteJob>(&job)) {
                run.push_back(std::move(*w));
                continue;
            }
            if (!run.empty()) commit(run);
            if (auto* l = std::get_if<LoadJob>(&job)) {
                answer_load(l->answer);
            } else {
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

void Store::answer_load(const Answer& answer) {
    LoadText loaded;
    if (first_answer_) {
        loaded = std::move(*first_answer_);
        first_answer_.reset();
    } else {
        try {
            loaded = load_text();
        } catch (const DbError& e) {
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
    Items items = state_.db ? state_.db->read_items() : state_.base;
    for (const auto& w : state_.pending) {
        if (w.value) {
            items.insert_or_assign(w.key, *w.value);
        } else {
            items.erase(w.key);
        }
    }
    Json notices = Json::array();
    if (!notices_sent_) {
        for (const auto& n : state_.notices) notices.push_back(n.json);
    }
    LoadText loaded{load_answer(items, notices), items.size()};
    // What the read took is freed before the answer leaves, so that the main thread can give it back to
    // the system once the page has the text (channel.cpp). The page cache alone kept 2 MiB after reading
    // 10,000 templates: 34.9 -> 34.1 MiB of the host's anonymous memory.
    items.clear();
    if (state_.db) state_.db->release_memory();
    return loaded;
}

void Store::keep_for_later(const Write& change) {
    std::erase_if(state_.pending, [&](const Write& w) { return w.key == change.key; });
    state_.pending.push_back(change);
}

void Store::commit(std::vector<WriteJob>& run) {
    first_answer_.reset();
    std::vector<WriteJob> jobs;
    jobs.swap(run);
    std::string failure;
    if (state_.refusal) {
        failure = *state_.refusal;
    } else {
        std::vector<Write> all = state_.pending;
        bool durable = false;
        for (const auto& job : jobs) {
            all.push_back(job.change);
            durable = durable || is_durable_key(job.change.key);
        }
        try {
            if (state_.db) {
                state_.db->apply(all, durable || !state_.pending.empty());
            } else {
                // The database did not exist yet (a full disk at the first start): it is made now, with
                // everything it should already hold, as one file.
                state_.db = create_database(paths_.database(), all);
            }
            state_.pending.clear();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (!failure.empty()) {
        host::log_warn("[storage] " + std::to_string(jobs.size()) + " changes not written: " + failure);
        for (const auto& job : jobs) keep_for_later(job.change);
    }
    for (auto& job : jobs) {
        if (failure.empty()) {
            job.answer(host::CommandResult(Json(nullptr)));
        } else {
            job.answer(host::CommandError{kWriteFailed + failure});
        }
    }
}

}  // namespace storage
