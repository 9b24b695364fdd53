// The tray icon against a real XEmbed tray (trayer): embedding, mouse events, the menu and its items.
#include "shell/gtk/tray.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "x_helpers.h"

namespace {

using shell::TrayIconEvent;
using Kind = TrayIconEvent::Kind;
using Button = TrayIconEvent::Button;
using State = TrayIconEvent::ButtonState;

// The id that status_icon_area looks up to find this suite's icon; the image test at the end
// builds icons under ids of its own, so their places are found apart from this one.
constexpr const char* kIconId = "tray-test";

// What the tray handlers have recorded so far. Clicks and double clicks go to icon, Move events to
// moves, and menu ids to menu; SetUp empties it so each test sees only its own events.
struct Seen {
    std::vector<TrayIconEvent> icon;  // clicks
    std::vector<TrayIconEvent> moves;
    std::vector<std::string> menu;
};
// A function-local static, because the handlers are captureless lambdas stored in the config and
// can reach shared state only through a free function.
Seen& seen() {
    static Seen s;
    return s;
}

// Labels of the menu's children in their order, with "-" for a separator and "" for an item
// without a label, so the result can be compared whole with an expected vector.
std::vector<std::string> item_labels(GtkWidget* menu) {
    std::vector<std::string> out;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = items; l; l = l->next) {
        if (GTK_IS_SEPARATOR_MENU_ITEM(l->data)) {
            out.emplace_back("-");
        } else {
            const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(l->data));
            out.emplace_back(label ? label : "");
        }
    }
    g_list_free(items);
    return out;
}

// The centre of the menu item with this label, in root coordinates.
std::pair<int, int> item_centre(GtkWidget* menu, const std::string& label) {
    // Stays {-1, -1} when no item has the label, which the caller checks with x >= 0; if several
    // items share the label, the last one wins.
    std::pair<int, int> at{-1, -1};
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = items; l; l = l->next) {
        auto* item = GTK_WIDGET(l->data);
        if (GTK_IS_SEPARATOR_MENU_ITEM(item)) continue;
        const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
        if (!text || label != text) continue;
        GtkWidget* top = gtk_widget_get_toplevel(item);
        int x = 0, y = 0, ox = 0, oy = 0;
        // First the item's centre in its toplevel's coordinates, then the toplevel window's screen
        // origin added, because xdotool takes root coordinates. For example, a 100 x 30 item at
        // (0, 40) in a menu whose window sits at (900, 30) gives (50, 55) + (900, 30) = (950, 85).
        gtk_widget_translate_coordinates(item, top, gtk_widget_get_allocated_width(item) / 2,
                                         gtk_widget_get_allocated_height(item) / 2, &x, &y);
        gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
        at = {ox + x, oy + y};
    }
    g_list_free(items);
    return at;
}

// Counts click and double-click events only, since Move events are kept apart.
size_t count_clicks() { return seen().icon.size(); }

class TrayTest : public ::testing::Test {
protected:
    // Builds the icon once for the whole suite. Without GTK it returns with built_ still false,
    // and SetUp then skips or fails each test.
    static void SetUpTestSuite() {
        if (!xtest::ensure_gtk()) return;
        shell::TrayIconConfig cfg;
        cfg.id = kIconId;
        cfg.tooltip = "Plenora";
        cfg.menu = {
            {"show", "显示窗口"}, {"hide", "隐藏窗口"}, shell::MenuItem::separator(), {"quit", "退出"}};
        cfg.on_menu_event = [](shell::App&, const std::string& id) { seen().menu.push_back(id); };
        cfg.on_icon_event = [](shell::App&, const TrayIconEvent& e) {
            (e.kind == Kind::Move ? seen().moves : seen().icon).push_back(e);
        };
        built_ = xtest::x_app().build_tray(std::move(cfg)).ok();
        // The tray lays the icon out once it has embedded it, and a busy machine shows the steps: wait
        // until the icon's place holds still between two looks, lest a click go where it was.
        std::optional<shell::Rect> last;
        // The loop ends only when two looks in a row find the same rectangle; a missing rectangle
        // never counts as still. After each look that differs it waits 300 ms, so the first look,
        // which has nothing to compare with, always waits.
        support::pump_until([&] {
            auto now = shell::gtk::status_icon_area(kIconId);
            const bool still = now && now == last;
            last = now;
            if (!still) support::pump_for(std::chrono::milliseconds(300));
            return still;
        });
    }

