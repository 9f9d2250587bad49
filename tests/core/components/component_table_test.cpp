/*
 * Checks how a component table is read from JSON, how its NVIDIA pins are condensed into one
 * digest, and how byte counts are shown. The last test turns from made-up tables to the one
 * compiled into the program and compares its rows with the compressed objects in the build's share
 * folder. Rows are looked up by the digest of the unpacked content, while a second digest and size
 * describe the compressed object, and the tests keep these two pairs apart.
 */
#include "core/components/component_table.h"

#include <gtest/gtest.h>

#include "components_test_support.h"
#include "core/components/tar_reader.h"
#include "core/digest/file_hashing.h"

using ks::Json;

namespace {

TEST(ComponentTable, RowsPinsAndManifest) {
  const std::string sha(64, 'a'), gz(64, 'b');
  Json doc = Json::parse(R"({"components":[{"gz_sha":")" + gz + R"(","gz_size":12.9,"kind":"tar","sha":")" + sha +
                         R"(","size":100}],"nvidia":{"linux-x64":{"libz.so":")" + sha + R"("}}})");
  ks::ComponentTable t = ks::ComponentTable::fromJson(doc, "abc");
  ASSERT_EQ(t.components.size(), 1u);
  const ks::Component& c = t.components.at(sha);
  EXPECT_EQ(c.objectName(), sha + ".gz");  // named after the unpacked content
  EXPECT_EQ(c.gzSize, 12);                 // any number, truncated
  EXPECT_EQ(c.kind, "tar");
  // The dump is compared as text, so key order counts as well as the values, and the truncated 12
  // is what gets written back.
  EXPECT_EQ(c.toJson().dump(), R"({"gz_sha":")" + gz + R"(","gz_size":12,"kind":"tar","sha":")" + sha + R"(","size":100})");
  EXPECT_EQ(t.nvidia.at("linux-x64").at("libz.so"), sha);
  // printf abc | sha256sum
  EXPECT_EQ(t.manifestSha, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Pins are optional and their absence gives an empty map, whereas a missing component list is an
  // error.
  EXPECT_TRUE(ks::ComponentTable::fromJson(Json::parse(R"({"components":[]})"), "").nvidia.empty());
}

TEST(ComponentTable, MalformedRowsNameTheKey) {
  // Pairs of a document and a fragment its error must contain. The value 9223372036854775808.0 is
  // 2^63, exactly one more than the largest int64, so it tests the edge of the range rather than
  // something far outside it.
  const char* cases[][2] = {
      {R"({})", "\"components\" must be a list"},
      {R"({"components":[{"sha":"x","kind":"file","size":1,"gz_size":1}]})", "\"gz_sha\" must be a text"},
      {R"({"components":[{"sha":"x","kind":"file","size":"1","gz_size":1,"gz_sha":"y"}]})", "\"size\" must be a number"},
      {R"({"components":[],"nvidia":[]})", "\"nvidia\" must be an object"},
      // Sizes that no int64 holds are refused, never cast.
      {R"({"components":[{"sha":"x","kind":"file","size":1,"gz_size":2e97,"gz_sha":"y"}]})",
       "\"gz_size\" must be a number of bytes that fits in 64 bits, not 2e+97"},
      {R"({"components":[{"sha":"x","kind":"file","size":9223372036854775808.0,"gz_size":1,"gz_sha":"y"}]})",
       "\"size\" must be a number of bytes that fits in 64 bits"},
      {R"({"components":[{"sha":"x","kind":"file","size":-1e300,"gz_size":1,"gz_sha":"y"}]})",
       "\"size\" must be a number of bytes that fits in 64 bits"},
  };
  for (const auto& [text, fault] : cases) {
    try {
      ks::ComponentTable::fromJson(Json::parse(text), "");
      // Records the failure and carries on, so one accepted document does not hide the results of
      // the cases after it.
      ADD_FAILURE() << text;
    } catch (const ks::ComponentTableError& e) {
      EXPECT_NE(std::string(e.what()).find(fault), std::string::npos) << e.what();
    }
  }
}

