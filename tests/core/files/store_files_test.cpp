/*
 * Checks the store's file helpers: writing a file atomically, deleting a path without following
 * links, and comparing a file's content with given bytes.
 */
#include "core/files/store_files.h"

#include <gtest/gtest.h>

#include "core/model/model_test_support.h"

namespace fs = std::filesystem;

namespace {

TEST(StoreFiles, AtomicWriteLeavesNoTemporaryWhenItFails) {
  kstest::ScratchDir d;
  const fs::path target = d.path() / "manifest.json";
  ks::writeStoreFileAtomic(target, "one");
  EXPECT_EQ(kstest::readText(target), "one");
  fs::remove(target);
  // Makes manifest.json a folder with something in it, which a file cannot be renamed over.
  kstest::writeText(target / "inside", "a folder is in the way");  // the rename fails
  EXPECT_THROW(ks::writeStoreFileAtomic(target, "two"), fs::filesystem_error);
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(d.path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"manifest.json"});
  EXPECT_THROW(ks::writeStoreFileAtomic(d.path() / "no/such/folder/x", "three"), fs::filesystem_error);
}

TEST(StoreFiles, DeletePathDoesNotFollowLinks) {
  kstest::ScratchDir d;
  kstest::writeText(d.path() / "kept/file", "stays");
  fs::create_directory_symlink(d.path() / "kept", d.path() / "link");
  // Following the link would delete kept/file as well.
  ks::deletePath(d.path() / "link");
  EXPECT_TRUE(fs::exists(d.path() / "kept/file"));
  EXPECT_FALSE(fs::exists(d.path() / "link"));
  ks::deletePath(d.path() / "kept");
  EXPECT_FALSE(fs::exists(d.path() / "kept"));
  ks::deletePath(d.path() / "missing");  // nothing there: nothing to do
  // The comma expression writes the file first and then yields its path.
  EXPECT_TRUE(ks::fileHoldsBytes((kstest::writeText(d.path() / "f", "ab"), d.path() / "f"), "ab"));
  EXPECT_FALSE(ks::fileHoldsBytes(d.path() / "f", "abc"));
  // A folder holds no bytes to compare, so it does not match even the empty text.
  EXPECT_FALSE(ks::fileHoldsBytes(d.path(), ""));
}

}  // namespace
