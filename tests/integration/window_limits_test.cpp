// What the page asks of its window stays within what the screen can show: sizes and positions it asks
// for are kept inside the monitor's work area, so a stored geometry from another screen (or a damaged
// one) can neither make a window the web process cannot paint nor put it where no one can reach it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "harness.h"

namespace {

using shell::Json;
using shell::Rect;

struct Placement {
    const char* what;
    int width, height, x, y;                       // what the page asks for
    std::function<Rect(const Rect& work)> expect;  // where the window ends up
};

TEST(PageWindowGeometry, StaysInsideTheWorkAreaWhateverThePageAsks) {
    const Placement cases[] = {
        {"far larger than the screen, far off it", 100000, 100000, -50000, 90000,
         [](const Rect& w) {
             return Rect{w.x, w.y, w.width, w.height};
         }},
        {"a fitting size beyond the right and top edges", 300, 500, 5000, -7000,
         [](const Rect& w) {
             return Rect{w.x + w.width - 300, w.y, 300, 500};
         }},
        {"a fitting size at a fitting place: as asked", 300, 500, 40, 60,
         [](const Rect&) {
             return Rect{40, 60, 300, 500};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string url = "index.html?t=place&size=" + std::to_string(c.width) + "," +
                                std::to_string(c.height) + "&pos=" + std::to_string(c.x) + "," +
                                std::to_string(c.y);
        auto built = harness::build_fixture_app(harness::fixture_context(url));
        ASSERT_TRUE(built) << built.error();
        auto& f = built.value();
        Json r = f.wait_for_report();
        EXPECT_EQ(r, (Json{{"size", {{"ok", nullptr}}}, {"position", {{"ok", nullptr}}}}));

        shell::Window* w = f.app->window("main");
        auto monitor = w->current_monitor();
        ASSERT_TRUE(monitor && monitor.value());
        const Rect work = monitor.value()->work_area;
        const Rect expected = c.expect(work);
        Rect seen;
        EXPECT_TRUE(support::pump_until([&] {
            auto pos = w->outer_position();
            auto size = w->outer_size();
            if (!pos || !size) return false;
            seen = Rect{pos.value().first, pos.value().second, size.value().first, size.value().second};
            return seen == expected;
        })) << "at "
            << seen.x << "," << seen.y << " " << seen.width << "x" << seen.height << "; expected "
            << expected.x << "," << expected.y << " " << expected.width << "x" << expected.height;
    }
}

}  // namespace
