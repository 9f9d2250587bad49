/*
 * Covers the way from a package address to an unpacked program folder: choosing a file name,
 * running tar, and accepting the result only if it holds one real top folder. singleTopFolder
 * gives that folder's path, or nothing when the tree has other top entries, special files or links
 * that lead out. The PackageTree fixture supplies a small valid tree, which the tar tests pack and
 * unpack again.
 */
#include "core/update/update_package.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/results/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ks::test::writeFile;

TEST(PackageFileName, SafeNames) {
  struct Case {
    const char* url;
    const char* name;
  };
  // The query and fragment go before the last slash is sought; otherwise token=a/b would yield b
  // instead of kestrum.tar. Escapes are not decoded: % and space each become _, so %2F turns into
  // _2F and brings in no slash. An empty name, . and .. fall back to a fixed one.
  const Case cases[] = {
      {"https://h/updates/kestrum-3.4.0.tar", "kestrum-3.4.0.tar"},
      {"https://h/p/kestrum.tar?token=a/b#frag", "kestrum.tar"},
      {"https://h/p/k%2F..%2Fx tar", "k_2F.._2Fx_tar"},
      {"https://h/p/..", "update-package"},
      {"https://h/p/.", "update-package"},
      {"https://h/p/", "update-package"},
      {"https://h", "h"},
      {"", "update-package"},
  };
  for (const auto& c : cases) EXPECT_EQ(ks::packageFileName(c.url), c.name) << c.url;
}

class PackageTree : public ::testing::Test {
 protected:
  fs::path unpacked() const { return dir_ / "unpacked"; }
  fs::path top() const { return unpacked() / "kestrum"; }
  void SetUp() override {
    fs::create_directories(top() / "lib");
    writeFile(top() / "kestrum-cli", "program");
  }
  ks::test::TempDir dir_;
};

TEST_F(PackageTree, OneTopFolderWithInsideLinks) {
  fs::create_symlink("lib", top() / "lib2");
  fs::create_symlink("../kestrum-cli", top() / "lib" / "cli");
  // The target does not exist; the link is accepted because the place it names is inside the
  // folder.
  fs::create_symlink("dangling-inside", top() / "lib" / "later");
  EXPECT_EQ(ks::singleTopFolder(unpacked()), top());
}

TEST_F(PackageTree, LayoutsThatAreRefused) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& unpacked, const fs::path& top)> make;
  };
  const Case cases[] = {
      {"two top folders", [](auto& u, auto&) { fs::create_directories(u / "other"); }},
      {"a file beside the folder", [](auto& u, auto&) { writeFile(u / "README", "x"); }},
      {"an absolute link", [](auto&, auto& t) { fs::create_symlink("/etc/passwd", t / "lib" / "p"); }},
      {"a link out of the folder", [](auto&, auto& t) { fs::create_symlink("../../outside", t / "lib" / "o"); }},
      {"a FIFO", [](auto&, auto& t) { ASSERT_EQ(::mkfifo((t / "lib" / "pipe").c_str(), 0600), 0); }},
      {"a socket",
       [](auto&, auto& t) {
         // Binding creates the socket's file, which stays after the descriptor is closed, so it is
         // there when the tree is examined.
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         const std::string path = (t / "lib" / "sock").string();
         // sun_path is a short fixed array, so a long temporary path stops here; the strict
         // comparison keeps room for the terminating zero copied below.
         ASSERT_LT(path.size(), sizeof addr.sun_path);
         std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);
       }},
      {"a link that leaves through another link",
       [](auto&, auto& t) {
         fs::create_symlink("..", t / "lib" / "up");  // points at the top folder itself: allowed alone
         // Read as text, lib/up/.. is just lib. On disk lib/up is the top folder, so the .. after
         // it reaches unpacked, outside the top folder; links have to be followed step by step to
         // see this.
         fs::create_symlink("lib/up/..", t / "escape");
       }},
  };
  // Each layout gets its own tree, as something planted by one row would also spoil the rows after
  // it.
  for (const auto& c : cases) {
    ks::test::TempDir dir;
    const fs::path u = dir / "unpacked", t = u / "kestrum";
    fs::create_directories(t / "lib");
    c.make(u, t);
    EXPECT_FALSE(ks::singleTopFolder(u)) << c.what;
  }
  ks::test::TempDir empty;
  EXPECT_FALSE(ks::singleTopFolder(empty.path())) << "nothing unpacked";
  ks::test::TempDir linkTop;
  fs::create_directories(linkTop / "real");
  fs::create_directory_symlink("real", linkTop / "top");
  fs::remove(linkTop / "real");
  EXPECT_FALSE(ks::singleTopFolder(linkTop.path())) << "the only entry is a link";
}

TEST_F(PackageTree, TarUnpacksAndReportsItsErrors) {
  const fs::path pkg = dir_ / "pkg.tar";
  ASSERT_EQ(std::system(("tar -cf '" + pkg.string() + "' -C '" + unpacked().string() + "' kestrum").c_str()), 0);
  fs::create_directories(dir_ / "out");
  const auto ok = ks::unpackPackage(pkg, dir_ / "out");
  EXPECT_TRUE(ok.ok) << ok.errorOutput;
  EXPECT_EQ(ks::test::readFile(dir_ / "out" / "kestrum" / "kestrum-cli"), "program");

  writeFile(dir_ / "garbage.tar", std::string(2048, 'g'));
  const auto bad = ks::unpackPackage(dir_ / "garbage.tar", dir_ / "out");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.errorOutput.find("tar"), std::string::npos) << bad.errorOutput;
  EXPECT_NE(bad.errorOutput.back(), '\n');

  const auto missing = ks::unpackPackage(dir_ / "no-such.tar", dir_ / "out");
  EXPECT_FALSE(missing.ok);
  EXPECT_FALSE(missing.errorOutput.empty());
}

// tar reads options from TAR_OPTIONS before its arguments: any of these would change what lands.
TEST_F(PackageTree, TarOptionsOfTheEnvironmentNeverReachTar) {
  const fs::path pkg = dir_ / "pkg.tar";
  ASSERT_EQ(std::system(("tar -cf '" + pkg.string() + "' -C '" + unpacked().string() + "' kestrum").c_str()), 0);
  const char* was = std::getenv("TAR_OPTIONS");
  // A copy is kept because setenv may invalidate the pointer from getenv; afterwards that pointer
  // serves only to tell unset from set.
  const std::string saved = was ? was : "";
  // If they took effect, the first would leave the program out, the second would write no files,
  // the third would stop tar, and the last would rename kestrum-cli to kestrum-evil.
  for (const char* options : {"--exclude=kestrum-cli", "--to-stdout", "--no-such-option", "--transform=s/cli/evil/"}) {
    // Without a fresh folder, the file from the round before could satisfy the check below.
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    ::setenv("TAR_OPTIONS", options, 1);
    const auto r = ks::unpackPackage(pkg, dir_ / "out");
    EXPECT_TRUE(r.ok) << options << ": " << r.errorOutput;
    EXPECT_EQ(ks::test::readFile(dir_ / "out" / "kestrum" / "kestrum-cli"), "program") << options;
  }
  if (was) ::setenv("TAR_OPTIONS", saved.c_str(), 1); else ::unsetenv("TAR_OPTIONS");
}

}  // namespace
