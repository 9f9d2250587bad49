/*
 * Checks the whole-file readers, which differ in how they report failure. readWholeFile returns
 * the bytes, whether the file opened, and the error; readTextFile throws a filesystem_error that
 * names the path; tryReadJson returns nullopt.
 */
#include "core/files/whole_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/core/results/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// More than one read's worth, with bytes a text reader would stop at or change.
std::string bigBytes() {
  std::string s;
  // The 70000 bytes repeat in sevens: a NUL, a carriage return, then five letters, so the text
  // starts with NUL, CR, 'c', 'd'.
  for (int i = 0; i < 70000; ++i) s += static_cast<char>(i % 7 == 0 ? '\0' : i % 7 == 1 ? '\r' : 'a' + i % 26);
  return s;
}

TEST(WholeFile, ReadsEveryByteOrSaysWhereItStopped) {
  ks::test::TempDir dir;
  ks::test::writeFile(dir / "empty", "");
  ks::test::writeFile(dir / "big", bigBytes());
  fs::create_directory(dir / "folder");
  struct Case {
    const char* name;
    // Empty means the read failed; an empty file gives an empty string instead.
    std::optional<std::string> bytes;
    bool opened;
    int error;
  };
  const Case cases[] = {
      {"empty", std::string(), true, 0},
      {"big", bigBytes(), true, 0},
      {"missing", std::nullopt, false, ENOENT},
      {"folder", std::nullopt, true, EISDIR},  // opens, but reading it fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ks::FileBytes got = ks::readWholeFile(dir / c.name);
    EXPECT_EQ(got.bytes, c.bytes);
    EXPECT_EQ(got.opened, c.opened);
    EXPECT_EQ(got.error.value(), c.error);
  }
}

TEST(WholeFile, ReadsAPseudoFileOfUnknownLength) {
  // Files under /proc report a size of 0, so a reader that relied on the size would return
  // nothing; it has to read until the end.
  const std::optional<std::string> text = ks::readWholeFile("/proc/self/status").bytes;
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("Name:"), std::string::npos);
}

TEST(WholeFile, TextReaderNamesTheFileItCannotRead) {
  ks::test::TempDir dir;
  // The length 3 is needed, because without it the string would end at the NUL and hold only "a".
  ks::test::writeFile(dir / "kept", std::string("a\0b", 3));
  EXPECT_EQ(ks::readTextFile(dir / "kept"), ks::test::readFile(dir / "kept"));
  fs::create_directory(dir / "folder");
  const struct {
    const char* name;
    std::errc error;
  } cases[] = {{"missing", std::errc::no_such_file_or_directory},
               {"folder", std::errc::is_a_directory}};  // not an empty text
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ks::readTextFile(dir / c.name);
      ADD_FAILURE() << "it was read";
    } catch (const fs::filesystem_error& e) {
      EXPECT_EQ(e.path1(), dir / c.name);
      EXPECT_EQ(e.code(), c.error);
    }
  }
}

TEST(WholeFile, JsonReaderAnswersNothingForAnythingButAJsonFile) {
  ks::test::TempDir dir;
  ks::test::writeFile(dir / "good", R"({"a": [1, 2.5]})");
  ks::test::writeFile(dir / "bad", R"({"a": )");
  fs::create_directory(dir / "folder");
  EXPECT_EQ(ks::tryReadJson(dir / "good"), ks::Json::parse(R"({"a": [1, 2.5]})"));
  // Broken JSON, a folder and a missing file all look the same to the caller, and none of them
  // throws.
  for (const char* name : {"bad", "folder", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ks::tryReadJson(dir / name), std::nullopt);
  }
}

}  // namespace
