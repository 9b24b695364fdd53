#pragma once
// A running program seen as the user sees it: its window painted with the page, its tray icon, and
// what the page has stored. The page's storage is the host's SQLite file (texts in items, the library
// as rows in records), read and written with python3's sqlite3 while the program is not running (it
// keeps the file locked meanwhile).
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/driver.h"

namespace e2e {

inline constexpr const char* kTitle = "Zorvane Plenora";

// Targets on the page, found by its stable hooks (data attributes), never by pixel positions: the
// probe of the test build says where the page shows them (Plenora::element_rect).
inline constexpr const char* kFirstRow = "[data-testid=template-row]";
inline constexpr const char* kSortButton = "[data-action=sort]";
inline constexpr const char* kCloseButton = "[data-action=close]";
inline constexpr const char* kDragSpot = "[data-testid=titlebar-space]";  // an empty part of the title bar
inline constexpr const char* kDecryptDialog = "[data-testid=decrypt-overlay]";
inline constexpr const char* kConsentDialog = "[data-testid=consent-dialog]";

// Theme colours of the page background.
inline constexpr unsigned long kLightPage = 0xf5f5f7, kDarkPage = 0x1c1c1e;

std::string storage_file(const std::string& profile);
// Every key of the page's local storage with its text; empty when there is no storage yet.
std::map<std::string, std::string> read_storage(const std::string& profile);
// Adds or replaces keys; makes the file as the program would when there is none yet.
bool write_storage(const std::string& profile, const std::map<std::string, std::string>& entries);

// The sqlite3 command holding a read transaction on the profile's storage file (in its write-ahead log
// mode), as another program may: the program cannot write the file until it lets go.
class Sqlite3Hold {
public:
    explicit Sqlite3Hold(const std::string& profile);
    ~Sqlite3Hold();
    Sqlite3Hold(const Sqlite3Hold&) = delete;
    Sqlite3Hold& operator=(const Sqlite3Hold&) = delete;
    // Whether sqlite3 holds the file (it has opened it with the transaction begun).
    bool holding() const { return holding_; }
    // sqlite3 reads the end of its input and ends: the file is free. Whether it ended.
    bool release();

private:
    int input_ = -1;
    std::unique_ptr<Process> sqlite_;
    bool holding_ = false;
};

// The program's app.log in its profile; empty while there is none.
std::string read_log(const Plenora& app);

// A private, empty profile folder, removed at the end.
class Profile : public support::TempDir {
public:
    Profile() : support::TempDir("e2e-profile") {}
};

struct Session {
    // An empty profile: a fresh one of its own, removed at the end. `launcher`: see Plenora; `env`:
    // variables for the program.
    explicit Session(const std::string& profile = {}, std::vector<std::string> launcher = {},
                     const std::vector<std::string>& env = {})
        : app({}, profile, std::move(launcher), env) {}
    Plenora app;
    XSession x;
    Window main = 0;
    Window tray = 0;
    // The first start's consent dialog was answered (declined) by await_window.
    bool consent_declined = false;
};

// Waits for the window, the tray icon and the page painted in the given theme (gtest assertions).
void await_page(Session& s, unsigned long page_colour);
// The same without the XEmbed tray icon, for desktops that show it otherwise or not at all. The consent
// dialog of a first start, which covers the page, is declined as a user in a hurry would (the pointer
// goes back where it was).
void await_window(Session& s, unsigned long page_colour);
// Waits for the main window to be shown (gtest assertion); the page may not be painted yet.
void await_main_window(Session& s);
// Waits until the page shows an element matching the selector; its rectangle in root coordinates (a
// gtest failure when it never does).
Geometry await_element(Session& s, const std::string& selector);
// The middle of the page's title bar where it is empty, in root coordinates.
std::pair<int, int> drag_spot(Session& s);
// A left click on the middle of the element (waiting for it first).
void click_element(Session& s, const std::string& selector);
// The same once the element has come into the window whole and stays where it is (the edit panel slides
// in from the side: a click on the way lands where it no longer is).
void click_when_in_place(Session& s, const std::string& selector);
// Clicks the tray icon with a mouse button and waits for the menu that opens (gtest expectation).
void click_tray(Session& s, int button);
// Whether a menu of the program is shown (the tray's).
bool menu_open(Session& s);
// Opens the tray menu with a right click and picks the n-th item (1-based, the separator skipped).
void pick_tray_item(Session& s, int n);
// The tray menu's third item: quit. Waits for the process to end with code 0 (gtest assertions).
void quit_from_tray(Session& s);

// A window of the program other than its main window and its tray icon (a save dialog, a file
// chooser: large), once it shows; none when none does.
std::optional<Window> other_window(Session& s);
// Whether the window is no longer shown.
bool gone(Session& s, Window w);
// Opens the file at `path` in the GTK file chooser that is showing (w): its location field, typed.
void choose_file(Session& s, Window chooser, const std::string& path);

}  // namespace e2e