    // Reads the icon's place again for every test, because the tray may have moved it since setup.
    // For an area at x 1240 that is 24 wide, cx_ is 1240 + 12 = 1252.
    void SetUp() override {
        if (!xtest::ensure_gtk()) GTEST_SKIP() << "no X display";
        ASSERT_TRUE(built_);
        auto area = shell::gtk::status_icon_area(kIconId);
        ASSERT_TRUE(area) << "the icon was not embedded in the tray";
        area_ = *area;
        cx_ = area_.x + area_.width / 2;
        cy_ = area_.y + area_.height / 2;
        // Drops events left over from setup or an earlier test, including stray Move events from
        // the pointer's last position.
        seen() = {};
    }

    // Closes any menu a test opened, so the next test's click lands on the icon rather than on the
    // menu.
    void TearDown() override {
        if (xtest::open_menu()) {
            support::run({"xdotool", "key", "Escape"});
            support::pump_until([] { return xtest::open_menu() == nullptr; });
        }
        EXPECT_EQ(xtest::open_menu(), nullptr) << "a test left the menu open";
    }

    // Moves the pointer to the icon's centre and clicks repeat times, 40 ms apart. xdotool numbers
    // the buttons 1 for left, 2 for middle and 3 for right.
    void click(int button, int repeat = 1) {
        auto r = support::run({"xdotool", "mousemove", std::to_string(cx_), std::to_string(cy_), "click",
                               "--repeat", std::to_string(repeat), "--delay", "40", std::to_string(button)});
        ASSERT_EQ(r.code, 0);
    }

    static inline bool built_ = false;
    shell::Rect area_;
    int cx_ = 0, cy_ = 0;
};

TEST_F(TrayTest, IconIsEmbeddedInTheTrayStrip) {
    // trayer runs at the top right: 120 x 24 pixels of a 1280-pixel wide screen.
    EXPECT_GT(area_.width, 0);
    EXPECT_GT(area_.height, 0);
    EXPECT_LT(area_.y, 24);
    EXPECT_GE(area_.x, 1280 - 120);
}

