/*
 * Runs ks::verifyFiles, which checks the files of a model pack against their recorded SHA-256
 * digests and returns the outcome as a JSON block. Each test builds a Pack in a scratch folder,
 * alters a digest, a path or a file, and passes the resulting workload and variant pairs together
 * with a table of pinned manifest digests. The hashing argument is null for the host's own code,
 * or points to a function that hashes one path. A wrong or missing file becomes a finding in the
 * block, while an unreadable one ends the call with an exception.
 */
#include "core/config/pack_verification.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/engine_test_util.h"
#include "engine/native/native_helpers.h"
#include "core/digest/file_hashing.h"

namespace {

namespace fs = std::filesystem;
using kstest::ScratchDir;
using kstest::writeFile;

// The fixture writes no manifest file. The suite carries this digest as plain text, and the
// manifest state comes from comparing it with the pin for the suite's version.
const std::string kManifestDigest(64, 'a');
// The second pin differs from kManifestDigest on purpose: a suite that claims 2.4.1 but carries
// kManifestDigest has to come out as "modified".
const std::map<std::string, std::string> kPins = {{"3.3.0", kManifestDigest}, {"2.4.1", std::string(64, 'b')}};

// The library is opened once, on the first call. Both objects are function statics, so the
// returned pointer stays valid for later tests, and the digest lambda can use h without capturing
// it.
const ks::NativeFileDigest* realHelpers() {
  static std::optional<ks::NativeHelpers> h = [] {
    auto lib = ks::openNativeLibraryBeside(KS_BIN_DIR, "kestrum_native", "ksn_abi_version");
    return ks::NativeHelpers::bind(*lib);
  }();
  static const ks::NativeFileDigest digest = [](const std::string& path) { return h->sha256File(path); };
  return &digest;
}

// A pack folder with two workloads that share one inputs file.
struct Pack {
  ScratchDir dir;
  ks::Suite suite;
  // uses() hands out pointers to these members, so a Pack has to outlive the pairs taken from it.
  ks::Workload a, b;
  ks::Variant va, vb;

