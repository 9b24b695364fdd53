#pragma once
// An application without a display, for tests of what runs beside the framework: its "main thread" is
// the test's own, which runs the posted work when it calls pump(). end() drops what is still queued,
// as an application that ends does.
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "shell/shell.h"

namespace test {

class FakeApp final : public shell::App {
public:
    explicit FakeApp(unsigned workers = 2) : runtime_(workers, 1) {}
    ~FakeApp() override { runtime_.stop(); }  // tasks first, as the real application ends them

    // Runs the work posted so far (and what it posts); returns how many ran.
    int pump() {
        int ran = 0;
        for (;;) {
            std::function<void(shell::App&)> fn;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return ran;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn(*this);
            ++ran;
        }
    }
    // Events given to emit_to, in order (main thread only).
    struct Emitted {
        std::string window, event;
        shell::Json payload;
    };
    std::vector<Emitted> emitted;

    std::size_t queued() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }
    // Drops the queued work without running it; later posts are dropped too.
    void end() {
        std::deque<std::function<void(shell::App&)>> dropped;
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
            dropped.swap(queue_);
        }
    }

    rt::Runtime& runtime() override { return runtime_; }
    void post(std::function<void(shell::App&)> fn) override {
        std::lock_guard lock(mutex_);
        if (!ended_) queue_.push_back(std::move(fn));
    }
    const shell::Context& context() const override { return context_; }
    shell::Window* window(std::string_view) override { return nullptr; }
    void emit(const std::string&, const shell::Json&) override {}
    void emit_to(std::string_view window, const std::string& event, const shell::Json& payload) override {
        emitted.push_back({std::string(window), event, payload});
    }
    void exit(int) override {}
    void restart() override {}
    std::optional<std::vector<unsigned char>> default_window_icon() const override { return std::nullopt; }
    shell::Result<void> build_tray(shell::TrayIconConfig) override { return shell::fail("no tray here"); }
    shell::ClipboardPlugin* clipboard() override { return nullptr; }
    shell::GlobalShortcutPlugin* global_shortcut() override { return nullptr; }
    shell::Result<std::string> app_config_dir() const override { return shell::fail("no folders here"); }
    shell::Result<std::string> app_local_data_dir() const override { return shell::fail("no folders here"); }
    std::optional<shell::Monitor> primary_monitor() override { return std::nullopt; }
    std::vector<shell::Monitor> available_monitors() override { return {}; }
    int run(shell::RunEventHandler) override { return 0; }

private:
    rt::Runtime runtime_;
    shell::Context context_;
    std::mutex mutex_;
    std::deque<std::function<void(shell::App&)>> queue_;
    bool ended_ = false;
};

}  // namespace test
