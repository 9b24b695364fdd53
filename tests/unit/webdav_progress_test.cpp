// A transfer's progress as the calling window hears it: a few events, in order, ending with the whole.
#include <gtest/gtest.h>

#include "fake_app.h"
#include "temp_root.h"
#include "webdav/progress.h"

namespace {

TEST(WebdavProgress, OneEventPerPercentOrPerBlockWhileTheTotalIsUnknown) {
    test::TempRoot root;
    test::FakeApp app;
    host::Host host(app, host::Folders::inside(root.path()));

    webdav::ProgressEvents upload(host, "main", "upload");
    const std::uint64_t total = 3'000'000;
    for (std::uint64_t done = 0; done <= total; done += 1'000) upload.update(done, total);
    app.pump();
    ASSERT_EQ(app.emitted.size(), 101u);  // 0 % to 100 %
    for (const auto& e : app.emitted) {
        EXPECT_EQ(e.window, "main");
        EXPECT_EQ(e.event, "webdav:progress");
        EXPECT_EQ(e.payload["direction"], "upload");
        EXPECT_EQ(e.payload["total"], total);
    }
    EXPECT_EQ(app.emitted.back().payload["done"], total);

    app.emitted.clear();
    webdav::ProgressEvents download(host, "main", "download");
    for (std::uint64_t done = 0; done <= 1'048'576; done += 4'096) download.update(done, 0);
    app.pump();
    ASSERT_EQ(app.emitted.size(), 5u);  // 0, 256, 512, 768 and 1024 KiB
    EXPECT_TRUE(app.emitted.back().payload["total"].is_null());
    EXPECT_EQ(app.emitted.back().payload["done"], 1'048'576u);
}

}  // namespace
