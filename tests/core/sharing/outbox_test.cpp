/*
 * Exercises the queue of submissions waiting to be sent and the status read from the files around
 * it. A record enters through queueSubmission as a JSON file in the outbox, a receipt sits in its
 * "sent" subfolder, and registration state is kept as separate files in the installs folder. The
 * tests often write these files by hand to set up a state, so file names matter, and modification
 * times fix the queue order. Within a test the files add up, so the order of the steps is part of
 * the case.
 */
#include "core/sharing/outbox.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/sharing/share_fixture.h"
#include "core/files/whole_file.h"
#include "core/sharing/upload.h"

namespace {

namespace fs = std::filesystem;
using ks::Json;

class OutboxTest : public ks::test::ShareFixture {};

// Fills the queue to its limit and adds one more. The oldest file, r0, must go, which leaves r1 in
// front and the new one at the back.
TEST_F(OutboxTest, QueueKeepsTheNewest200) {
  // Signed once and then copied as text under 199 other names. The copies all hold the record id
  // r0, which does no harm because only names and times are checked here.
  const std::string queued = ks::readTextFile(queue("r0", 1000));
  for (int i = 1; i < 200; ++i) {
    const fs::path p = outbox() / ("r" + std::to_string(i) + ".json");
    ks::test::writeFile(p, queued);
    // Files written in a quick loop could share a timestamp. Set by hand, the ages fall from 999
    // seconds for r1 to 801 for r199, all younger than r0 with 1000.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(1000 - i));
  }
  ASSERT_EQ(ks::pendingSubmissions(data.path()).size(), 200u);
  queue("newest");
  auto q = ks::pendingSubmissions(data.path());
  // ASSERT, because front() and back() below need a queue that is not empty.
  ASSERT_EQ(q.size(), 200u);
  EXPECT_EQ(q.front().filename(), "r1.json");
  EXPECT_EQ(q.back().filename(), "newest.json");
  EXPECT_FALSE(fs::exists(outbox() / "r0.json"));
}

// Puts a temporary file, a sent file and a folder with a .json name beside one real submission.
// None of the three may be taken for something to send.
TEST_F(OutboxTest, TheQueueIsOnlyJsonFilesDirectlyInTheOutbox) {
  EXPECT_TRUE(ks::pendingSubmissions(data.path()).empty());  // no outbox yet
  queue("a", 5);
  ks::test::writeFile(outbox() / "a.json.tmp", "{}");
  fs::create_directories(outbox() / "sent");
  ks::test::writeFile(outbox() / "sent" / "b.json", "{}");
  fs::create_directories(outbox() / "dir.json");
  auto q = ks::pendingSubmissions(data.path());
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].filename(), "a.json");
}

// The id becomes a file name, so separators, a leading dot, an empty text, 129 characters and
// values that are not strings all throw, and nothing is queued.
TEST_F(OutboxTest, RecordIdsThatCannotNameAFileAreRefused) {
  auto build = [](const Json&) { return Json::object(); };
  for (const Json& id : {Json("../escape"), Json("a/b"), Json(".hidden"), Json(""), Json(7), Json(),
                         Json(std::string(129, 'a')), Json("a\\b")}) {
    Json r = record("x");
    r.set("id", id);
    EXPECT_THROW(ks::queueSubmission(r, data.path(), build), std::invalid_argument) << id.dump();
  }
  // "../escape" would land here if it were simply joined to an outbox directly under the data
  // folder.
  EXPECT_FALSE(fs::exists(data.path() / "escape.json"));
  EXPECT_TRUE(ks::pendingSubmissions(data.path()).empty());
  // Lookups with such an id do not throw; they answer as for an unknown record.
  EXPECT_EQ(ks::submissionStatus("../x", data.path()), std::nullopt);
  EXPECT_EQ(ks::sentReceipt("../x", data.path()), Json());
}

// A quick run is a normal case, not an error: the result is empty and no exception is thrown. Even
// the outbox folder is not created.
TEST_F(OutboxTest, NotQueuedRecordsWriteNothing) {
  Json r = record("q");
  r.set("config", Json::object({{"quick", true}}));
  EXPECT_EQ(ks::queueSubmission(r, data.path(), [](const Json&) { return Json::object(); }), std::nullopt);
  EXPECT_FALSE(fs::exists(outbox()));
}

TEST_F(OutboxTest, TheOutboxWriteIsPythonJsonWithNonFiniteValuesAsNull) {
  ks::_writeJson(outbox() / "x" / "v.json",
                      Json::object({{"a", std::nan("")}, {"b", "caf\xC3\xA9"}, {"c", Json::array({1, 2.5})}}));
  EXPECT_EQ(ks::readTextFile(outbox() / "x" / "v.json"), R"({"a": null, "b": "caf\u00e9", "c": [1, 2.5]})");
}