TEST_F(TrayTest, ShowsTheProgramsOwnImageWhenGivenNone) {
    // trayer's strip is 24 pixels high: the icon shows the set's 24 x 24 image, centred in its area (which
    // may be a little lower, cutting a row off at the top and the bottom).
    GdkPixbuf* want = xtest::program_icon(24);
    ASSERT_TRUE(want);
    ASSERT_EQ(gdk_pixbuf_get_n_channels(want), 4);
    const int ws = gdk_pixbuf_get_rowstride(want);
    const guchar* wp = gdk_pixbuf_read_pixels(want);
    // What the screen shows there (no compositor: the tray's own pixels), once the tray has sized and
    // painted the icon. Only the opaque pixels are compared; the others let the tray's background through.
    shell::Rect area;
    int opaque = 0, differ = -1;
    // Retries the screenshot until it matches, since the tray may still be sizing or painting. An
    // area under 16 pixels counts as not laid out yet.
    support::pump_until([&] {
        area = shell::gtk::status_icon_area(kIconId).value_or(shell::Rect{});
        if (area.width < 16 || area.height < 16) return false;
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), area.x, area.y,
                                                     area.width, area.height);
        // These offsets centre the 24 x 24 image in the area. In a 22-pixel-high area oy is -1, so
        // y runs from 1 to 22: one row is cut at the top and one at the bottom.
        const int ox = (area.width - 24) / 2, oy = (area.height - 24) / 2;
        const int sc = gdk_pixbuf_get_n_channels(shot), ss = gdk_pixbuf_get_rowstride(shot);
        const guchar* sp = gdk_pixbuf_read_pixels(shot);
        opaque = differ = 0;
        for (int y = std::max(0, -oy); y < std::min(24, area.height - oy); ++y) {
            for (int x = std::max(0, -ox); x < std::min(24, area.width - ox); ++x) {
                const guchar* w = wp + y * ws + x * 4;
                if (w[3] != 0xff) continue;
                ++opaque;
                const guchar* p = sp + (y + oy) * ss + (x + ox) * sc;
                // A channel may differ by up to 2 before the pixel counts as different.
                differ += std::abs(p[0] - w[0]) > 2 || std::abs(p[1] - w[1]) > 2 || std::abs(p[2] - w[2]) > 2;
            }
        }
        g_object_unref(shot);
        return differ == 0;
    });
    EXPECT_EQ(differ, 0) << "of " << opaque << " opaque pixels, in an icon of " << area.width << " x "
                         << area.height;
    // Requires more than half of the image's pixels to have been compared, so an image with few
    // opaque pixels cannot pass with nothing checked.
    EXPECT_GT(opaque, 24 * 24 / 2);
    g_object_unref(want);
}

TEST_F(TrayTest, LeftClickReportsDownThenUpAtThePointerAndOpensTheMenu) {
    click(1);
    // Waits for both the press and the release of the single click.
    ASSERT_TRUE(support::pump_until([] { return count_clicks() >= 2; }));
    ASSERT_EQ(seen().icon.size(), 2u);
    EXPECT_EQ(seen().icon[0].state, State::Down);
    EXPECT_EQ(seen().icon[1].state, State::Up);
    // The tray may still resize the icon after embedding it: compare with the rectangle of now.
    auto area = *shell::gtk::status_icon_area(kIconId);
    for (const auto& e : seen().icon) {
        EXPECT_EQ(e.kind, Kind::Click);
        EXPECT_EQ(e.button, Button::Left);
        // Each event carries the exact point the pointer clicked, that is, the centre computed in
        // SetUp.
        EXPECT_EQ(e.x, cx_);
        EXPECT_EQ(e.y, cy_);
        EXPECT_EQ(e.rect.x, area.x);
        EXPECT_EQ(e.rect.y, area.y);
        EXPECT_EQ(e.rect.width, area.width);
        EXPECT_EQ(e.rect.height, area.height);
        EXPECT_TRUE(e.x >= area.x && e.x < area.x + area.width && e.y >= area.y &&
                    e.y < area.y + area.height);
    }
    // The menu also opens on a left click (the configured default).
    EXPECT_TRUE(support::pump_until([] { return xtest::open_menu() != nullptr; }));
}

