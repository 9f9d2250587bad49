/*
 * Runs the install step in this process on a scratch install folder, with a package signed by a
 * test key and a download that copies a local file. A test fills tree(), calls pack() and then
 * signedItem(), which measures and signs the package as it stands, and hands the item to
 * installItem(). The outcome is read from the exit code, the two output streams, a snapshot of the
 * install folder and the list of leftovers. The streams gather text over several installs, so they
 * are emptied between them.
 */
#include "cli/commands/update_command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "cli/cli_process.h"
#include "cli/file_tree.h"
#include "core/update/folder_replacement.h"
#include "servers/update_signer.h"

namespace {

namespace fs = std::filesystem;

using kst::snapshot;
using kst::writeText;

// The install step against a package made in the test and "downloaded" by copying it.
class InstallUpdate : public ::testing::Test {
 protected:
  InstallUpdate()
      : dir_(kst::freshDir("install")),
        signer_(dir_ / "key.pem"),
        setup_{ks::BuildConfig(false, ks::BuildEnv::prod, {}), dir_ / "install", "", "", {}, {}} {
    writeText(install() / "kestrum-cli", "old program");
    writeText(install() / "libkestrum_ort.so", "old library");
    writeText(install() / "notes.txt", "mine");
    setup_.publicKey = signer_.publicKey();
    // The lambda reads downloadFailure_ when it is called, so a test can set it after
    // construction. A failure is thrown before the copy and leaves no file at dest.
    setup_.download = [this](const fs::path&, const std::string& url, int64_t, const fs::path& dest,
                             const ks::UpdateSetup::Progress& p) {
      downloadedUrl_ = url;
      downloadedTo_ = dest;
      if (downloadFailure_) throw ks::PackageDownloadFailure(*downloadFailure_);
      fs::copy_file(package(), dest, fs::copy_options::overwrite_existing);
      p(static_cast<int64_t>(fs::file_size(dest)), static_cast<int64_t>(fs::file_size(dest)));
    };
  }
  ~InstallUpdate() override { fs::remove_all(dir_); }

  fs::path install() const { return dir_ / "install"; }
  fs::path data() const { return dir_ / "data"; }
  fs::path package() const { return dir_ / "package.tar"; }
  fs::path tree() const { return dir_ / "tree"; }

  // Packs the folders below tree() (each a top folder of the archive).
  void pack() {
    // Naming the top folders one by one keeps "./" out of the entry names: folders a and b give
    // tar the arguments 'a' 'b'.
    std::string names;
    for (const auto& e : fs::directory_iterator(tree())) names += " '" + e.path().filename().string() + "'";
    ASSERT_EQ(std::system(("tar -cf '" + package().string() + "' -C '" + tree().string() + "'" + names).c_str()), 0);
  }
  // Length and signature come from the file now at package(), so that file has to be complete
  // first. A test may then spoil one of the two while the other still fits.
  ks::UpdateItem signedItem() const {
    return {"3.4.0", "https://h/pkg/kestrum-3.4.0.tar?x=1", static_cast<int64_t>(fs::file_size(package())),
            signer_.sign(package())};
  }
  int installItem(const ks::UpdateItem& item) {
    ks::Io io(out_, err_, false, {}, [this] { return data().string(); });
    return ks::installUpdate(io, item, setup_);
  }

