/*
 * Exercises fetching a signed update feed over HTTP and the checks behind it: address rules,
 * signatures and package length. FeedTest publishes an appcast and its .sig under a temporary
 * root, a local server serves that root, and fetchFeed asks for the feed first and the signature
 * second, giving an item or nothing. The failing cases mainly take an acceptable feed and spoil
 * one part of it. The last tests call the address and signature functions directly.
 */
#include "core/update/update_feed.h"

#include <gtest/gtest.h>

#include "core/results/temp_dir.h"
#include "servers/update_service.h"
#include "servers/update_signer.h"

namespace {

namespace fs = std::filesystem;
using ks::Json;
using ks::test::writeFile;

constexpr const char* kFeedPath = "/updates/cli-linux-x86_64/appcast.xml";

std::string appcast(const std::string& version, const std::string& url) {
  return "<rss><channel><item><title>Kestrum</title><enclosure url=\"" + url +
         "\" sparkle:shortVersionString=\"" + version + "\" length=\"42\" sparkle:edSignature=\"c2ln\"/></item>"
         "</channel></rss>\n";
}

class FeedTest : public ::testing::Test {
 protected:
  FeedTest() : signer_(dir_ / "key.pem") {
    fs::create_directories(root() / "updates" / "cli-linux-x86_64");
  }
  fs::path root() const { return dir_ / "root"; }
  // The leading slash is skipped because appending an absolute path with / would replace root()
  // instead of extending it.
  fs::path feedFile() const { return root() / (kFeedPath + 1); }
  // Writes the feed and, unless told otherwise, its signature.
  void publish(const std::string& text, const std::optional<std::string>& sig = std::nullopt) {
    // The feed has to be on disk before it is signed, since the signer is given the file's path.
    // An empty sig still counts as given and produces an empty .sig file; only nullopt asks for a
    // real signature.
    writeFile(feedFile(), text);
    writeFile(feedFile().string() + ".sig", sig ? *sig : signer_.sign(feedFile()) + "\n");
  }
  std::optional<ks::UpdateItem> fetch(const kstest::UpdateFeedServer& server, int timeoutMs = 5000) {
    return ks::fetchFeed(server.url(kFeedPath), {std::chrono::milliseconds(timeoutMs), ks::UpdateClient::cli,
                                                 signer_.publicKey()});
  }

  // dir_ must stay above signer_: members are built in declaration order, and signer_ is given a
  // key path inside that folder.
  ks::test::TempDir dir_;
  kstest::UpdateSigner signer_;
};

TEST_F(FeedTest, SignedFeedGivesItsNewestItem) {
  publish(appcast("3.4.0", "http://127.0.0.1:9/kestrum-3.4.0.tar"));
  kstest::UpdateFeedServer server(root());
  const auto item = fetch(server);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->version, "3.4.0");
  EXPECT_EQ(item->length, 42);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].get("path").asString(), kFeedPath);
  EXPECT_EQ(requests[1].get("path").asString(), std::string(kFeedPath) + ".sig");
  EXPECT_EQ(requests[0].get("user_agent").asString(), "Kestrum-CLI/3.3.0");
}

TEST_F(FeedTest, SignatureProblemsGiveNothing) {
  const std::string text = appcast("3.4.0", "https://h/k.tar");
  // publish puts a good signature on disk, and the 404 set for its path is what keeps it from the
  // client.
  kstest::UpdateFeedServer server(root(), 0, Json::object({{std::string(kFeedPath) + ".sig", 404}}));
  publish(text);
  EXPECT_FALSE(fetch(server)) << "missing .sig";
  kstest::UpdateFeedServer plain(root());
  publish(text, "");
  EXPECT_FALSE(fetch(plain)) << "empty .sig";
  publish(text, "not base64!");
  EXPECT_FALSE(fetch(plain)) << "malformed .sig";
  publish(text);
  writeFile(feedFile(), appcast("3.9.0", "https://h/k.tar"));  // the signature is of other bytes
  EXPECT_FALSE(fetch(plain)) << "signature of another feed";
  // This signature is correct for exactly these bytes, so the key is the only thing that does not
  // fit.
  kstest::UpdateSigner other(dir_ / "other.pem");
  writeFile(feedFile(), text);
  writeFile(feedFile().string() + ".sig", other.sign(feedFile()));
  EXPECT_FALSE(fetch(plain)) << "signed by another key";
}

TEST_F(FeedTest, FourMebibytesIsTheLimit) {
  kstest::UpdateFeedServer server(root());
  std::string text = appcast("3.4.0", "https://h/k.tar");
  // 4194304 is 4 x 1024 x 1024. The spaces come after the closing tag, where XML allows them, so
  // the feed still parses, and publish signs the padded text each time, which leaves size as the
  // reason for the second result.
  text.resize(4194304, ' ');
  publish(text);
  EXPECT_TRUE(fetch(server)) << "exactly 4 MiB";
  text.push_back(' ');
  publish(text);
  EXPECT_FALSE(fetch(server)) << "one byte more";
}