TEST_F(OutboxTest, StatusAndReceiptsTolerateDamagedFiles) {
  queue("a");
  EXPECT_EQ(ks::submissionStatus("a", data.path()), "queued");
  EXPECT_EQ(ks::submissionStatus("zz", data.path()), std::nullopt);
  fs::create_directories(outbox() / "sent");
  // Each text gets one step further before it fails: no JSON, no object, a receipt that is a
  // number, a hash that is a number, a hash of only 12 digits. The response is itself JSON text
  // inside a string, so it is parsed a second time.
  for (const char* text : {"not json", "[1]", R"({"receipt": 3})", R"({"receipt": {"response": "{\"receipt_sha256\": 5}"}})",
                           R"({"receipt": {"response": "{\"receipt_sha256\": \"ab12cd34ef56"}})"}) {
    ks::test::writeFile(outbox() / "sent" / "a.json", text);
    // The status needs only the file in "sent", whatever it holds. It also wins over the file
    // still in the outbox.
    EXPECT_EQ(ks::submissionStatus("a", data.path()), "sent");
    EXPECT_EQ(ks::sentVerificationCode("a", data.path()), std::nullopt) << text;
    EXPECT_EQ(ks::resultUrl("a", data.path()), std::nullopt) << text;
  }
  // Twelve characters are upper-cased and grouped in fours; eleven give nothing. This function
  // accepts the 12-digit value that was refused above when it came from a receipt.
  EXPECT_EQ(ks::verificationCodeOf(std::string("ab12cd34ef56")), "AB12-CD34-EF56");
  EXPECT_EQ(ks::verificationCodeOf(std::string("ab12cd34ef5")), std::nullopt);
  EXPECT_EQ(ks::verificationCodeOf(std::nullopt), std::nullopt);
}

// Walks through the states in rising priority without removing files. A conflict is reported over
// a refusal, and a pending registration silences both.
TEST_F(OutboxTest, RegistrationProblemAndDescribeSharing) {
  const auto cfg = config("http://127.0.0.1:9/v1/submissions");
  EXPECT_EQ(ks::describeSharing(data.path(), cfg), "sharing on");
  queue("a", 3);
  queue("b", 2);
  queue("c", 1);
  EXPECT_EQ(ks::describeSharing(data.path(), cfg), "sharing on \u00b7 3 queued");
  fs::create_directories(installs());
  ks::test::writeFile(installs() / "rejected.json", "{}");
  // Without a receipt beside it the HTTP status is unknown, so a question mark stands in.
  EXPECT_EQ(ks::registrationProblem(data.path()), "install registration refused (HTTP ?)");
  ks::test::writeFile(installs() / "rejected.receipt", R"({"status": 403, "response": ""})");
  EXPECT_EQ(ks::describeSharing(data.path(), cfg), "sharing on \u00b7 3 queued (install registration refused (HTTP 403))");
  ks::test::writeFile(installs() / "conflict.json", "{}");
  EXPECT_EQ(ks::registrationProblem(data.path()),
            "install key bound to another machine (a new key is made on the next run)");
  // A new registration is waiting, so the old refusals no longer count as a problem although their
  // files remain.
  ks::test::writeFile(installs() / "pending.json", "{}");
  EXPECT_EQ(ks::registrationProblem(data.path()), std::nullopt);
  ks::setSetting("terms_accepted", nullptr, data.path());
  EXPECT_EQ(ks::describeSharing(data.path(), cfg), "sharing on \u00b7 3 queued (terms not accepted)");
  ks::setSetting("share_results", false, data.path());
  EXPECT_EQ(ks::describeSharing(data.path(), cfg), "sharing off");
}

// The key in registered.json goes before the one in pending.json, which is used only while the
// first is missing or unreadable.
TEST_F(OutboxTest, RegistrationStateFiles) {
  EXPECT_EQ(ks::registeredOrQueuedKey(data.path()), std::nullopt);
  fs::create_directories(installs());
  ks::test::writeFile(installs() / "pending.json", R"({"install_pubkey": "P"})");
  EXPECT_EQ(ks::registeredOrQueuedKey(data.path()), "P");
  ks::test::writeFile(installs() / "registered.json", "not json");  // skipped
  EXPECT_EQ(ks::registeredOrQueuedKey(data.path()), "P");
  ks::test::writeFile(installs() / "registered.json", R"({"install_pubkey": "R"})");
  EXPECT_EQ(ks::registeredOrQueuedKey(data.path()), "R");
  EXPECT_EQ(ks::registeredKey(data.path()), "R");
  // Readable JSON of the wrong shape is treated differently from text that does not parse: it
  // throws instead of falling back to the pending key.
  ks::test::writeFile(installs() / "registered.json", "[1]");
  EXPECT_THROW(ks::registeredOrQueuedKey(data.path()), ks::JsonTypeError);

  // This refusal carries a build_hmac, so it does not count as unsigned. With the flag false its
  // key is reported; with true it is not.
  ks::test::writeFile(installs() / "rejected.json", R"({"install_pubkey": "X", "build_hmac": "h"})");
  EXPECT_EQ(ks::refusedKey(data.path(), false), "X");
  EXPECT_EQ(ks::refusedKey(data.path(), true), std::nullopt);
  EXPECT_FALSE(ks::refusedUnsigned(data.path()));
  ks::test::writeFile(installs() / "rejected.json", R"({"install_pubkey": "X"})");
  EXPECT_TRUE(ks::refusedUnsigned(data.path()));
  ks::test::writeFile(installs() / "conflict.json", "garbled");
  EXPECT_EQ(ks::refusedKey(data.path(), true), std::nullopt);
  ks::test::writeFile(installs() / "conflict.receipt", "{}");
  ks::clearRefusal(data.path());
  // rejected.receipt was never written and conflict.json is garbled, so clearing must cope with
  // missing files and must not depend on their content.
  for (const char* f : {"conflict.json", "conflict.receipt", "rejected.json", "rejected.receipt"}) {
    EXPECT_FALSE(fs::exists(installs() / f)) << f;
  }
}

}  // namespace
