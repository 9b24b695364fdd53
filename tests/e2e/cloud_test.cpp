// The real program against the loopback stand-in of the cloud service (tests/cloud/fake_service.mjs): the
// consent dialog of a first start, feedback written in its dialog and received by the service, and the
// cloud sync of the library: uploaded from one profile, pulled into another when the service refuses that
// one's upload over newer data (40901) and the user agrees, kept when the user does not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "fake_service.h"

namespace {

using namespace e2e;
using cloudtest::FakeService;
using nlohmann::json;

// The requests the service received for a path that match, once there are `count` of them (empty when
// they never came).
std::vector<json> await_requests(FakeService& fake, const std::string& path, size_t count = 1,
                                 const std::function<bool(const json&)>& match = {}) {
    std::vector<json> found;
    pump_until([&] {
        found.clear();
        for (const auto& r : fake.requests()) {
            if (r["path"] != path) continue;
            const json body = json::parse(r["body"].get<std::string>(), nullptr, false);
            if (!match || match(body)) found.push_back(body);
        }
        return found.size() >= count;
    });
    if (found.size() < count) ADD_FAILURE() << "the service never received " << count << " x " << path;
    return found;
}

size_t requests_to(FakeService& fake, const std::string& path) {
    size_t n = 0;
    for (const auto& r : fake.requests()) n += r["path"] == path;
    return n;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string consent_file(const Profile& p) {
    return p.path() + "/.config/zorvane-template/telemetry_consent";
}

// A profile that has started once (its consent dialog declined), then holding `entries`.
void prepare(Profile& p, const std::map<std::string, std::string>& entries) {
    {
        Session first(p.path());
        await_page(first, kLightPage);
        if (testing::Test::HasFatalFailure()) return;
        quit_from_tray(first);
    }
    ASSERT_TRUE(write_storage(p.path(), entries));
}

// Types into the focused field, then moves on with Tab and waits until the focus is on `next`.
void type_then_tab(Session& s, const std::string& text, const std::string& next) {
    run({"xdotool", "type", "--delay", "30", text});
    run({"xdotool", "key", "Tab"});
    EXPECT_TRUE(pump_until([&] { return s.app.element_rect(next + ":focus").has_value(); }))
        << "the focus never reached " << next;
}

bool gone(Session& s, const std::string& selector) {
    return pump_until([&] { return !s.app.element_rect(selector).has_value(); });
}

// --- consent and feedback --------------------------------------------------------------------------------

TEST(RealCloud, ConsentIsAskedOnTheFirstStartOnlyAndAcceptingSendsItsEventWithConsent) {
    FakeService fake;
    Profile p;
    {
        Session s(p.path(), {}, fake.child_environment());
        await_main_window(s);
        if (HasFatalFailure()) return;
        await_element(s, kConsentDialog);
        EXPECT_EQ(requests_to(fake, "/v1/analytics/events"), 0u) << "telemetry before the answer";
        click_element(s, "[data-action=consent-accept]");
        const auto events = await_requests(fake, "/v1/analytics/events", 1,
                                           [](const json& b) { return b["event"] == "consent_accepted"; });
        if (!events.empty()) {
            EXPECT_EQ(events[0]["properties"], json::object());
            EXPECT_EQ(events[0]["userId"].get<std::string>().rfind("u_", 0), 0u);
        }
        EXPECT_TRUE(gone(s, kConsentDialog));
        quit_from_tray(s);
    }
    EXPECT_EQ(slurp(consent_file(p)), "true");
    auto storage = read_storage(p.path());
    EXPECT_EQ(storage["pn-consent-accepted"], "true");
    EXPECT_EQ(storage["pn-telemetry-enabled"], "true");
    EXPECT_TRUE(fake.all_signed());

    Session again(p.path(), {}, fake.child_environment());
    await_page(again, kLightPage);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(again.consent_declined) << "the consent dialog came back";
    EXPECT_FALSE(again.app.element_rect(kConsentDialog).has_value());
    quit_from_tray(again);
}

TEST(RealCloud, FeedbackWrittenInItsDialogReachesTheService) {
    FakeService fake;
    Profile p;
    prepare(p, {{"pn-consent-accepted", "true"}, {"pn-telemetry-enabled", "true"}});
    if (HasFatalFailure()) return;
    std::ofstream(consent_file(p), std::ios::trunc) << "true";

    Session s(p.path(), {}, fake.child_environment());
    await_page(s, kLightPage);
    if (HasFatalFailure()) return;
    click_element(s, "[data-action=settings]");
    click_element(s, "[data-tab=about]");
    click_element(s, "[data-action=feedback]");
    click_element(s, "[data-field=feedback-content]");
    // Keys reach the page in order, but a click may overtake them: each text ends with a Tab, and the
    // focus arriving at the next control says that the text is in.
    type_then_tab(s, "The list could scroll faster", "[data-field=feedback-contact]");
    type_then_tab(s, "me@example.com", "[data-action=feedback-cancel]");
    click_element(s, "[data-action=feedback-submit]");
    const auto sent = await_requests(fake, "/v1/feedback");
    if (!sent.empty()) {
        EXPECT_EQ(sent[0]["content"], "The list could scroll faster");
        EXPECT_EQ(sent[0]["contact"], "me@example.com");
        EXPECT_EQ(sent[0]["platform"], "linux");
    }
    EXPECT_TRUE(gone(s, "[data-testid=feedback-overlay]")) << "the dialog stayed open after sending";
    EXPECT_TRUE(fake.all_signed());
    quit_from_tray(s);
}

// --- cloud sync --------------------------------------------------------------------------------------------

json record(int id, const std::string& title, const std::string& content, const std::string& category) {
    return {{"id", id},
            {"title", title},
            {"content", content},
            {"category", category},
            {"count", id},
            {"createdAt", 1700000000000 + id},
            {"updatedAt", 1700000000000 + id}};
}

const json kLibraryA =
    json::array({record(1, "Greeting", "Hello {{name}}", "客服话术"),
                 record(2, "地址", "上海市 1 号", "常用信息"), record(3, "Loose", "x", "")});
const json kLibraryB = json::array({record(9, "Only on B", "b", "")});  // replaced by the pull

json envelope(const json& data) { return {{"status", 200}, {"body", {{"code", 0}, {"data", data}}}}; }

// Signed in as alice on this device, with cloud sync on: the start-up sync runs 3 s after start.
std::map<std::string, std::string> signed_in(const std::string& device, const json& library) {
    return {{"plenoras-v1", library.dump()},
            {"pn-presets-seeded", "1"},
            {"pn-user-name", "alice"},
            {"pn-device-id", device},
            {"pn-cloud-sync-enabled", "1"}};
}

TEST(RealCloud, ALibraryUploadedFromOneProfileIsPulledIntoAnotherAfterA40901AndKeptWhenTheUserSaysNo) {
    FakeService fake;
    Profile a, b;
    prepare(a, signed_in("device-a", kLibraryA));
    if (HasFatalFailure()) return;
    auto storage_b = signed_in("device-b", kLibraryB);
    storage_b["pn-cloud-local-last-modified"] = "1600000000000";
    prepare(b, storage_b);
    if (HasFatalFailure()) return;

    // A: the start-up sync uploads the library; Upload Local in the profile dialog does it again.
    const json stored = {{"userId", "u_alice"},
                         {"syncedAt", "2025-06-01 10:00:00"},
                         {"deviceId", "device-a"},
                         {"lastModified", 1700000000000}};
    fake.script("/v1/sync/upload", json::array({envelope(stored), envelope(stored)}));
    fake.script("/v1/sync/download", json::array({envelope({{"userId", "u_alice"}, {"hasData", false}})}));
    fake.script("/v1/sync/status", json::array({envelope({{"userId", "u_alice"}, {"deviceCount", 1}})}));
    json uploaded;
    {
        Session s(a.path(), {}, fake.child_environment());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        auto up = await_requests(fake, "/v1/sync/upload");
        ASSERT_FALSE(up.empty());
        EXPECT_EQ(up[0]["userId"], "u_alice");
        EXPECT_EQ(up[0]["deviceId"], "device-a");
        EXPECT_EQ(up[0]["data"]["templates"], kLibraryA);
        await_requests(fake, "/v1/sync/status");  // the start-up sync has ended

        click_element(s, "[data-action=user-menu]");
        click_element(s, "[data-action=open-profile]");
        click_element(s, "[data-action=sync-upload]");
        up = await_requests(fake, "/v1/sync/upload", 2);
        ASSERT_EQ(up.size(), 2u);
        uploaded = up[1];
        quit_from_tray(s);
    }
    EXPECT_EQ(read_storage(a.path())["pn-cloud-local-last-modified"],
              std::to_string(uploaded["lastModified"].get<long long>()));

    // B starts with its upload refused over newer cloud data (40901) and the copy above in the cloud; the
    // user answers the question with `button`.
    const json conflict = {{"status", 200}, {"body", {{"code", 40901}, {"message", "cloud data is newer"}}}};
    const json cloud_copy = {{"userId", "u_alice"},
                             {"data", uploaded["data"]},
                             {"lastSync", "2025-06-01 10:00:00"},
                             {"lastModified", uploaded["lastModified"]},
                             {"hasData", true}};
    auto start_b_refused = [&](const std::string& button, bool pulls) {
        fake.reset();
        fake.script("/v1/sync/upload", json::array({conflict}));
        fake.script("/v1/sync/download", json::array({envelope(cloud_copy)}));
        fake.script("/v1/sync/status", json::array({envelope({{"userId", "u_alice"}, {"deviceCount", 2}})}));
        Session s(b.path(), {}, fake.child_environment());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        await_requests(fake, "/v1/sync/upload");
        click_element(s, "[data-testid=dialog-overlay] " + button);
        if (pulls) await_requests(fake, "/v1/sync/download");
        await_requests(fake, "/v1/sync/status");  // the start-up sync has ended
        quit_from_tray(s);
    };

    // The user agrees to pull: A's library arrives.
    start_b_refused(".dialog-btn--confirm", true);
    if (HasFatalFailure()) return;
    auto after = read_storage(b.path());
    EXPECT_EQ(json::parse(after["plenoras-v1"]), kLibraryA);
    EXPECT_EQ(json::parse(after["pn-categories"]), uploaded["data"]["categories"]);
    EXPECT_EQ(after["pn-cloud-local-last-modified"],
              std::to_string(uploaded["lastModified"].get<long long>()));
    EXPECT_EQ(after["pn-device-id"], "device-b");

    // Refused once more, with the library now changed on B: the user keeps it, and nothing is pulled.
    json changed = kLibraryA;
    changed.push_back(record(4, "Added on B", "b", ""));
    ASSERT_TRUE(write_storage(b.path(), {{"plenoras-v1", changed.dump()}}));
    start_b_refused(".dialog-btn--cancel", false);
    if (HasFatalFailure()) return;
    EXPECT_EQ(requests_to(fake, "/v1/sync/download"), 0u) << "pulled although the user kept the local data";
    EXPECT_EQ(json::parse(read_storage(b.path())["plenoras-v1"]), changed);
    EXPECT_TRUE(fake.all_signed());
}

}  // namespace