TEST_F(FeedTest, SlowOrSilentServersGiveNothingWithinTheTimeOut) {
  publish(appcast("3.4.0", "https://h/k.tar"));
  for (const char* answer : {"slow", "hang"}) {
    kstest::UpdateFeedServer server(root(), 0, Json::object({{kFeedPath, answer}}), 20);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(fetch(server, 1000)) << answer;
    // Ten seconds is a loose bound for a 1000 ms time-out, so a busy machine does not fail the
    // test while a client that keeps waiting does.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << answer;
  }
}

TEST_F(FeedTest, AFeedThatDripsEndsAtItsTimeOutInAll) {
  // A byte every 40 ms is well within the time-out between chunks, and the whole feed would arrive
  // after some seconds; the time-out bounds the request as a whole.
  const std::string text = appcast("3.4.0", "https://h/k.tar");
  // More than 150 bytes at 40 ms each take over 6 seconds, well past the 1000 ms allowed, so a
  // time-out restarted by each byte would let the feed arrive.
  ASSERT_GT(text.size(), 150u);
  publish(text);
  kstest::UpdateFeedServer server(root(), 0, Json::object({{kFeedPath, "drip:40"}}));
  EXPECT_FALSE(fetch(server, 1000));
  EXPECT_EQ(server.requests().size(), 1u) << "the signature is not asked for";
}

TEST_F(FeedTest, StatusOtherThan200AndUnreachableGiveNothing) {
  publish(appcast("3.4.0", "https://h/k.tar"));
  kstest::UpdateFeedServer server(root(), 0, Json::object({{kFeedPath, 500}}));
  EXPECT_FALSE(fetch(server));
  EXPECT_FALSE(ks::fetchFeed("http://127.0.0.1:1/updates/x/appcast.xml", {std::chrono::milliseconds(1000), ks::UpdateClient::cli, ""}));
}

TEST_F(FeedTest, PackageAddressMustBeAnUpdateAddress) {
  publish(appcast("3.4.0", "http://example.com/k.tar"));
  kstest::UpdateFeedServer server(root());
  EXPECT_FALSE(fetch(server));
}

TEST(UpdateUrls, AllowedAddresses) {
  for (const char* ok : {"https://kestrum.app/updates", "HTTPS://h/x", "http://127.0.0.1:8080/updates",
                         "http://127.9.0.1/x", "http://localhost/x", "http://[::1]:80/x"}) {
    EXPECT_TRUE(ks::isAllowedUpdateUrl(ok)) << ok;
  }
  for (const char* bad : {"http://kestrum.app/updates", "http://127.0.0.1.evil.com/x", "http://127.0.0.1@evil.com/x",
                          "ftp://127.0.0.1/x", "file:///etc/passwd", "https://", "127.0.0.1/x", "http://128.0.0.1/x"}) {
    EXPECT_FALSE(ks::isAllowedUpdateUrl(bad)) << bad;
  }
  EXPECT_EQ(ks::updateFeedUrl("https://h/updates", "cli-linux-x86_64"), "https://h/updates/cli-linux-x86_64/appcast.xml");
  EXPECT_EQ(ks::updatePlatform(ks::UpdateClient::cli), "cli-linux-x86_64");
  EXPECT_EQ(ks::updatePlatform(ks::UpdateClient::desktop), "linux-x86_64");
}

TEST(UpdateSignature, MalformedInputsAreFalse) {
  ks::test::TempDir dir;
  kstest::UpdateSigner signer(dir / "k.pem");
  writeFile(dir / "m", "message");
  const std::string sig = signer.sign(dir / "m");
  EXPECT_TRUE(ks::verifyUpdateSignature("message", sig, signer.publicKey()));
  EXPECT_FALSE(ks::verifyUpdateSignature("message!", sig, signer.publicKey()));
  EXPECT_FALSE(ks::verifyUpdateSignature("message", "", signer.publicKey()));
  // Cutting four base64 characters removes three whole bytes, so the rest can still decode but is
  // too short for a signature.
  EXPECT_FALSE(ks::verifyUpdateSignature("message", sig.substr(4), signer.publicKey()));
  EXPECT_FALSE(ks::verifyUpdateSignature("message", sig, "AAAA"));  // a key of 3 bytes
}

TEST(VerifyPackage, LengthAndSignature) {
  ks::test::TempDir dir;
  kstest::UpdateSigner signer(dir / "k.pem");
  writeFile(dir / "pkg.tar", "package bytes");
  const ks::UpdateItem item{"3.4.0", "https://h/pkg.tar", 13, signer.sign(dir / "pkg.tar")};
  EXPECT_TRUE(ks::verifyPackage(dir / "pkg.tar", item, signer.publicKey()));
  ks::UpdateItem longer = item;
  longer.length = 14;
  EXPECT_FALSE(ks::verifyPackage(dir / "pkg.tar", longer, signer.publicKey()));
  ks::UpdateItem unsigned_ = item;
  unsigned_.edSignature = "";
  EXPECT_FALSE(ks::verifyPackage(dir / "pkg.tar", unsigned_, signer.publicKey()));
  EXPECT_FALSE(ks::verifyPackage(dir / "missing.tar", item, signer.publicKey()));
  // The changed text is 13 bytes like the first, so the length check passes and the signature has
  // to catch it.
  writeFile(dir / "pkg.tar", "package bytez");
  EXPECT_FALSE(ks::verifyPackage(dir / "pkg.tar", item, signer.publicKey()));
}

}  // namespace
