/*
 * Calls ks_ort's path helpers directly on small real folder trees and compares the exact paths
 * they return. TempTree builds an empty root for each case; FindFile and GlobDirs are other names
 * for it, so the two suites share the set-up but report separately. The GlobDirs case also changes
 * environment variables of the test process itself, so it has to clear them before it ends. Path
 * shortening works on text alone and runs from a table.
 */
#include "backends/ort/cuda_registration.h"
#include "backends/ort/plugin_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct TempTree : testing::Test {
  fs::path root;
  void SetUp() override {
    root = fs::path(testing::TempDir()) /
           ("ks_search_" + std::to_string(getpid()) + "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override {
    std::error_code ec;
    // A folder without permissions could not be emptied, so they are given back before the
    // removal. Most cases never create "locked", and the error code keeps its absence from
    // throwing.
    fs::permissions(root / "locked", fs::perms::owner_all, ec);
    fs::remove_all(root, ec);
  }
  void touch(const fs::path& rel) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << "x";
  }
};

using FindFile = TempTree;

TEST_F(FindFile, DepthLimit) {
  touch("a/b/c/d/e/f/deep6.so");      // depth 6
  touch("a/b/c/d/e/f/g/deep7.so");    // depth 7
  touch("top.so");                    // depth 0
  // Depth counts the folders between the root and the file, so a limit of 0 looks at the root's
  // own entries only.
  EXPECT_EQ(ks_ort::find_file(root, "top.so", 0), root / "top.so");
  // Six folders, a to f, lie above deep6.so: a limit of 6 just reaches it and 5 does not. An empty
  // path is the answer for not found.
  EXPECT_EQ(ks_ort::find_file(root, "deep6.so", 6), root / "a/b/c/d/e/f/deep6.so");
  EXPECT_TRUE(ks_ort::find_file(root, "deep6.so", 5).empty());
  EXPECT_TRUE(ks_ort::find_file(root, "deep7.so", 6).empty());
  EXPECT_TRUE(ks_ort::find_file(root, "missing.so", 6).empty());
  EXPECT_TRUE(ks_ort::find_file(root / "top.so", "top.so", 6).empty());  // root is not a folder
  EXPECT_TRUE(ks_ort::find_file(root / "nope", "top.so", 6).empty());
  // Any kind of entry matches by name, a folder included.
  fs::create_directories(root / "x/libdir.so");
  EXPECT_EQ(ks_ort::find_file(root, "libdir.so", 6), root / "x/libdir.so");
}

TEST_F(FindFile, SymlinkedFoldersAreNotEntered) {
  touch("real/inner/lib.so");
  fs::create_directories(root / "walk");
  fs::create_directory_symlink(root / "real", root / "walk/link");
  // The search starts in walk, where the link is the only way to lib.so; from the root the file
  // would be found through real.
  EXPECT_TRUE(ks_ort::find_file(root / "walk", "lib.so", 6).empty());
  if (geteuid() != 0) {  // root reads every folder
    touch("locked/hidden.so");
    touch("open/seen.so");
    fs::permissions(root / "locked", fs::perms::none);
    // A folder that cannot be read is skipped, and the search goes on to its siblings instead of
    // stopping or throwing.
    EXPECT_EQ(ks_ort::find_file(root, "seen.so", 6), root / "open/seen.so");
  }
}

using GlobDirs = TempTree;

TEST_F(GlobDirs, PrefixSortedLinksFollowed) {
  fs::create_directories(root / "cuda-12.4");
  fs::create_directories(root / "cuda-13.0");
  fs::create_directories(root / "cuda");
  fs::create_directories(root / "other");
  touch("cuda-file");
  fs::create_directory_symlink(root / "other", root / "cuda-link");
  auto dirs = ks_ort::glob_dirs(root, "cuda");
  // The plain file cuda-file is left out although its prefix fits, while the link counts as the
  // folder it points to. The order is that of the text, so the link follows the digits.
  std::vector<fs::path> want = {root / "cuda", root / "cuda-12.4", root / "cuda-13.0", root / "cuda-link"};
  EXPECT_EQ(dirs, want);
  EXPECT_TRUE(ks_ort::glob_dirs(root / "none", "cuda").empty());
  EXPECT_TRUE(ks_ort::glob_dirs(root, "Cuda").empty());

  // The CUDA search walks them backwards, after the three environment folders.
  setenv("CUDA_PATH", "/env/cuda", 1);
  // Set but empty differs from unset: the two variables together leave exactly one empty entry in
  // the list below.
  setenv("CUDNN_PATH", "", 1);
  unsetenv("CUDA_HOME");
  // Walking the sorted names backwards puts cuda-13.0 ahead of cuda-12.4, so the newer of these
  // two is searched first. The fixed system folders come last.
  auto folders = ks_ort::cuda_search_folders(root);
  std::vector<fs::path> want_folders = {"/env/cuda",
                                        "",
                                        root / "cuda-link",
                                        root / "cuda-13.0",
                                        root / "cuda-12.4",
                                        root / "cuda",
                                        "/usr/lib/x86_64-linux-gnu",
                                        "/usr/lib/aarch64-linux-gnu",
                                        "/usr/lib64",
                                        "/usr/lib"};
  EXPECT_EQ(folders, want_folders);
  // The cases of one run share the process, so values left here would reach later ones.
  unsetenv("CUDA_PATH");
  unsetenv("CUDNN_PATH");
}

TEST(BasenamesOnly, Table) {
  // The space matters. This known path is shortened as a whole, but any other path ends at a
  // space: in "/opt//my plugins/./x" only "/opt//my" is cut, to "my", and the rest stays because
  // its slash follows a letter.
  const std::string lib = "/opt/my plugins/libonnxruntime_providers_qnn.so";
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"library path with a space", "Failed to load library " + lib + " with error: " + lib + ": bad ELF",
       "Failed to load library libonnxruntime_providers_qnn.so with error: libonnxruntime_providers_qnn.so: bad ELF"},
      {"unrelated path with a double slash", "could not open /opt//my plugins/./x", "could not open my plugins/./x"},
      {"other absolute path ending at a space", "dependency /usr/lib/a b/libdep.so missing",
       "dependency a b/libdep.so missing"},
      {"quoted and parenthesised", "open('/a/b/c.so') (/d/e.so) x=/f/g,h;/i/j",
       "open('c.so') (e.so) x=g,h;j"},
      {"home and drive paths", "see ~/x/y.log and C:\\dir\\z.dll and D:/w/v", "see y.log and z.dll and v"},
      {"path ending in a slash copied whole", "folder /tmp/dir/ missing", "folder /tmp/dir/ missing"},
      {"path after a letter unchanged", "abc/def/ghi x/y", "abc/def/ghi x/y"},
      {"path after a colon or bracket", "error:/opt/x/lib.so [/opt/y/lib2.so] </z/w>",
       "error:lib.so [lib2.so] <w>"},
      {"bare slash", "a / b", "a / b"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ks_ort::basenames_only(c.in, lib), c.out) << c.what;
  EXPECT_EQ(ks_ort::basenames_only("load /a//b/lib.so: no", "/a//b/lib.so"), "load lib.so: no");
  // The argument has a doubled slash and the text a single one; the result must be the same as
  // when both are spelled alike.
  EXPECT_EQ(ks_ort::basenames_only("load /a/b/lib.so: no", "/a//b/lib.so"), "load lib.so: no");
}

}  // namespace
