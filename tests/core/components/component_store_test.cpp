/*
 * Exercises the on-disk component store against scratch data folders filled with tiny files, so a
 * digest can be worked out from a few letters of content. The tests build a table from contents
 * and pins, let the store derive its folders from that table's digests, then put good, damaged or
 * absent files in those folders and check what the store reports, moves or deletes. Calls that
 * change existing files take a held lock on the same store, and several tests depend on the order
 * of their steps because they share one folder.
 */
#include "core/components/component_store.h"

#include <gtest/gtest.h>

#include "components_test_support.h"
#include "core/components/slim_build.h"
#include "core/digest/file_hashing.h"

namespace fs = std::filesystem;
using kstest::ScratchDir;
using kstest::tableOf;
using kstest::writeText;

namespace {

// Must stay the same text as the default manifest of tableOf: the pack folder is named after its
// digest, and the disk usage check adds its 15 bytes.
const std::string kManifest = "{\"suite\": \"t\"}\n";

TEST(ComponentStore, LayoutUnderTheDataFolder) {
  ks::ComponentStore s("/d", tableOf({}, {{"libcublasLt.so.13", "lt"}}));
  EXPECT_EQ(s.root(), "/d/store");
  // The folder name is the first 16 hex digits of the manifest's digest, so a changed manifest
  // lands in a new folder instead of overwriting the old one.
  EXPECT_EQ(s.packDir(), "/d/store/packs/" + ks::sha256Hex(kManifest).substr(0, 16));
  EXPECT_EQ(s.downloadsDir(), "/d/store/downloads");
  EXPECT_EQ(s.lockPath(), "/d/store/lock");
  EXPECT_EQ(s.nvidiaDir(), fs::path("/d/store/nvidia") / s.table().nvidiaListSha("linux-x64")->substr(0, 16));
  // Without pins for the platform there is no list to hash, so the store has no NVIDIA folder at
  // all; callers must test the optional before using it.
  EXPECT_EQ(ks::ComponentStore("/d", tableOf({})).nvidiaDir(), std::nullopt);
  EXPECT_FALSE(s.nvidiaPluginOnly());
  EXPECT_TRUE(ks::ComponentStore("/d", tableOf({}, {{"libonnxruntime_providers_cuda.so", "p"}})).nvidiaPluginOnly());
}

TEST(ComponentStore, EnsurePackWritesOnlyADifferentManifest) {
  ScratchDir d;
  ks::ComponentStore s(d.path(), tableOf({}));
  const fs::path manifest = s.ensurePack() / "manifest.json";
  EXPECT_EQ(kstest::readText(manifest), kManifest);
  const int64_t before = kstest::mtimeNs(manifest);
  EXPECT_EQ(s.ensurePack(), s.packDir());
  // An unchanged time stamp in nanoseconds shows that the second call left the file alone rather
  // than rewriting the same text.
  EXPECT_EQ(kstest::mtimeNs(manifest), before);
  std::string changed = kManifest;
  // Swaps one letter and keeps the length, so comparing sizes alone would miss the change.
  changed[3] = 'X';
  writeText(manifest, changed);
  s.ensurePack();
  EXPECT_EQ(kstest::readText(manifest), kManifest);
  // Also catches a temporary file left behind by the rewrite.
  for (const auto& e : fs::directory_iterator(s.packDir())) EXPECT_EQ(e.path().filename(), "manifest.json");
}

TEST(ComponentStore, AStoreFolderThatCannotBeMadeIsNamed) {
  ScratchDir d;
  // A plain file named "store" makes it impossible to create "store/packs" below it, which forces
  // the error without touching permissions.
  writeText(d.path() / "store", "a file where the store folder belongs");
  try {
    ks::ComponentStore(d.path(), tableOf({})).ensurePack();
    FAIL();
  } catch (const fs::filesystem_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot create the component store folder"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find((d.path() / "store/packs").string()), std::string::npos) << e.what();
  }
}

TEST(ComponentStore, VerifiedNvidiaDirMissingVersusCorrupted) {
  ScratchDir d;
  ks::ComponentStore s(d.path(), tableOf({}, {{"libcublas.so.13", "blas"}, {"libcublasLt.so.13", "lt"}}));
  std::vector<std::string> problems;
  // One of two pinned libraries is present. That is merely an incomplete download, so there is no
  // folder to use but also no problem to report.
  writeText(*s.nvidiaDir() / "libcublas.so.13", "blas");
  EXPECT_EQ(s.verifiedNvidiaDir(problems), std::nullopt);
  EXPECT_TRUE(problems.empty());
  // Same length as the pinned "lt", so only the digest can tell them apart. The damaged file is
  // deleted, which turns the state back into "missing", while its intact neighbour is kept and
  // need not be fetched again.
  writeText(*s.nvidiaDir() / "libcublasLt.so.13", "LT");
  EXPECT_EQ(s.verifiedNvidiaDir(problems), std::nullopt);
  EXPECT_EQ(problems, std::vector<std::string>{"NVIDIA library libcublasLt.so.13 did not match its pin; download it again"});
  EXPECT_FALSE(fs::exists(*s.nvidiaDir() / "libcublasLt.so.13"));
  EXPECT_TRUE(fs::exists(*s.nvidiaDir() / "libcublas.so.13"));
  writeText(*s.nvidiaDir() / "libcublasLt.so.13", "lt");
  EXPECT_EQ(s.verifiedNvidiaDir(problems), s.nvidiaDir());
  EXPECT_EQ(ks::ComponentStore(d.path(), tableOf({})).verifiedNvidiaDir(problems), std::nullopt);
}

TEST(ComponentStore, VerifiedNvidiaDirForIsDecidedOncePerDataFolder) {
  ScratchDir good, bad;
  const ks::ComponentTable table = tableOf({}, {{"libcudart.so.13", "rt"}});
  const ks::BuildConfig slim = ks::BuildConfig::compiledAs(ks::BuildEnv::dev, {{"KESTRUM_SLIM", "1"}});
  const ks::BuildConfig full = ks::BuildConfig::compiledAs(ks::BuildEnv::dev, {});
  // Counts how often the table is asked for. Five calls follow, but only the first slim call for
  // each of the two folders may need it, hence the 2 at the end.
  int tables = 0;
  auto source = [&] {
    ++tables;
    return table;
  };
  const fs::path lib = *ks::ComponentStore(good.path(), table).nvidiaDir() / "libcudart.so.13";
  writeText(lib, "rt");
  EXPECT_EQ(ks::verifiedNvidiaDirFor(full, good.path().string(), source), std::nullopt);  // not slim: nothing kept
  EXPECT_FALSE(ks::nvidiaLoadedAtStart(good.path().string()));
  EXPECT_EQ(ks::verifiedNvidiaDirFor(slim, good.path().string(), source), lib.parent_path().string());
  // These bytes no longer match the pin. A second check would delete the file and return nothing,
  // so the unchanged answer and the surviving file both prove that the first decision was reused.
  writeText(lib, "damaged later");
  EXPECT_EQ(ks::verifiedNvidiaDirFor(slim, good.path().string(), source), lib.parent_path().string());
  EXPECT_TRUE(fs::exists(lib));  // not hashed again
  EXPECT_TRUE(ks::nvidiaLoadedAtStart(good.path().string()));

  EXPECT_EQ(ks::verifiedNvidiaDirFor(slim, bad.path().string(), source), std::nullopt);
  // The right library arrives after the decision was made; the answer for this folder stays "none"
  // for the rest of the process.
  writeText(*ks::ComponentStore(bad.path(), table).nvidiaDir() / "libcudart.so.13", "rt");
  EXPECT_EQ(ks::verifiedNvidiaDirFor(slim, bad.path().string(), source), std::nullopt);  // "none" is kept too
  EXPECT_FALSE(ks::nvidiaLoadedAtStart(bad.path().string()));
  EXPECT_EQ(tables, 2);
}

// Two steps' worth of planned files in a pack folder.
struct Planned {
  // Order matters: the store is built from the folder and the table, so both must be declared
  // before it.
  ScratchDir d;
  ks::ComponentTable table = tableOf({"model", "inputs", "shared"}, {{"libcublasLt.so.13", "lt"}});
  ks::ComponentStore store{d.path(), table};
  fs::path at(const std::string& rel) const { return store.packDir() / rel; }
  // Eight entries covering the awkward cases: two files planned twice, one content wanted at two
  // paths, one file without a digest and one whose digest has no row in the table.
  std::vector<ks::PlannedFile> files() const {
    return {{at("w/m.onnx"), ks::sha256Hex("model")}, {at("w/inputs.npz"), ks::sha256Hex("inputs")},
            {at("w/m.onnx"), ks::sha256Hex("model")}, {at("w/inputs.npz"), ks::sha256Hex("inputs")},
            {at("a/x.bin"), ks::sha256Hex("shared")}, {at("b/x.bin"), ks::sha256Hex("shared")},
            {at("w/unhashed.npz"), std::nullopt},       {at("w/unknown.npz"), std::string(64, '0')}};
  }
};

TEST(ComponentStore, MissingFilesAndTheirSizes) {
  Planned p;
  ks::MissingSet m = p.store.missing(p.files(), false);
  std::vector<fs::path> paths;
  for (const auto& f : m.files) paths.push_back(f.path);
  // Eight planned entries shrink to four: repeated paths are dropped, first-seen order is kept,
  // and the two files the table cannot supply go to the unlisted names instead.
  EXPECT_EQ(paths, (std::vector<fs::path>{p.at("w/m.onnx"), p.at("w/inputs.npz"), p.at("a/x.bin"), p.at("b/x.bin")}));
  EXPECT_EQ(m.unlisted, (std::vector<std::string>{p.at("w/unhashed.npz").string(), p.at("w/unknown.npz").string()}));
  EXPECT_FALSE(m.nvidiaMissing);
  // Rows are keyed by the digest of the unpacked content, so the plain text is enough to find one.
  auto row = [&](const char* c) { return p.table.components.at(ks::sha256Hex(c)); };
  EXPECT_EQ(m.unpackedBytes(), 5 + 6 + 6 + 6);  // "shared" counts at both paths
  // The shared content is fetched once although it is unpacked twice, so its compressed size is
  // added a single time.
  EXPECT_EQ(m.downloadBytes(), row("model").gzSize + row("inputs").gzSize + row("shared").gzSize);
  // Room for the largest single compressed object, the 23 unpacked bytes and a reserve of 1 GiB.
  // The reserve remains even when nothing is missing, as the next check shows.
  EXPECT_EQ(m.neededBytes(), std::max({row("model").gzSize, row("inputs").gzSize, row("shared").gzSize}) + 23 + (1 << 30));
  EXPECT_EQ(ks::MissingSet{}.neededBytes(), 1073741824);

  writeText(p.at("w/m.onnx"), "anything: present files are not hashed here");
  ks::MissingSet withNvidia = p.store.missing(p.files(), true);
  // The model now counts as present, leaving inputs and the two shared paths; the pinned library
  // makes four and comes last.
  EXPECT_EQ(withNvidia.files.size(), 4u);
  EXPECT_EQ(withNvidia.files.back().path, *p.store.nvidiaDir() / "libcublasLt.so.13");
  EXPECT_TRUE(withNvidia.nvidiaMissing);
  EXPECT_FALSE(withNvidia.isEmpty());
}

TEST(ComponentStore, CarryOverFromAnOlderPackUnderTheLock) {
  Planned p;
  // Any folder name other than the current digest prefix serves as an older pack.
  const fs::path old = p.store.packsDir() / "0000000000000000";
  writeText(old / "w/m.onnx", "model");       // right digest: moved
  writeText(old / "w/inputs.npz", "INPUTS");  // wrong digest: stays
  EXPECT_EQ(p.store.missing(p.files(), false).files.size(), 4u);  // no lock: nothing moves
  EXPECT_TRUE(fs::exists(old / "w/m.onnx"));
  auto lock = ks::StoreLock::tryAcquire(p.store.lockPath());
  ASSERT_TRUE(lock);
  // Passing the lock is what permits moving files. The model is taken from the old pack and drops
  // out of the result, so four missing files become three.
  ks::MissingSet m = p.store.missing(p.files(), false, &*lock);
  EXPECT_EQ(kstest::readText(p.at("w/m.onnx")), "model");
  EXPECT_FALSE(fs::exists(old / "w/m.onnx"));
  EXPECT_EQ(kstest::readText(old / "w/inputs.npz"), "INPUTS");
  ASSERT_EQ(m.files.size(), 3u);
  EXPECT_EQ(m.files[0].path, p.at("w/inputs.npz"));
}

TEST(ComponentStore, VerifyAndForgetDeletesDamagedFiles) {
  Planned p;
  auto lock = ks::StoreLock::tryAcquire(p.store.lockPath());
  writeText(p.at("w/m.onnx"), "model");
  writeText(p.at("w/inputs.npz"), "inputs, damaged");
  writeText(p.at("w/unhashed.npz"), "no digest: never checked");
  writeText(p.at("a/x.bin"), "SHARED");
  // Only files that exist and fail their digest are returned, once each even when planned twice.
  // The absent "b/x.bin" is not damage and is not listed.
  EXPECT_EQ(p.store.verifyAndForget(p.files(), *lock), (std::vector<fs::path>{p.at("w/inputs.npz"), p.at("a/x.bin")}));
  EXPECT_TRUE(fs::exists(p.at("w/m.onnx")));
  EXPECT_FALSE(fs::exists(p.at("w/inputs.npz")));
  EXPECT_TRUE(fs::exists(p.at("w/unhashed.npz")));
  // A changing call without this store's lock is a programming error.
  ScratchDir other;
  // This lock is genuine and held, but for another data folder, so the throw shows that the store
  // compares the lock with its own path.
  auto foreign = ks::StoreLock::tryAcquire(other.path() / "store/lock");
  EXPECT_THROW(p.store.verifyAndForget(p.files(), *foreign), std::logic_error);
}

TEST(ComponentStore, RemoveOldVersionsAndRemoveAll) {
  Planned p;
  auto lock = ks::StoreLock::tryAcquire(p.store.lockPath());
  p.store.ensurePack();
  writeText(p.store.packsDir() / "0000000000000000/x", "old");
  writeText(p.store.packsDir() / "notes.txt", "a plain file stays");
  writeText(*p.store.nvidiaDir() / "libcublasLt.so.13", "lt");
  writeText(p.store.nvidiaRoot() / "1111111111111111/lib", "old");
  // Old versions are the sibling folders of the current one, under both the packs and the NVIDIA
  // root.
  p.store.removeOldVersions(*lock);
  EXPECT_FALSE(fs::exists(p.store.packsDir() / "0000000000000000"));
  EXPECT_FALSE(fs::exists(p.store.nvidiaRoot() / "1111111111111111"));
  EXPECT_TRUE(fs::exists(p.store.packDir() / "manifest.json"));
  EXPECT_TRUE(fs::exists(*p.store.nvidiaDir() / "libcublasLt.so.13"));
  EXPECT_TRUE(fs::exists(p.store.packsDir() / "notes.txt"));

  fs::create_symlink("/etc/hostname", p.store.root() / "link");  // links count nothing
  // 15 bytes of manifest, 18 of notes.txt and 2 of the library make 35; the lock file in the same
  // root adds nothing.
  EXPECT_EQ(p.store.diskBytes(), static_cast<int64_t>(kManifest.size() + 18 + 2));
  // With the caller's lock, everything goes except the lock file, which must still refuse a second
  // holder at the same path. The call without a lock, made after the release, removes the root as
  // well.
  p.store.removeAll(*lock);
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(p.store.root())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"lock"});
  EXPECT_TRUE(lock->held());
  EXPECT_FALSE(ks::StoreLock::tryAcquire(p.store.lockPath()));
  lock->release();
  p.store.removeAll();
  EXPECT_FALSE(fs::exists(p.store.root()));
  EXPECT_EQ(p.store.diskBytes(), 0);
  p.store.removeAll();  // nothing there: nothing to do
}

TEST(ComponentStore, EphemeralDataFolders) {
  const fs::path tmp = fs::temp_directory_path();
  // A folder is ephemeral when it lies at some depth below the temporary folder and its own last
  // name starts with "kestrum_". A trailing slash is ignored, while "kestrum_1/data" fails because
  // only its parent carries the prefix.
  const std::pair<fs::path, bool> cases[] = {
      {tmp / "kestrum_ab12Cd", true},   {tmp / "kestrum_x/", true},     {tmp / "deeper/kestrum_1", true},
      {tmp / "kestrumx", false},        {"/home/u/kestrum_1", false},   {tmp / "kestrum_1/data", false},
  };
  for (const auto& [dir, ephemeral] : cases) EXPECT_EQ(ks::ComponentStore(dir, tableOf({})).isEphemeral(), ephemeral) << dir;
}

}  // namespace