TEST(ComponentTable, NvidiaListShaIsSortedAndOrderFree) {
  const std::string a(64, 'a'), b(64, 'b');
  auto table = [](const std::string& pins) {
    return ks::ComponentTable::fromJson(Json::parse(R"({"components":[],"nvidia":)" + pins + "}"), "");
  };
  // Names libb.so before liba.so on purpose; the digest is taken over lines of name, space, digest
  // and newline sorted by name, so both tables must agree.
  auto one = table(R"({"linux-x64":{"libb.so":")" + b + R"(","liba.so":")" + a + R"("},"macos":{}})");
  auto two = table(R"({"linux-x64":{"liba.so":")" + a + R"(","libb.so":")" + b + R"("}})");
  // python3 -c "import hashlib;print(hashlib.sha256(('liba.so '+'a'*64+'\nlibb.so '+'b'*64+'\n').encode()).hexdigest())"
  EXPECT_EQ(one.nvidiaListSha("linux-x64"), "7218c28bd919d2ef7f4f1aecd58ee167d2c346dbe1f813d4747a0ac66d852a30");
  EXPECT_EQ(one.nvidiaListSha("linux-x64"), two.nvidiaListSha("linux-x64"));
  EXPECT_NE(one.nvidiaListSha("linux-x64"), table(R"({"linux-x64":{"liba.so":")" + a + R"("}})").nvidiaListSha("linux-x64"));
  // A platform with an empty pin list is treated like one that is not mentioned: there is no
  // digest, rather than the digest of nothing.
  EXPECT_EQ(one.nvidiaListSha("macos"), std::nullopt);
  EXPECT_EQ(one.nvidiaListSha("windows-x64"), std::nullopt);
}

TEST(ComponentTable, FormatBytes) {
  // Below 1000000000 bytes the result is rounded up to whole megabytes, so 1 byte shows as 1 MB
  // and 1000001 as 2 MB. From there on it has one decimal in gigabytes and is not rounded up:
  // 2949999999 stays 2.9 GB.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 MB"},          {1, "1 MB"},           {1000000, "1 MB"},         {1000001, "2 MB"},
      {999999999, "1000 MB"}, {1000000000, "1.0 GB"}, {2949999999, "2.9 GB"}, {6600000000, "6.6 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(ks::formatBytes(bytes), text) << bytes;
}

TEST(ComponentTable, TheBuiltInTableDescribesItsObjects) {
  const ks::ComponentTable t = ks::ComponentTable::compiled();
  const std::filesystem::path objects = std::filesystem::path(KS_BIN_DIR) / "../share/kestrum/components";
  ASSERT_FALSE(t.components.empty());
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(objects)) files += entry.path().extension() == ".gz";
  // Together with the lookup of each row's object below, equal counts rule out a stray object that
  // no row describes.
  EXPECT_EQ(files, t.components.size());
  for (const auto& [sha, c] : t.components) {
    const std::string gz = kstest::readText(objects / c.objectName());
    EXPECT_EQ(static_cast<int64_t>(gz.size()), c.gzSize) << sha;
    EXPECT_EQ(ks::sha256Hex(gz), c.gzSha) << sha;
    // Byte 3 of a gzip header holds the flags and bytes 4 to 7 the modification time. Zeros there
    // keep file names and build times out of the object, which would otherwise change its pinned
    // digest while the content stayed the same.
    EXPECT_EQ(gz[3], '\0') << "no name, no extra fields: " << sha;
    EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0')) << "no time stamp: " << sha;
    if (c.kind == "file") {
      const std::string bytes = kstest::gunzipBytes(gz);
      EXPECT_EQ(ks::sha256Hex(bytes), sha);
      EXPECT_EQ(static_cast<int64_t>(bytes.size()), c.size);
    } else {  // the build's tar writer against our reader
      kstest::ScratchDir folder;
      ks::TarReader::extractGz(objects / c.objectName(), folder.path() / "x");
      // For a tar the row's digest describes the extracted folder, not the bytes of the archive,
      // so it has to be unpacked before comparing.
      EXPECT_EQ(ks::sha256Dir((folder.path() / "x").string()), sha);
    }
  }
  // The manifest the program carries is the one it pins for its version.
  EXPECT_EQ(t.manifestSha.size(), 64u);
}

}  // namespace
