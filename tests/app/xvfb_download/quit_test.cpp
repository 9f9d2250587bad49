// Quitting the real program under Xvfb while a component download is held by the loopback server:
// every object stalls after its head, so the transfer would last until its time-outs (minutes).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/components/component_table.h"
#include "servers/component_service.h"
#include "tests/cli/cli_process.h"
#include "tests/ui/xvfb/x_session.h"

namespace kst {
namespace {

namespace fs = std::filesystem;
using ks::Json;

const fs::path kObjects = fs::path(KS_BIN_DIR) / ".." / "share" / "kestrum" / "components";

TEST(DownloadQuit, QuittingWithADownloadInFlightEndsTheProgram) {
  if (!fs::exists(kObjects)) GTEST_SKIP() << "no component objects in this build";
  const fs::path dir = freshDir("download-quit");
  const fs::path data = dir / "data";
  fs::create_directories(data);
  std::ofstream(data / "settings.json") << R"({"terms_accepted": "2026-11-04", "share_results": false})";
  {
    kstest::ComponentService server(kObjects, dir / "server", 300);
    Json faults = Json::object();
    for (const auto& [sha, c] : ks::ComponentTable::compiled().components)
      faults.set(c.objectName(), Json::parse(R"([{"mode": "stall", "k": 0}])"));
    server.setFaults(faults);
    XServer x;
    AppUnderTest app(x, {}, {{"KESTRUM_DATA", data.string()}, {"KESTRUM_SLIM", "1"},
                             {"KESTRUM_COMPONENTS_URL", server.baseUrl()}, {"KESTRUM_NO_BROWSER", "1"}});
    app.waitForStill([](const Json& d) { return AppUnderTest::has(d, "download-start"); }, "the download offer");
    app.click("download-start");
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (server.requests().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(server.requests().empty()) << "no object was asked for";
    app.key("Escape");
    app.waitForStill([](const Json& d) { return d.get("routes") == Json(0); }, "the panel closed");
    app.moveTo("home-scroll");
    app.key("ctrl+q");
    // The stalled objects would hold the download for the server's whole lifetime.
    const auto status = app.process().wait(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "the program did not end while its download was in flight";
    EXPECT_EQ(*status, 0) << app.output();
  }
  if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

}  // namespace
}  // namespace kst
