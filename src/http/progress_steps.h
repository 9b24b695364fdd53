#pragma once
// Thins out the progress reports of a transfer: a report is due once per whole percent of a known total,
// or once per `unknown_step` bytes while the total is unknown. The first report is always due.
#include <atomic>
#include <cstdint>

namespace http {

class ProgressSteps {
public:
    explicit ProgressSteps(std::uint64_t unknown_step) : unknown_step_(unknown_step) {}

    // Whether `done` bytes of `total` (0: unknown) start a new step. Any thread.
    bool next(std::uint64_t done, std::uint64_t total) {
        // Known totals count in percent (0 and up); unknown ones in blocks, kept apart by their sign.
        const std::int64_t step = total > 0 ? static_cast<std::int64_t>(done * 100 / total)
                                            : -2 - static_cast<std::int64_t>(done / unknown_step_);
        return step != last_.exchange(step);
    }

private:
    const std::uint64_t unknown_step_;
    std::atomic<std::int64_t> last_{-1};  // none yet
};

}  // namespace http