  // dir_ has to stay ahead of signer_ and setup_: members are initialised in the order of
  // declaration, and both take paths built from it.
  fs::path dir_;
  kstest::UpdateSigner signer_;
  ks::UpdateSetup setup_;
  std::ostringstream out_, err_;
  std::string downloadedUrl_;
  fs::path downloadedTo_;
  std::optional<std::string> downloadFailure_;
};

TEST_F(InstallUpdate, PutsTheNewFilesInPlaceAndListsTheOldOnes) {
  writeText(tree() / "kestrum-3.4.0" / "kestrum-cli", "new program");
  writeText(tree() / "kestrum-3.4.0" / "share" / "kestrum" / "README", "new");
  pack();
  EXPECT_EQ(installItem(signedItem()), 0) << err_.str();
  EXPECT_EQ(out_.str(), "\nUpdated to 3.4.0. Run kestrum-cli again to use it.\n");
  EXPECT_EQ(err_.str(), "");
  // The file name is the URL's last path part without its query: kestrum-3.4.0.tar?x=1 becomes
  // kestrum-3.4.0.tar, plus .part.
  EXPECT_EQ(downloadedTo_, data() / "store" / "update" / "kestrum-3.4.0.tar.part");
  // The install runs in this process, so its own pid is the one in the name of the file set aside.
  const std::string aside = "kestrum-cli.old-" + std::to_string(::getpid());
  // Files the package does not bring stay untouched; the replaced program stays beside its
  // successor under the new name. A folder shows as "/" here.
  EXPECT_EQ(snapshot(install()), (std::map<std::string, std::string>{{"kestrum-cli", "new program"},
                                                                     {aside, "old program"},
                                                                     {"libkestrum_ort.so", "old library"},
                                                                     {"notes.txt", "mine"},
                                                                     {"share", "/"},
                                                                     {"share/kestrum", "/"},
                                                                     {"share/kestrum/README", "new"}}));
  EXPECT_FALSE(fs::exists(data() / "store" / "update"));
  EXPECT_EQ(ks::readLeftovers(data() / ks::kUpdateLeftoversFile),
            std::vector<std::string>{(install() / aside).string()});
}

TEST_F(InstallUpdate, FailuresLeaveTheInstallFolderAsItWas) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& tree)> make;  // writes the packed tree
    // Empty when the item stays as signed, so the failure has to come from what the archive holds.
    std::function<void(ks::UpdateItem&)> change;   // spoils the item
    std::string expected;                          // the start of the error output
  };
  const auto oneTop = [](const fs::path& t) { writeText(t / "kestrum-3.4.0" / "kestrum-cli", "new"); };
  const std::string replaceLine = "kestrum-cli: could not replace the files in " + install().string() + ": ";
  // The false signature is well-formed base64: 86 letters and "==" are 88 characters, 66 bytes
  // less 2 of padding, so 64. In the last case notes.txt is a file in the install folder and a
  // folder in the package, which stops the replacement; whatever had been moved by then must be
  // back.
  const Case cases[] = {
      {"wrong signature", oneTop, [](ks::UpdateItem& i) { i.edSignature = std::string(86, 'A') + "=="; },
       "kestrum-cli: the download failed its signature check; nothing changed.\n"},
      {"wrong length", oneTop, [](ks::UpdateItem& i) { i.length += 1; },
       "kestrum-cli: the download failed its signature check; nothing changed.\n"},
      {"two top folders",
       [](const fs::path& t) {
         writeText(t / "a" / "kestrum-cli", "new");
         writeText(t / "b" / "x", "new");
       },
       {}, "kestrum-cli: the update has an unexpected layout; nothing changed.\n"},
      {"a link out of the install folder",
       [](const fs::path& t) {
         writeText(t / "top" / "kestrum-cli", "new");
         fs::create_symlink("../../../etc/passwd", t / "top" / "passwd");
       },
       {}, "kestrum-cli: the update has an unexpected layout; nothing changed.\n"},
      {"replacement fails part-way",
       [](const fs::path& t) {
         writeText(t / "top" / "kestrum-cli", "new program");
         writeText(t / "top" / "notes.txt" / "inside", "a folder where the user has a file");
       },
       {}, replaceLine},
  };
  for (const auto& c : cases) {
    // pack() takes everything below tree(), so a folder of the case before would become a second
    // top folder. Removing data() drops an earlier leftovers list as well.
    fs::remove_all(tree());
    fs::remove_all(data());
    out_.str("");
    err_.str("");
    c.make(tree());
    pack();
    ks::UpdateItem item = signedItem();
    if (c.change) c.change(item);
    const auto before = snapshot(install());
    EXPECT_EQ(installItem(item), 1) << c.what;
    EXPECT_EQ(err_.str().substr(0, c.expected.size()), c.expected) << c.what << ": " << err_.str();
    EXPECT_EQ(snapshot(install()), before) << c.what;
    EXPECT_TRUE(ks::readLeftovers(data() / ks::kUpdateLeftoversFile).empty()) << c.what;
  }
}

TEST_F(InstallUpdate, GarbageIsNotUnpackedAndFailedDownloadsSaySo) {
  // signedItem() signs these bytes as they are, so length and signature hold and it is tar that
  // refuses them.
  writeText(package(), std::string(3000, 'g'));
  const auto before = snapshot(install());
  EXPECT_EQ(installItem(signedItem()), 1);
  EXPECT_EQ(err_.str().rfind("kestrum-cli: could not unpack the update: tar: ", 0), 0u) << err_.str();
  EXPECT_EQ(err_.str().back(), '\n');
  EXPECT_EQ(snapshot(install()), before);

  err_.str("");
  downloadFailure_ = "kestrum-3.4.0.tar: the server sent nothing";
  EXPECT_EQ(installItem(signedItem()), 1);
  EXPECT_EQ(err_.str(), "kestrum-cli: kestrum-3.4.0.tar: the server sent nothing\n");
}

TEST_F(InstallUpdate, UnsafePackageNamesGetAFixedOne) {
  writeText(tree() / "top" / "kestrum-cli", "new");
  pack();
  ks::UpdateItem item = signedItem();
  // The signature covers the package's bytes and not the URL, so the item stays valid. The last
  // path part ".." would name the parent folder, so a fixed file name takes its place.
  item.url = "https://h/pkg/..";
  EXPECT_EQ(installItem(item), 0) << err_.str();
  EXPECT_EQ(downloadedTo_, data() / "store" / "update" / "update-package.part");
}

}  // namespace
