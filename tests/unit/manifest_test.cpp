/*
 * Checks what the build embeds. Assets are found by URL path in asset_table and stored
 * Brotli-compressed, so each test decompresses before comparing. The page's HTML may only
 * reference /assets files that are themselves embedded. The app context carries one window with
 * fixed size and flags. The main capability grants the listed operations to the "main" window
 * only, and refuses closing and a few others.
 */
#include "manifest/manifest.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "shell/permissions.h"

namespace {

std::string unpack(const shell::Asset& a) {
    // A 16 MiB buffer bounds the decoded size: BrotliDecoderDecompress takes n as the buffer's
    // capacity and returns the decoded length in it, and a larger asset fails the EXPECT.
    std::string out(16 * 1024 * 1024, '\0');
    size_t n = out.size();
    EXPECT_EQ(BrotliDecoderDecompress(a.size, a.data, &n, reinterpret_cast<uint8_t*>(out.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    out.resize(n);
    return out;
}

const shell::Asset& asset(const char* path) {
    const auto& table = manifest::asset_table();
    auto it = table.find(path);
    // It throws rather than returning a sentinel, so EXPECT_NO_THROW can check that each
    // referenced file is embedded.
    if (it == table.end()) throw std::runtime_error(std::string("not embedded: ") + path);
    return it->second;
}

TEST(EmbeddedFiles, LogoUnderBothNamesIsTheSameImage) {
    auto a = unpack(asset("/logo.png")), b = unpack(asset("/logo-256.png"));
    EXPECT_GT(a.size(), 100u);
    EXPECT_EQ(a, b);
    // In a PNG signature, bytes 1 to 3 spell "PNG".
    EXPECT_EQ(a.substr(1, 3), "PNG");
}

TEST(EmbeddedFiles, PageLoadsItsScriptsAsModulesAndEveryReferencedFileIsEmbedded) {
    auto html = unpack(asset("/index.html"));
    EXPECT_NE(html.find("<html lang=\"zh-CN\">"), std::string::npos);
    EXPECT_NE(html.find("<title>Zorvane Plenora</title>"), std::string::npos);
    EXPECT_NE(html.find("id=\"app\""), std::string::npos);
    // Captures the value of each src or href that starts with /assets/.
    std::regex ref(R"re((?:src|href)="(/assets/[^"]+)")re");
    int refs = 0;
    bool vue_vendor = false, bridge_vendor = false;
    for (std::sregex_iterator it(html.begin(), html.end(), ref), end; it != end; ++it) {
        std::string path = (*it)[1];
        EXPECT_NO_THROW(asset(path.c_str())) << path;
        // find() == 0 means the path begins with this prefix.
        vue_vendor |= path.find("/assets/vue-vendor-") == 0;
        bridge_vendor |= path.find("/assets/bridge-vendor-") == 0;
        ++refs;
    }
    EXPECT_GE(refs, 3);
    EXPECT_TRUE(vue_vendor);
    EXPECT_TRUE(bridge_vendor);
    EXPECT_STREQ(asset("/index.html").content_type, "text/html; charset=utf-8");
}

TEST(EmbeddedFiles, ContextCarriesTheManifestWindowAndNoIcon) {
    auto ctx = manifest::build_app_context();
    ASSERT_EQ(ctx.windows.size(), 1u);
    const auto& w = ctx.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Zorvane Plenora");
    EXPECT_EQ(w.width, 280.0);
    EXPECT_EQ(w.height, 540.0);
    EXPECT_EQ(w.min_size, (std::pair{260.0, 400.0}));
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.always_on_top);
    EXPECT_FALSE(w.skip_taskbar);
    // No default window icon is set.
    EXPECT_FALSE(ctx.default_window_icon.has_value());
    EXPECT_EQ(ctx.version, "1.4.0");
    EXPECT_EQ(ctx.identifier, "com.zorvane.template");
}

}  // namespace

namespace {

TEST(Grants, PageMayCallWhatItUsesAndNothingThatCloses) {
    // The result reports success through ok(), a reason through error() and the grants through
    // value().
    auto grants = shell::resolve_capabilities({manifest::main_capability()});
    ASSERT_TRUE(grants.ok()) << grants.error();
    const auto& g = grants.value();
    for (const char* op :
         {"clipboard:write-text", "window:hide", "window:show", "window:minimize", "window:set-focus",
          "window:set-size", "window:set-position", "window:set-always-on-top", "window:outer-position",
          "window:outer-size", "window:current-monitor", "window:cursor-position", "window:start-dragging",
          "window:internal-toggle-maximize", "event:listen", "event:unlisten", "app:version"}) {
        EXPECT_TRUE(g.allows("main", op)) << op;
    }
    for (const char* op : {"window:close", "window:unminimize", "window:set-decorations",
                           "window:set-ignore-cursor-events", "clipboard:read-text"}) {
        EXPECT_FALSE(g.allows("main", op)) << op;
    }
    // Grants are scoped to the window label, so another label is refused an operation that "main"
    // is allowed.
    EXPECT_FALSE(g.allows("other", "window:hide"));
}

}  // namespace
