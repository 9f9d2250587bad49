// The upload pass against the loopback results service (tests/servers/results_server.py), which
// checks digests and signatures with Python's own hashlib, json and cryptography.
#include "core/sharing/upload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/http/http_post.h"
#include "core/sharing/share_fixture.h"
#include "core/files/whole_file.h"
#include "servers/loopback_service.h"

namespace {

namespace fs = std::filesystem;
using ks::Json;
using kstest::LoopbackService;

// An answer must come within limits no loaded machine reaches; short ones only where no request is
// meant to be answered (a service that says nothing), so those scenarios stay quick.
const ks::UploadOptions kPatient{std::chrono::seconds(30), std::chrono::seconds(60)};
const ks::UploadOptions kSilent{std::chrono::milliseconds(1500), std::chrono::milliseconds(3000)};

// Each test fills a queue, points a pass at a scripted service and then looks at the tally, the
// service's log and the files left behind. The service's own folder lies inside the data folder of
// the test.
class UploadTest : public ks::test::ShareFixture {
 protected:
  // Dumping the whole result to compact JSON lets one string comparison cover the four counts, the
  // reason and their order. An exception from the pass goes through to the caller.
  std::string tally(const std::string& url, const ks::UploadOptions& options = kPatient) {
    return ks::flush(data.path(), config(url), options).toJson().dump();
  }
  fs::path serverDir() { return data.path() / "server"; }
  // The service logs a request before it answers; one the client gave up on may be logged later.
  std::vector<std::string> paths(const LoopbackService& s, size_t atLeast = 0) {
    // Each request becomes its path plus "ok" or "bad", taken from the service's own verification.
    // An expected list therefore checks the order, the number and the validity of the requests at
    // once.
    std::vector<std::string> out;
    for (const Json& r : s.requests(atLeast)) out.push_back(r.at("path").asString() + (r.at("verified").asBool() ? " ok" : " bad"));
    return out;
  }
};

TEST_F(UploadTest, RegistersTheInstallThenSendsTheQueueAndKeepsTheReceipt) {
  LoopbackService server(serverDir());
  queueRegistrationNow();
  queue("rec-1");
  EXPECT_EQ(tally(server.submissionsUrl()), R"({"sent":1,"rejected":0,"failed":0,"pending":0,"reason":null})");
  // The registration must come first, because the queue is sent only once the install is accepted.
  EXPECT_EQ(paths(server), (std::vector<std::string>{"/v1/installs ok", "/v1/submissions ok"}));
  // The log holds the registration too, so these headers and the schema are required of both
  // requests.
  for (const Json& r : server.requests()) {
    EXPECT_EQ(r.at("user_agent"), Json("Kestrum/3.3.0"));
    EXPECT_EQ(r.at("schema"), Json("kestrum.submission/1"));
    EXPECT_EQ(r.at("content_type"), Json("application/json"));
  }
  // An accepted registration leaves pending.json gone and registered.json in place, so a later
  // pass has nothing to register.
  EXPECT_TRUE(fs::exists(installs() / "registered.json"));
  EXPECT_FALSE(fs::exists(installs() / "pending.json"));
  EXPECT_FALSE(fs::exists(outbox() / "rec-1.json"));
  EXPECT_EQ(ks::submissionStatus("rec-1", data.path()), "sent");

  const Json receipt = ks::sentReceipt("rec-1", data.path());
  EXPECT_EQ(receipt.asObject().keys(), (std::vector<std::string>{"status", "response", "at", "url"}));
  EXPECT_EQ(receipt.at("status"), Json(200));
  EXPECT_EQ(receipt.at("url"), Json(server.submissionsUrl()));
  EXPECT_TRUE(receipt.at("at").isDouble());
  // The receipt stores the service's answer as text, not as nested JSON, so it needs a parse of
  // its own.
  const std::string digest = Json::parse(receipt.at("response").asString()).at("receipt_sha256").asString();
  auto code = ks::sentVerificationCode("rec-1", data.path());
  // The checks below dereference the code, so the test has to stop here if there is none.
  ASSERT_TRUE(code);
  // Twelve digest characters in three groups of four, joined by two hyphens: 12 + 2 = 14.
  EXPECT_EQ(code->size(), 14u);
  EXPECT_EQ(*code, *ks::verificationCodeOf(digest));
  EXPECT_EQ(ks::resultUrl("rec-1", data.path()), ks::verifyPageBase() + *code);
}

// A refusal (409 or 403) renames the pending registration and counts no failure. A passing trouble
// (503, 429 or no answer at all) counts one failure and leaves pending.json for the next pass. In
// each case the queued record stays, which is why pending is 1 throughout.
TEST_F(UploadTest, RegistrationAnswersDecideWhetherTheQueueIsSent) {
  struct Case {
    Json answer;
    // Some rows use the delimiter J because their text contains a closing parenthesis followed by
    // a quote, which would end a plain raw string.
    const char* tally;
    const char* file;  // where pending.json went
  } cases[] = {
      {409, R"J({"sent":0,"rejected":0,"failed":0,"pending":1,"reason":"install key bound to another machine (a new key is made on the next run)"})J", "conflict"},
      {403, R"J({"sent":0,"rejected":0,"failed":0,"pending":1,"reason":"install registration refused (HTTP 403)"})J", "rejected"},
      {503, R"J({"sent":0,"rejected":0,"failed":1,"pending":1,"reason":"install registration not accepted yet (HTTP 503)"})J", "pending"},
      {429, R"J({"sent":0,"rejected":0,"failed":1,"pending":1,"reason":"install registration not accepted yet (HTTP 429)"})J", "pending"},
      {"drop", R"({"sent":0,"rejected":0,"failed":1,"pending":1,"reason":"offline"})", "pending"},
      {"hang", R"({"sent":0,"rejected":0,"failed":1,"pending":1,"reason":"offline"})", "pending"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    // The rows share one fixture, so the queue and the service's files from the row before are
    // cleared first.
    fs::remove_all(outbox());
    fs::remove_all(serverDir());
    LoopbackService server(serverDir(), Json::object({{"installs", Json::array({c.answer})}}));
    queueRegistrationNow();
    queue("rec-1");
    // Only "hang" has to run into a time limit, so only that row gets the short ones.
    EXPECT_EQ(tally(server.submissionsUrl(), c.answer == Json("hang") ? kSilent : kPatient), c.tally);
    EXPECT_EQ(paths(server, 1).size(), 1u);  // nothing after the registration
    EXPECT_TRUE(fs::exists(installs() / (std::string(c.file) + ".json")));
    EXPECT_TRUE(fs::exists(outbox() / "rec-1.json"));  // the queue is kept
    if (std::string(c.file) != "pending") {
      // The receipt beside a refused registration is written with a space after each colon and
      // comma, and the answer is a quoted string inside it. The comparison is on the exact text.
      EXPECT_EQ(ks::readTextFile(installs() / (std::string(c.file) + ".receipt")),
                R"({"status": )" + c.answer.dump() + R"(, "response": "{\"error\": \"scripted answer\"}"})");
      // A later pass still sends nothing while the refusal stands.
      EXPECT_EQ(Json::parse(tally(server.submissionsUrl())).at("sent"), Json(0));
      // The count is still one, so the later pass did not even ask the service again.
      EXPECT_EQ(paths(server).size(), 1u);
    }
  }
}

// An error answer and a missing answer differ: after the 500 for b the pass goes on to c, but
// after the dropped c it stops. Both count as failed, and pending counts what is left in the queue
// (b, c and d), so failed records are included in it.
TEST_F(UploadTest, SubmissionAnswersGiveTheTallyAndNothingIsLost) {
  LoopbackService server(serverDir(), Json::parse(R"({"submissions": [200, 500, "drop"]})"));
  queueRegistrationNow();
  // The larger second argument goes first, which pairs the records with the scripted answers: a
  // gets 200, b gets 500 and c is dropped.
  queue("a", 30);
  queue("b", 20);
  queue("c", 10);
  queue("d", 5);
  EXPECT_EQ(tally(server.submissionsUrl()), R"({"sent":1,"rejected":0,"failed":2,"pending":3,"reason":null})");
  // d was not tried after the unanswered c.
  EXPECT_EQ(paths(server, 4), (std::vector<std::string>{"/v1/installs ok", "/v1/submissions ok", "/v1/submissions ok",
                                                      "/v1/submissions ok"}));
  EXPECT_EQ(ks::submissionStatus("a", data.path()), "sent");
  for (const char* id : {"b", "c", "d"}) EXPECT_EQ(ks::submissionStatus(id, data.path()), "queued") << id;
  // A receipt in the sent folder would mark b as delivered, so a failed try must leave nothing
  // there.
  EXPECT_FALSE(fs::exists(outbox() / "sent" / "b.json"));
}

// 409 refuses a and 403 refuses c, while 408 only fails b, which stays queued. None of these
// answers ends the pass, so all three records are tried: two rejected, one failed, one pending.
TEST_F(UploadTest, RefusedSubmissionsMoveToRejectedWithTheirReceipt) {
  LoopbackService server(serverDir(), Json::parse(R"({"submissions": [409, 408, 403]})"));
  queueRegistrationNow();
  queue("a", 30);
  queue("b", 20);
  queue("c", 10);
  // Read before the pass, since the file moves away during it; the later comparison shows that it
  // moved unchanged.
  const std::string queued = ks::readTextFile(outbox() / "a.json");
  EXPECT_EQ(tally(server.submissionsUrl()), R"({"sent":0,"rejected":2,"failed":1,"pending":1,"reason":null})");
  EXPECT_EQ(ks::submissionStatus("a", data.path()), "rejected");
  EXPECT_EQ(ks::submissionStatus("b", data.path()), "queued");  // 408 is not a refusal
  EXPECT_EQ(ks::submissionStatus("c", data.path()), "rejected");
  EXPECT_EQ(ks::readTextFile(outbox() / "rejected" / "a.json"), queued);
  const Json receipt = Json::parse(ks::readTextFile(outbox() / "rejected" / "a.json.receipt"));
  EXPECT_EQ(receipt.at("status"), Json(409));
  EXPECT_EQ(receipt.at("response"), Json(R"({"error": "scripted answer"})"));
}

// A queued file cut short (a crash while it was written by an older version, a full disk) is never
// sent as it stands: it moves aside with a log line and the rest of the queue goes on.
TEST_F(UploadTest, DamagedSubmissionsAreKeptAsideAndNeverSent) {
  LoopbackService server(serverDir());
  queueRegistrationNow();
  const fs::path cut = queue("cut", 30);
  const std::string text = ks::readTextFile(cut);
  // Half of a JSON object cannot parse, which stands in for a write that was cut off.
  std::ofstream(cut, std::ios::trunc) << text.substr(0, text.size() / 2);
  // Rewriting the file made it the newest one. Setting its time back to 30 seconds ago puts it
  // ahead of list.json (20) and good (10), which fixes the order of the log lines checked below.
  fs::last_write_time(cut, fs::file_time_type::clock::now() - std::chrono::seconds(30));
  // This one is valid JSON but not an object, so it is set aside for a different reason than the
  // cut file.
  std::ofstream(outbox() / "list.json") << "[1, 2]";
  fs::last_write_time(outbox() / "list.json", fs::file_time_type::clock::now() - std::chrono::seconds(20));
  queue("good", 10);
  std::vector<std::string> lines;
  ks::UploadOptions options = kPatient;
  // The callback fills a local vector by reference, which works because the pass ends before the
  // vector goes out of scope.
  options.log = [&](const std::string& l) { lines.push_back(l); };
  EXPECT_EQ(ks::flush(data.path(), config(server.submissionsUrl()), options).toJson().dump(),
            R"({"sent":1,"rejected":0,"failed":0,"pending":0,"reason":null})");
  EXPECT_EQ(paths(server, 2), (std::vector<std::string>{"/v1/installs ok", "/v1/submissions ok"}));
  EXPECT_EQ(ks::submissionStatus("good", data.path()), "sent");
  // The damaged text is kept as it was found. Files set aside appear in none of the four counts.
  EXPECT_EQ(ks::readTextFile(outbox() / "damaged" / "cut.json"), text.substr(0, text.size() / 2));
  EXPECT_TRUE(fs::exists(outbox() / "damaged" / "list.json"));
  // The two checks below index into the lines, so a different count must end the test here.
  ASSERT_EQ(lines.size(), 2u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the line comes from the parser and is left open.
  EXPECT_EQ(lines[0].rfind("outbox: cut.json is damaged (not JSON: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "outbox: list.json is damaged (not a JSON object but list); moved to outbox/damaged");
}

// The script carries on across passes. In the first, a gets the trickle, which counts as no answer
// and ends the pass: one failure. In the second, a gets the 500 and the pass goes on, then b hangs
// and ends it: two failures. The record c is never tried, and all three stay queued.
TEST_F(UploadTest, SlowAndSilentServicesCannotHoldTheUpload) {
  LoopbackService server(serverDir(), Json::parse(R"({"submissions": ["slow", 500, "hang"]})"));
  queueRegistrationNow();
  queue("a", 30);
  queue("b", 20);
  queue("c", 10);
  // The registration and the 500 must be answered: limits long enough for a loaded machine, and a
  // deadline that the trickle (1000 bytes at 5 a second) cannot meet whatever the load.
  const ks::UploadOptions limits{std::chrono::seconds(10), std::chrono::seconds(12)};
  EXPECT_EQ(tally(server.submissionsUrl(), limits), R"({"sent":0,"rejected":0,"failed":1,"pending":3,"reason":null})");
  // The trickling answer counts as no answer, so the pass stops there.
  EXPECT_EQ(paths(server, 2).size(), 2u);
  EXPECT_EQ(tally(server.submissionsUrl(), limits), R"({"sent":0,"rejected":0,"failed":2,"pending":3,"reason":null})");
  for (const char* id : {"a", "b", "c"}) EXPECT_EQ(ks::submissionStatus(id, data.path()), "queued") << id;
}

// All four answers count as sent, because the verification code is derived later from the stored
// response. A response that yields no usable digest costs the record its code and its link, not
// its sent status.
TEST_F(UploadTest, LargeAnswersAreCutAndOddDigestsGiveNoCode) {
  LoopbackService server(serverDir(),
                         Json::parse(R"({"submissions": ["large", "receipt:ab12cd34ef5", "receipt:ab12cd34ef56zz",
                                                         "receipt:AB12CD34EF56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12"]})"));
  queueRegistrationNow();
  queue("a", 40);
  queue("b", 30);
  queue("c", 20);
  queue("d", 10);
  EXPECT_EQ(tally(server.submissionsUrl()), R"({"sent":4,"rejected":0,"failed":0,"pending":0,"reason":null})");
  // The receipt keeps only the first 2000 characters of the answer, fewer than the HTTP layer lets
  // through.
  const std::string response = ks::sentReceipt("a", data.path()).at("response").asString();
  std::string digits;
  while (digits.size() < 2000) digits += "0123456789";
  EXPECT_EQ(response, digits.substr(0, 2000));
  EXPECT_EQ(ks::sentVerificationCode("a", data.path()), std::nullopt);
  EXPECT_EQ(ks::sentVerificationCode("b", data.path()), std::nullopt);  // 11 characters
  EXPECT_EQ(ks::sentVerificationCode("c", data.path()), std::nullopt);  // not a digest
  EXPECT_EQ(ks::resultUrl("c", data.path()), std::nullopt);
  // The code takes the first twelve characters of the digest in groups of four; a digest in upper
  // case is accepted too.
  EXPECT_EQ(ks::sentVerificationCode("d", data.path()), "AB12-CD34-EF56");
}

TEST_F(UploadTest, HttpPostKeepsTheFirst65536BytesOfALargeAnswer) {
  LoopbackService server(serverDir(), Json::parse(R"({"submissions": ["large"]})"));
  const ks::HttpAnswer a = ks::httpPost(server.submissionsUrl(), "{}", kPatient.timeout);
  ASSERT_EQ(a.status, 200);
  // Must hold before the substring below, which would throw if the text were shorter than its
  // start position.
  ASSERT_EQ(a.text.size(), 65536u);
  // The body repeats the ten digits, and 65530 is a multiple of ten, so the last six bytes kept
  // are 012345.
  EXPECT_EQ(a.text.substr(65530), "012345");
}

// A failed handshake counts as no answer: the status stays empty, the text carries the reason, and
// the request never reaches the service's log.
TEST_F(UploadTest, HttpsRefusesACertificateNoAuthoritySigned) {
  LoopbackService server(serverDir(), Json::object(), "", true);
  const ks::HttpAnswer a = ks::httpPost(server.submissionsUrl("https"), "{}", kPatient.timeout);
  EXPECT_EQ(a.status, std::nullopt);
  EXPECT_NE(a.text.find("certificate"), std::string::npos) << a.text;
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(UploadTest, NoServiceMeansOfflineAndNothingMoves) {
  queueRegistrationNow();
  queue("a");
  // A port that nothing listens on: the loopback service's own, after it has gone.
  std::string url;
  {
    LoopbackService server(serverDir());
    // The URL is copied out because the service object ends with this block, and its port is
    // needed afterwards.
    url = server.submissionsUrl();
  }
  // The single failure is the registration's; the record a is not tried and remains pending.
  EXPECT_EQ(tally(url), R"({"sent":0,"rejected":0,"failed":1,"pending":1,"reason":"offline"})");
  EXPECT_TRUE(fs::exists(installs() / "pending.json"));
}

TEST_F(UploadTest, NothingIsSentWithoutQueueOrConsent) {
  queueRegistrationNow();
  LoopbackService server(serverDir());
  // A waiting registration alone is not worth a request: with an empty queue the pass ends without
  // contacting the service and without giving a reason.
  EXPECT_EQ(tally(server.submissionsUrl()), R"({"sent":0,"rejected":0,"failed":0,"pending":0,"reason":null})");
  queue("a");
  ks::setSetting("share_results", false, data.path());
  EXPECT_EQ(tally(server.submissionsUrl()), R"({"sent":0,"rejected":0,"failed":0,"pending":1,"reason":"sharing is off"})");
  ks::setSetting("share_results", true, data.path());
  // This configuration names no endpoint, which is reported as a reason and not as an error.
  EXPECT_EQ(ks::flush(data.path(), ks::BuildConfig(false, ks::BuildEnv::dev, {}), kPatient).toJson().dump(),
            R"({"sent":0,"rejected":0,"failed":0,"pending":1,"reason":"results server not available yet"})");
  // One check covers the three passes above: none of them sent anything, not even the
  // registration.
  EXPECT_TRUE(server.requests().empty());
  // An endpoint that is neither https nor loopback throws instead of giving a tally.
  EXPECT_THROW(ks::flush(data.path(), config("http://example.com/v1/submissions"), kPatient), std::invalid_argument);
}

TEST_F(UploadTest, ASecondPassWhileOneRunsSendsNothing) {
  LoopbackService server(serverDir(), Json::parse(R"({"installs": ["hang"]})"));
  queueRegistrationNow();
  queue("a");
  std::string first;
  // The registration hangs, so this pass stays busy while the main thread starts another. The wait
  // below ends once the service has logged the request, so the first pass is known to be under
  // way.
  std::thread t([&] { first = tally(server.submissionsUrl(), kSilent); });
  while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Only EXPECT is used while the thread runs: an ASSERT would return from the test, and
  // destroying a thread that has not been joined ends the program.
  EXPECT_EQ(tally(server.submissionsUrl()),
            R"({"sent":0,"rejected":0,"failed":0,"pending":1,"reason":"upload already in progress"})");
  t.join();
  // The thread writes this string, so it may be read only after the join.
  EXPECT_EQ(first, R"({"sent":0,"rejected":0,"failed":1,"pending":1,"reason":"offline"})");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UploadTest, AFileSystemFailurePropagatesAndReleasesTheGuard) {
  LoopbackService server(serverDir());
  queueRegistrationNow();
  queue("a");
  // A plain file under this name keeps the pass from creating the folder for sent records, so it
  // fails at the moment it files the record.
  ks::test::writeFile(outbox() / "sent", "a file where the folder belongs");
  EXPECT_ANY_THROW(ks::flush(data.path(), config(server.submissionsUrl()), kPatient));
  EXPECT_TRUE(fs::exists(installs() / "registered.json"));  // handled before the failure
  // The record is still queued although the service has already taken it, so the next pass offers
  // it a second time.
  EXPECT_TRUE(fs::exists(outbox() / "a.json"));
  fs::remove(outbox() / "sent");
  // The failed pass left no guard behind; the service already has this record, so it says 409.
  EXPECT_EQ(tally(server.submissionsUrl()), R"({"sent":0,"rejected":1,"failed":0,"pending":0,"reason":null})");
}

TEST(Endpoints, CheckUrlAndInstallsUrl) {
  for (const char* ok : {"https://r.example/v1/submissions", "http://localhost:8080/v1/submissions",
                         "http://127.0.0.1/x", "http://[::1]:9/v1/submissions", "HTTPS://R.EXAMPLE/"}) {
    EXPECT_NO_THROW(ks::checkUrl(ok)) << ok;
  }
  for (const char* bad : {"http://example.com/v1/submissions", "http://127.0.0.1.evil/x", "ftp://localhost/x",
                          "localhost/v1", "http://localhost@evil.example/x"}) {
    try {
      ks::checkUrl(bad);
      // Reached only when no exception came. The try block is written out so that the message can
      // be compared as well.
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("results endpoint must be https: ") + bad);
    }
  }
  // A last path segment "submissions" is replaced by "installs", with the query or fragment kept.
  // With any other path, or none, "/installs" is appended.
  EXPECT_EQ(ks::installsUrl("https://r.example/v1/submissions?x=1"), "https://r.example/v1/installs?x=1");
  EXPECT_EQ(ks::installsUrl("http://127.0.0.1:81/v1/submissions#f"), "http://127.0.0.1:81/v1/installs#f");
  EXPECT_EQ(ks::installsUrl("https://r.example/api"), "https://r.example/api/installs");
  EXPECT_EQ(ks::installsUrl("https://r.example"), "https://r.example/installs");
}

// EF BF BD is the replacement character U+FFFD in UTF-8. One replacement stands for the longest
// start of a valid character, or for a single byte that cannot start or continue one.
TEST(DecodeUtf8Replacing, ReplacesEachBadSequenceOnce) {
  // Expected texts from Python: bytes.decode("utf-8", "replace").
  EXPECT_EQ(ks::decodeUtf8Replacing("a\xC3\xA9z"), "a\xC3\xA9z");
  EXPECT_EQ(ks::decodeUtf8Replacing("a\xE2\x82"), "a\xEF\xBF\xBD");          // cut inside a character
  // FF and C0 can never start a character, and 80 is a continuation byte with nothing before it,
  // so each gets its own replacement.
  EXPECT_EQ(ks::decodeUtf8Replacing("\xFF\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // After ED the next byte may not be above 9F, so A0 does not continue it and the three bytes are
  // replaced one by one.
  EXPECT_EQ(ks::decodeUtf8Replacing("\xED\xA0\x80x"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx");  // surrogate
  // These three bytes are a valid start of a four-byte character, so they share one replacement,
  // and the x that breaks it off is kept.
  EXPECT_EQ(ks::decodeUtf8Replacing("\xF0\x9F\x98x"), "\xEF\xBF\xBDx");
}

}  // namespace
