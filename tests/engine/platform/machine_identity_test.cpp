/*
 * Checks how a machine gets a lasting id. osMachineId looks for the system's id in two files below
 * a root folder, and hashMachineId turns it into 32 hex digits with a keyed hash, which the tests
 * compare with the openssl program. Where there is no system id, machineIdentity makes a random
 * one and keeps it in machine_id.json in the data folder. Answers are also cached within the
 * process, so the tests use a new scratch folder for each fresh start.
 */
#include "engine/platform/machine_identity.h"

#include <gtest/gtest.h>

#include <regex>

#include "engine/engine_test_util.h"

namespace {

namespace fs = std::filesystem;
using kstest::ScratchDir;
using kstest::writeFile;

const std::string kFixtureRoot = std::string(KS_SOURCE_DIR) + "/tests/fixtures/sysroot/laptop";

// HMAC-SHA256 by the openssl program, under the key of this build.
std::string opensslHmac(const std::string& message) {
  // printf '%s' sends the message without a line end; a trailing newline would be hashed too and
  // give another result.
  std::string out = kstest::run("printf '%s' " + kstest::shellQuote(message) +
                                " | openssl dgst -sha256 -hmac " + kstest::shellQuote(KS_MACHINE_ID_KEY));
  // The digest follows "= " in the program's output, and 64 hex digits are the full SHA-256
  // length.
  return out.substr(out.find("= ") + 2, 64);
}

bool isId(const std::string& s) { return std::regex_match(s, std::regex("^[0-9a-f]{32}$")); }

TEST(MachineIdentity, HashOfTheOsIdInUpperCaseMatchesOpenssl) {
  auto os = ks::osMachineId(kFixtureRoot);
  ASSERT_TRUE(os);
  EXPECT_EQ(*os, "0123456789ABCDEF0123456789ABCDEF");
  // The id is the first half of the digest: 32 of 64 hex digits, or 128 bits.
  const std::string want = opensslHmac("0123456789ABCDEF0123456789ABCDEF").substr(0, 32);
  EXPECT_EQ(ks::hashMachineId(*os), want);
  ScratchDir data;
  auto id = ks::machineIdentity(data.path().string(), kFixtureRoot);
  EXPECT_EQ(id.machineId, want);
  EXPECT_EQ(id.scheme, "hmac-sha256/os-machine-id/v1");
  EXPECT_EQ(id.toJson().dump(), "{\"machine_id\":\"" + want + "\",\"scheme\":\"hmac-sha256/os-machine-id/v1\"}");
  // An id derived from the system can be worked out again at any time, so nothing is stored for
  // it.
  EXPECT_FALSE(fs::exists(data / "machine_id.json"));
}

TEST(MachineIdentity, ThisMachinesIdMatchesOpenssl) {
  // With no root given, this reads the real system, which may have no id at all; the test is then
  // skipped, not failed.
  auto os = ks::osMachineId();
  if (!os) GTEST_SKIP() << "this machine has no OS machine id";
  std::string raw = kstest::readFile(fs::exists("/etc/machine-id") ? "/etc/machine-id" : "/var/lib/dbus/machine-id");
  std::string upper;
  for (char c : raw) {
    if (c != '\n' && c != ' ') upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  EXPECT_EQ(*os, upper);
  EXPECT_EQ(ks::hashMachineId(*os), opensslHmac(upper).substr(0, 32));
}

TEST(MachineIdentity, OsIdSources) {
  struct Case {
    const char* name;
    std::optional<std::string> etc;   // nullopt: no file
    std::optional<std::string> dbus;
    std::optional<std::string> want;
  };
  // An empty or blank first file lets the search go on to the second. One that is not valid text
  // ends it: the byte 0xff cannot occur in UTF-8, and the result is no id even though the second
  // file is good.
  const std::vector<Case> cases = {
      {"etc wins", "abc\n", "def\n", "ABC"},
      {"empty etc falls to dbus", " \n", "  d3adbeef  \n", "D3ADBEEF"},
      {"no etc", std::nullopt, "f00d", "F00D"},
      {"unreadable etc ends the search", "\xff\xfe\n", "f00d", std::nullopt},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"both empty", "", "\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir root;
    // A nullopt writes no file, which is a different case from writing an empty one.
    if (c.etc) writeFile(root / "etc/machine-id", *c.etc);
    if (c.dbus) writeFile(root / "var/lib/dbus/machine-id", *c.dbus);
    EXPECT_EQ(ks::osMachineId(root.path().string()), c.want);
  }
  // A source that exists but cannot be read as a file (a folder here) also ends the search.
  ScratchDir root;
  fs::create_directories(root / "etc/machine-id");
  writeFile(root / "var/lib/dbus/machine-id", "f00d");
  EXPECT_EQ(ks::osMachineId(root.path().string()), std::nullopt);
}

TEST(MachineIdentity, RandomIdIsKeptInTheDataFolderAndReusedByTheNextProcess) {
  ScratchDir root, data;  // an empty root: no OS id
  auto first = ks::machineIdentity(data.path().string(), root.path().string());
  EXPECT_EQ(first.scheme, "random/v1");
  EXPECT_TRUE(isId(first.machineId)) << first.machineId;
  // The file holds the same JSON as the returned identity, and the missing ".tmp" shows that the
  // write was completed.
  EXPECT_EQ(kstest::readFile(data / "machine_id.json"),
            "{\"machine_id\":\"" + first.machineId + "\",\"scheme\":\"random/v1\"}");
  EXPECT_FALSE(fs::exists(data / "machine_id.json.tmp"));

  // Same process: the cached answer, a fresh copy each time.
  auto second = ks::machineIdentity(data.path().string(), root.path().string());
  EXPECT_EQ(second, first);
  // Changing the returned value must not reach the cache, or later callers would get the altered
  // id.
  second.machineId = "changed";
  EXPECT_EQ(ks::machineIdentity(data.path().string(), root.path().string()), first);

  // Another process (another cache key here: the same folder reached by another spelling).
  auto again = ks::machineIdentity(data.path().string() + "/.", root.path().string());
  EXPECT_EQ(again.machineId, first.machineId);
}

TEST(MachineIdentity, InvalidKeptIdsAreReplaced) {
  // In turn: upper-case digits, too few digits, text that is not JSON, and an array where an
  // object is expected. Each must give way to a new valid id that is written back.
  for (const std::string& kept : {std::string("{\"machine_id\":\"ABCDEF0123456789ABCDEF0123456789\"}"),
                                 std::string("{\"machine_id\":\"abc\"}"), std::string("not json"),
                                 std::string("[\"0123456789abcdef0123456789abcdef\"]")}) {
    SCOPED_TRACE(kept);
    ScratchDir root, data;
    writeFile(data / "machine_id.json", kept);
    auto id = ks::machineIdentity(data.path().string(), root.path().string());
    EXPECT_TRUE(isId(id.machineId));
    EXPECT_NE(kstest::readFile(data / "machine_id.json"), kept);
  }
  ScratchDir root, data;
  // The unfamiliar scheme does not prevent reuse; a well-formed id is enough to be kept.
  writeFile(data / "machine_id.json", "{\"machine_id\":\"0123456789abcdef0123456789abcdef\",\"scheme\":\"x\"}");
  EXPECT_EQ(ks::machineIdentity(data.path().string(), root.path().string()).machineId,
            "0123456789abcdef0123456789abcdef");
}

TEST(MachineIdentity, AnUnwritableDataFolderStillGivesAnId) {
  ScratchDir root, d;
  writeFile(d / "file", "x");
  // The data folder would lie below a regular file, so the id cannot be stored. The caller still
  // gets a usable one and sees no error.
  auto id = ks::machineIdentity((d / "file/data").string(), root.path().string());
  EXPECT_EQ(id.scheme, "random/v1");
  EXPECT_TRUE(isId(id.machineId));
}

}  // namespace