  // Leaves vb.sha256 unset, so a new Pack has one unhashed file and does not verify until a test
  // fills that digest in. Workload b also has no reference file, which leaves four distinct files
  // in all.
  Pack() {
    suite.dir = dir.path();
    suite.version = "3.3.0";
    suite.manifestSha256 = kManifestDigest;
    writeFile(dir / "models/a.onnx", "model a");
    writeFile(dir / "models/b.onnx", "model b");
    writeFile(dir / "data/in.npz", "inputs");
    writeFile(dir / "data/ref_a.npz", "reference a");
    va.format = vb.format = "onnx";
    va.id = "a-fp32";
    vb.id = "b-fp32";
    va.path = dir / "models/a.onnx";
    va.sha256 = digest("models/a.onnx");
    vb.path = dir / "models/b.onnx";
    a.id = "a";
    a.inputsPath = b.inputsPath = dir / "data/in.npz";
    a.inputsSha256 = digest("data/in.npz");
    b.inputsSha256 = std::string(64, '0');  // a later pair's digest is never compared
    a.referencePath = dir / "data/ref_a.npz";
    a.referenceSha256 = digest("data/ref_a.npz");
    b.id = "b";
  }
  std::string digest(const std::string& rel) const { return kstest::sha256sum(dir / rel); }
  // The order matters: findings follow it, and the digest used for the shared inputs file is the
  // one from a, the first pair.
  std::vector<ks::PackUse> uses() const { return {{&a, &va}, {&b, &vb}}; }
};

TEST(PackVerification, CountsSharedFilesOnceAndReportsUnhashedRelativeToThePack) {
  Pack p;
  ks::Json block = ks::verifyFiles(p.suite, p.uses(), nullptr, kPins);
  // The pairs name five paths: model, inputs and reference for a, model and inputs for b. The
  // inputs file is shared, so four are counted. Nothing mismatches, yet one file without a digest
  // is enough to make verified false.
  EXPECT_EQ(block.dump(),
            "{\"verified\":false,\"manifest\":\"pinned\",\"manifest_sha256\":\"" + kManifestDigest +
                "\",\"files_checked\":4,\"mismatched\":[],\"unhashed\":[\"models/b.onnx\"]}");
  p.vb.sha256 = p.digest("models/b.onnx");
  block = ks::verifyFiles(p.suite, p.uses(), nullptr, kPins);
  EXPECT_TRUE(block.at("verified").asBool()) << block.dump();
  // The native helper and the host's own hashing give the same block.
  EXPECT_EQ(ks::verifyFiles(p.suite, p.uses(), realHelpers(), kPins), block);
}

TEST(PackVerification, FindingsAndManifestStates) {
  Pack p;
  p.vb.sha256 = p.digest("models/b.onnx");
  fs::remove(p.dir / "data/ref_a.npz");  // missing, though no digest is pinned for it
  p.a.referenceSha256.reset();
  // The right digest in upper case never matches.
  for (char& c : *p.va.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ks::Json block = ks::verifyFiles(p.suite, p.uses(), nullptr, kPins);
  // Mismatched entries carry the full path, unlike the unhashed list, and within a pair the model
  // comes before the reference.
  EXPECT_EQ(block.at("mismatched").dump(),
            "[{\"path\":\"" + (p.dir / "models/a.onnx").string() + "\",\"why\":\"hash mismatch\"},"
            "{\"path\":\"" + (p.dir / "data/ref_a.npz").string() + "\",\"why\":\"missing\"}]");
  // The missing reference has no digest either, but it is reported once, as missing, and not again
  // as unhashed. It still counts among the four files checked.
  EXPECT_EQ(block.at("unhashed").dump(), "[]");
  EXPECT_EQ(block.at("files_checked").asInt(), 4);
  EXPECT_FALSE(block.at("verified").asBool());

  // All files of this second pack match their digests, so the false verdict below can come from
  // the manifest state alone.
  Pack q;
  q.vb.sha256 = q.digest("models/b.onnx");
  q.suite.version = "2.4.1";
  EXPECT_EQ(ks::verifyFiles(q.suite, q.uses(), nullptr, kPins).at("manifest").asString(), "modified");
  q.suite.version = "9.9.9";
  ks::Json notPinned = ks::verifyFiles(q.suite, q.uses(), nullptr, kPins);
  EXPECT_EQ(notPinned.at("manifest").asString(), "not pinned");
  EXPECT_FALSE(notPinned.at("verified").asBool());
  // Called without kPins, so this looks the version up without the test's own table.
  EXPECT_EQ(ks::manifestState(q.suite), "not pinned");
}

TEST(PackVerification, NothingCheckedIsNotVerified) {
  Pack p;
  // The manifest is pinned and both finding lists are empty, but with no file checked the result
  // must still be false. Otherwise an empty selection would pass as a verified pack.
  EXPECT_EQ(ks::verifyFiles(p.suite, {}, nullptr, kPins).dump(),
            "{\"verified\":false,\"manifest\":\"pinned\",\"manifest_sha256\":\"" + kManifestDigest +
                "\",\"files_checked\":0,\"mismatched\":[],\"unhashed\":[]}");
  // This workload and variant name no paths, so the pair is accepted and adds nothing to the
  // count.
  ks::Workload w;
  ks::Variant v;
  v.format = "cublaslt";
  EXPECT_EQ(ks::verifyFiles(p.suite, {{&w, &v}}, nullptr, kPins).at("files_checked").asInt(), 0);
}

TEST(PackVerification, AFolderIsHashedAsAPackage) {
  Pack p;
  writeFile(p.dir / "models/bundle/weights.bin", "w");
  writeFile(p.dir / "models/bundle/config.json", "{}");
  p.va.path = p.dir / "models/bundle";
  // The expected digest is made by the host's hashing while the check below uses the native
  // helper, so both must treat a folder the same way.
  p.va.sha256 = ks::sha256Dir((p.dir / "models/bundle").string(), nullptr);
  p.vb.sha256 = p.digest("models/b.onnx");
  EXPECT_TRUE(ks::verifyFiles(p.suite, p.uses(), realHelpers(), kPins).at("verified").asBool());
}

TEST(PackVerification, AFileThatCannotBeReadFailsTheCall) {
  Pack p;
  fs::remove(p.dir / "models/b.onnx");
  // The link target is relative to the link's own folder, so it resolves to itself without end.
  // That is an error and not "file not found", which is why the call throws instead of listing the
  // file as missing.
  fs::create_symlink("b.onnx", p.dir / "models/b.onnx");  // a link to itself
  p.vb.sha256 = std::string(64, '1');
  EXPECT_THROW(ks::verifyFiles(p.suite, p.uses(), nullptr, kPins), fs::filesystem_error);
}

// Many independent files, hashed together: findings keep the order of the pairs, and of several
// unreadable paths the one a one-by-one check meets first is the error raised.
TEST(PackVerification, FilesHashedTogetherAreReportedInPairOrder) {
  Pack p;
  // Both vectors get their full size here and never grow, because uses keeps pointers to their
  // elements.
  std::vector<ks::Workload> ws(30);
  std::vector<ks::Variant> vs(30);
  std::vector<ks::PackUse> uses;
  std::vector<std::string> paths;
  for (size_t i = 0; i < ws.size(); ++i) {
    const std::string rel = "models/m" + std::to_string(i) + ".onnx";
    writeFile(p.dir / rel, kstest::pattern(1000 * i));
    vs[i].format = "onnx";
    vs[i].id = "m" + std::to_string(i);
    vs[i].path = p.dir / rel;
    // The remainder test picks indexes 3, 10, 17 and 24 for a wrong digest, the same four that the
    // expected text is built from below.
    vs[i].sha256 = i % 7 == 3 ? std::string(64, 'f') : p.digest(rel);
    ws[i].id = vs[i].id;
    uses.push_back({&ws[i], &vs[i]});
    paths.push_back((p.dir / rel).string());
  }
  // A folder among them whose second file is the one left unreadable below.
  writeFile(p.dir / "models/bundle/a.bin", "a");
  writeFile(p.dir / "models/bundle/b.bin", "b");
  // Index 20 is not one of the mismatches (20 % 7 is 6). The folder takes the place of m20.onnx
  // and counts as one checked item although it holds two files, so the total stays 30.
  vs[20].path = p.dir / "models/bundle";
  vs[20].sha256 = ks::sha256Dir((p.dir / "models/bundle").string(), nullptr);

  ks::Json block = ks::verifyFiles(p.suite, uses, realHelpers(), kPins);
  std::string want = "[";
  for (size_t i : {3, 10, 17, 24}) {
    want += std::string(want.size() > 1 ? "," : "") + "{\"path\":\"" + paths[i] + "\",\"why\":\"hash mismatch\"}";
  }
  EXPECT_EQ(block.at("mismatched").dump(), want + "]");
  EXPECT_EQ(block.at("files_checked").asInt(), 30);
  EXPECT_EQ(ks::verifyFiles(p.suite, uses, nullptr, kPins), block);

  const std::string bundleB = (p.dir / "models/bundle/b.bin").string();
  // Each case makes two paths unreadable and names the one with the lower pair index: 8 before 25,
  // the folder at 20 before 25, and 19 before the folder.
  const struct {
    std::set<std::string> unreadable;
    std::string raised;
  } cases[] = {
      {{paths[25], paths[8]}, paths[8]},
      {{paths[25], bundleB}, bundleB},
      {{bundleB, paths[19]}, paths[19]},
  };
  for (const auto& c : cases) {
    // Returning nullopt is how a hashing function reports a file it cannot read. Other paths get
    // their real digest, so the two chosen ones are the sole cause of the error.
    const ks::NativeFileDigest failing = [&c](const std::string& path) -> std::optional<std::string> {
      if (c.unreadable.count(path)) return std::nullopt;
      return ks::sha256File(path, nullptr);
    };
    try {
      ks::verifyFiles(p.suite, uses, &failing, kPins);
      // Reached when verifyFiles returns normally; without this line a call that raised nothing
      // would pass unnoticed.
      ADD_FAILURE() << "verified despite " << c.raised;
    } catch (const fs::filesystem_error& e) {
      EXPECT_EQ(e.path1().string(), c.raised);
    }
  }
}

// The list is compared whole and in order, so a version added to or dropped from the built-in
// table needs the same change here.
TEST(PackVerification, PinnedTableKnowsTheNineVersions) {
  std::vector<std::string> versions;
  for (const auto& [v, d] : ks::pinnedManifests()) versions.push_back(v);
  EXPECT_EQ(versions, (std::vector<std::string>{"2.1.2", "2.2.0", "2.3.0", "2.4.0", "2.4.1", "3.2.1", "3.2.2",
                                                "3.2.3", "3.3.0"}));
}

}  // namespace