TEST_F(TrayTest, MiddleDoubleClickReportsDoubleClickWithoutMenu) {
    click(2, 2);
    // A double click gives five events: two presses and two releases, with a DoubleClick between
    // the second press and its release.
    ASSERT_TRUE(support::pump_until([] { return count_clicks() >= 5; }));
    std::vector<std::pair<Kind, State>> got;
    for (const auto& e : seen().icon) {
        EXPECT_EQ(e.button, Button::Middle);
        // Only Click events keep their state; other kinds are stored with Up, so their state plays
        // no part in the comparison.
        got.emplace_back(e.kind, e.kind == Kind::Click ? e.state : State::Up);
    }
    std::vector<std::pair<Kind, State>> want{{Kind::Click, State::Down},
                                             {Kind::Click, State::Up},
                                             {Kind::Click, State::Down},
                                             {Kind::DoubleClick, State::Up},
                                             {Kind::Click, State::Up}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(xtest::open_menu(), nullptr);
}

TEST_F(TrayTest, RestingPointerReportsMoveAtItsPosition) {
    // Away first, so that arriving over the icon is a motion GTK notices.
    ASSERT_EQ(support::run({"xdotool", "mousemove", "600", "400"}).code, 0);
    ASSERT_EQ(support::run({"xdotool", "mousemove", std::to_string(cx_), std::to_string(cy_)}).code, 0);
    ASSERT_TRUE(support::pump_until([] { return !seen().moves.empty(); }));
    const auto& e = seen().moves.front();
    EXPECT_EQ(e.x, cx_);
    EXPECT_EQ(e.y, cy_);
    EXPECT_GT(e.rect.width, 0);
    // Hovering must add nothing to the click list, only to moves.
    EXPECT_TRUE(seen().icon.empty()) << "moving is no click";
}

TEST_F(TrayTest, RightClickOpensTheMenuInOrderAndKeyboardActivatesAnItem) {
    click(3);
    ASSERT_TRUE(support::pump_until([] { return xtest::open_menu() != nullptr; }));
    EXPECT_EQ(item_labels(xtest::open_menu()),
              (std::vector<std::string>{"显示窗口", "隐藏窗口", "-", "退出"}));
    // The right click's own press and release come first, so entry 1 is the release of the right
    // button.
    ASSERT_GE(seen().icon.size(), 2u);
    EXPECT_EQ(seen().icon[1].button, Button::Right);
    EXPECT_EQ(seen().icon[1].state, State::Up);

    // Down selects the first item, the second Down the next; Return activates it.
    ASSERT_EQ(support::run({"xdotool", "key", "Down", "Down", "Return"}).code, 0);
    ASSERT_TRUE(support::pump_until([] { return !seen().menu.empty(); }));
    EXPECT_EQ(seen().menu, std::vector<std::string>{"hide"});
    EXPECT_TRUE(support::pump_until([] { return xtest::open_menu() == nullptr; }));
}

TEST_F(TrayTest, ClickingAnItemCallsTheMenuHandlerWithItsId) {
    click(3);
    ASSERT_TRUE(support::pump_until([] { return xtest::open_menu() != nullptr; }));
    // Root coordinates of the 退出 item, which the click below targets; a negative x means the label
    // was not found.
    auto [x, y] = item_centre(xtest::open_menu(), "退出");
    ASSERT_GE(x, 0);
    ASSERT_EQ(support::run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}).code,
              0);
    ASSERT_TRUE(support::pump_until([] { return !seen().menu.empty(); }));
    EXPECT_EQ(seen().menu, std::vector<std::string>{"quit"});
}

// Builds two extra icons beside the suite's: one from a valid 32 x 32 PNG filled with a single
// colour, which must reach the tray, and one from bytes that cannot be decoded.
TEST(TrayIconImage, PngBytesAreShownAndUndecodableBytesFailTheBuild) {
    if (!xtest::ensure_gtk()) GTEST_SKIP() << "no X display";
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gchar* buf = nullptr;
    gsize len = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buf, &len, "png", nullptr, nullptr));
    g_object_unref(pixbuf);
    shell::TrayIconConfig cfg;
    cfg.id = "tray-test-png";
    cfg.icon = std::vector<unsigned char>(buf, buf + len);
    g_free(buf);
    ASSERT_TRUE(xtest::x_app().build_tray(cfg).ok());
    EXPECT_TRUE(
        support::pump_until([] { return shell::gtk::status_icon_area("tray-test-png").has_value(); }));

    cfg.id = "tray-test-broken";
    // These eight bytes are not a decodable image, so build_tray must fail, and its error must
    // contain the expected phrase.
    cfg.icon = std::vector<unsigned char>{0x89, 'P', 'N', 'G', 0, 1, 2, 3};
    auto broken = xtest::x_app().build_tray(cfg);
    ASSERT_FALSE(broken.ok());
    EXPECT_NE(broken.error().find("could not be decoded"), std::string::npos) << broken.error();
}

}  // namespace
