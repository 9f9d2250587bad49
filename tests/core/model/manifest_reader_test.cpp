/*
 * Loads manifests through `loadSuite` and checks the suite that comes out or the exact error text.
 * Most tests write a small manifest into a scratch folder, often built by `oneWorkload`, while the
 * first reads a fixture pack with a fuller set of keys. The error tests feed tables of bad
 * manifests to `expectManifestErrors`, which fills in the path of each scratch file. The rest
 * cover defaults, variants without an id, external data files and the policy callback.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/json/py_json.h"
#include "core/model/manifest_error.h"
#include "core/model/suite.h"
#include "model_test_support.h"

using ks::Json;
using ks::loadSuite;
using ks::ManifestError;
using ks::Suite;
using kstest::ScratchDir;

namespace {

// The search goes on after the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, as an empty text is found at each position and the loop would
// not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// A one-workload manifest around the given variant objects and extra workload keys.
std::string oneWorkload(const std::string& variants, const std::string& extra = "") {
  // `extra` lands right after "inputs" and so must bring its own leading comma; an empty
  // `variants` gives an empty list.
  return R"({"workloads": [{"id": "w", "inputs": "in.npz")" + extra + R"(, "variants": [)" + variants + "]}]}";
}

}  // namespace

// The expected values mirror the fixture pack's manifest and have to change with it.
TEST(ManifestReader, LoadsTheFixturePack) {
  const auto dir = kstest::fixturePacks() / "mini";
  Suite s = loadSuite(dir);
  EXPECT_EQ(s.name, "fixture-suite");
  EXPECT_EQ(s.version, "1.2");
  EXPECT_EQ(s.dir, dir);
  EXPECT_EQ(s.peakVersion, "peak-3");
  EXPECT_EQ(s.exporters, (ks::JsonObject{{"onnx", "fixture-exporter 1.0"}}));
  // sha256sum tests/fixtures/packs/mini/manifest.json
  EXPECT_EQ(s.manifestSha256, kstest::readText(kstest::fixturePacks() / "mini.manifest.sha256").substr(0, 64));

  // Workloads keep one fixed order, and an unscored one such as net_extra is listed too.
  std::vector<std::string> ids;
  for (const auto& w : s.workloads) ids.push_back(w->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"net_a", "peak_std", "peak_large", "net_b", "net_extra", "net_absent"}));

  const ks::Workload& a = s.get("net_a");
  EXPECT_EQ(a.name, "Net A");
  EXPECT_EQ(a.flops, 4.5e9);
  // Relative manifest paths come back joined to the pack folder.
  EXPECT_EQ(a.inputsPath, dir / "data/a_in.npz");
  EXPECT_EQ(a.referencePath, dir / "data/a_ref.npz");
  EXPECT_EQ(a.outputKind, "logits");
  // Comparing the dumped text also pins the key order and that 20.0 stays a float.
  EXPECT_EQ(ks::pyJsonDumps(Json(a.gate)), R"({"min_snr_db": 20.0, "require_top1": true})");
  // Only the key given appears: the strict gate is not filled up with a "require_top1" default.
  EXPECT_EQ(ks::pyJsonDumps(Json(*a.gateStrict)), R"({"min_snr_db": 30.0})");
  ASSERT_TRUE(a.eval);
  EXPECT_EQ(a.eval->n, 3);
  EXPECT_EQ(a.eval->inputs, dir / "data/a_eval_in.npz");
  EXPECT_EQ(ks::pyJsonDumps(Json(*a.eval->preprocess)), R"({"scale": 0.00392156862745098, "layout": "nchw"})");
  EXPECT_EQ(a.eval->sha256.keys(), (std::vector<std::string>{"inputs", "reference"}));
  EXPECT_EQ(a.toString(), "Workload(net_a)");

  std::vector<std::string> vids;
  for (const auto& v : a.variants) vids.push_back(v.id);
  EXPECT_EQ(vids, (std::vector<std::string>{"net_a.onnx.fp32", "net_a.onnx.fp16", "net_a.onnx.a8w8", "net_a.a16w8",
                                            "net_a.fp16.open"}));
  const ks::Variant& fp32 = a.variants[0];
  EXPECT_EQ(fp32.path, dir / "models/a_fp32.onnx");
  EXPECT_EQ(fp32.bytes, 64);
  // The tag is format and precision, so unlike the id it does not name the workload.
  EXPECT_EQ(fp32.tag(), "onnx-fp32");
  EXPECT_EQ(fp32.toString(), "Variant(net_a.onnx.fp32)");
  // No policy was given, so nothing has set this. It does not mean refused: without a policy a
  // variant is still offered if its file exists, as PolicySeam shows.
  EXPECT_FALSE(fp32.allowed);
  EXPECT_EQ(a.variants[3].act, "int16");
  EXPECT_EQ(a.variants[3].recipe, "qdq-percentile");
  EXPECT_EQ(a.variants[4].division, "open");

  const ks::Workload& b = s.get("net_b");
  EXPECT_EQ(b.tokensPerInference, 8);  // truncated
  // The same text as the default gate that the minimal manifest gets.
  EXPECT_EQ(ks::pyJsonDumps(Json(b.gate)), R"({"min_snr_db": 12.0, "require_top1": false})");
  EXPECT_FALSE(b.referencePath);
  EXPECT_FALSE(b.eval);
  EXPECT_EQ(b.outputKind, "dense");
  EXPECT_EQ(b.kind, "network");

  EXPECT_EQ(s.get("peak_std").shape, (std::vector<int64_t>{256, 256, 256}));
  auto names = [](const std::vector<ks::WorkloadPtr>& ws) {
    std::vector<std::string> out;
    for (const auto& w : ws) out.push_back(w->id);
    return out;
  };
  // Large peak workloads are kept apart from the ordinary ones, yet both count as scored below;
  // net_extra is the one workload missing from that list.
  EXPECT_EQ(names(s.peak()), (std::vector<std::string>{"peak_std"}));
  EXPECT_EQ(names(s.largePeak()), (std::vector<std::string>{"peak_large"}));
  EXPECT_EQ(names(s.scored()), (std::vector<std::string>{"net_a", "peak_std", "peak_large", "net_b", "net_absent"}));

  // `FAIL()` leaves the test at once, so an unknown id that raises nothing cannot pass unnoticed.
  try {
    s.get("nope");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no workload nope");
  }
}

TEST(ManifestReader, DefaultsOfAMinimalManifest) {
  ScratchDir d;
  // An empty "eval" reads as no eval at all instead of raising an error for its missing keys, and
  // an empty "gate" gets the default limits.
  Suite s = loadSuite(d.manifest(R"({"workloads": [{"id": "w", "inputs": "in.npz", "gate": {}, "eval": {}}]})"));
  EXPECT_EQ(s.name, "unknown");
  EXPECT_EQ(s.version, "0");
  EXPECT_FALSE(s.peakVersion);
  EXPECT_TRUE(s.exporters.empty());
  const ks::Workload& w = s.get("w");
  // The name falls back to the id.
  EXPECT_EQ(w.name, "w");
  EXPECT_EQ(ks::pyJsonDumps(Json(w.gate)), R"({"min_snr_db": 12.0, "require_top1": false})");
  EXPECT_FALSE(w.eval);
  EXPECT_TRUE(w.scored);
  EXPECT_EQ(w.tier, "standard");
  EXPECT_TRUE(w.variants.empty());
  // An empty manifest object is an empty suite.
  EXPECT_TRUE(loadSuite(d.manifest("{}")).workloads.empty());
}

// Missing and null both take the default, true. Any other value follows Python's truth test, so 0,
// 0.0 and empty texts, lists and objects are false, while "no" and [0] are true because they are
// not empty.
TEST(ManifestReader, ScoredAndValidatedFollowPythonTruth) {
  struct Case {
    const char* value;  // JSON text, or nullptr for a missing key
    bool expected;
  };
  const Case cases[] = {{nullptr, true}, {"null", true},  {"true", true},   {"false", false}, {"0", false},
                        {"0.0", false},  {"1", true},     {"\"\"", false},  {"\"no\"", true}, {"[]", false},
                        {"[0]", true},   {"{}", false},   {"{\"a\": 1}", true}, {"-1", true}};
  for (const Case& c : cases) {
    // The value is pasted in as raw JSON behind its own comma, and a missing key adds nothing at
    // all. The same value goes to "scored" on the workload and "validated" on the variant, since
    // both follow one rule.
    std::string key = c.value ? std::string(", \"scored\": ") + c.value : "";
    std::string vkey = c.value ? std::string(", \"validated\": ") + c.value : "";
    ScratchDir d;
    Suite s = loadSuite(d.manifest(oneWorkload(R"({"id": "v", "format": "onnx", "precision": "fp32", "path": "m.onnx")" +
                                                   vkey + "}",
                                               key)));
    SCOPED_TRACE(c.value ? c.value : "(missing)");
    EXPECT_EQ(s.get("w").scored, c.expected);
    EXPECT_EQ(s.get("w").variants[0].validated, c.expected);
  }
}

// A variant without an "id" key is a legacy one: its precision may be renamed, and its id is built
// from workload, format and the new precision. For example int8 with quant w8 in workload w
// becomes w.onnx.w8.
TEST(ManifestReader, LegacyVariants) {
  struct Case {
    const char* variant;
    const char* id;
    const char* precision;
    const char* act;
    const char* weights;
  };
  // Legacy act and weights follow from format, precision and quant, and the keys in the manifest
  // are ignored: fp16 with "act": "int8" still gives fp16 for both. With w8 the activations are
  // fp16 on coreml but fp32 on onnx. Integer precisions without w8 become a8w8, even int4 with w4.
  const Case cases[] = {
      {R"({"format": "onnx", "precision": "fp32", "path": "m"})", "w.onnx.fp32", "fp32", "fp32", "fp32"},
      {R"({"format": "onnx", "precision": "fp16", "path": "m", "act": "int8"})", "w.onnx.fp16", "fp16", "fp16", "fp16"},
      {R"({"format": "coreml", "precision": "int8", "quant": "w8", "path": "m"})", "w.coreml.w8", "w8", "fp16", "int8"},
      {R"({"format": "onnx", "precision": "int8", "quant": "w8", "path": "m"})", "w.onnx.w8", "w8", "fp32", "int8"},
      {R"({"format": "onnx", "precision": "int8", "path": "m", "weights": "fp16"})", "w.onnx.a8w8", "a8w8", "int8", "int8"},
      {R"({"format": "onnx", "precision": "int4", "quant": "w4", "path": "m"})", "w.onnx.a8w8", "a8w8", "int8", "int8"},
      // With an "id" key nothing is renamed and act/weights are read.
      {R"({"id": "x", "format": "onnx", "precision": "int8", "quant": "w8", "path": "m"})", "x", "int8", "fp32", "fp32"},
      {R"({"id": "x", "format": "onnx", "precision": "a8w8", "act": "int8", "weights": "int4", "path": "m"})", "x",
       "a8w8", "int8", "int4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    ScratchDir d;
    // Copied by value because the suite is a temporary that is gone after this statement; a
    // reference into it would dangle.
    const ks::Variant v = loadSuite(d.manifest(oneWorkload(c.variant))).get("w").variants.at(0);
    EXPECT_EQ(v.id, c.id);
    EXPECT_EQ(v.precision, c.precision);
    EXPECT_EQ(v.act, c.act);
    EXPECT_EQ(v.weights, c.weights);
  }
  // The scale is "float" for the a8w8 case and "none" for fp16 and for w8, where the activations
  // are not integers.
  EXPECT_EQ(ks::legacyFormat("onnx", "int8", std::nullopt).scale, "float");
  EXPECT_EQ(ks::legacyFormat("onnx", "fp16", std::nullopt).scale, "none");
  EXPECT_EQ(ks::legacyFormat("onnx", "int8", "w8").scale, "none");
}

struct ManifestCase {
  std::string manifest;
  std::string message;  // {M} stands for the manifest's path
};

// Each manifest fails to load with exactly its message.
void expectManifestErrors(const std::vector<ManifestCase>& cases) {
  // Each case gets its own folder, so no manifest or file is left over from the one before.
  for (const ManifestCase& c : cases) {
    ScratchDir d;
    // Worked out before the load because the expected message contains this path, which differs
    // from one scratch folder to the next.
    const std::string manifestPath = (d.path() / "manifest.json").string();
    const std::string expected = replaceAll(c.message, "{M}", manifestPath);
    // Cut to 200 characters because one of the manifests is 100000 brackets long.
    SCOPED_TRACE(c.manifest.substr(0, 200));
    try {
      loadSuite(d.manifest(c.manifest));
      // Marks a failure without leaving the loop, so the remaining cases are still tried.
      ADD_FAILURE() << "loaded; expected " << expected;
    } catch (const ManifestError& e) {
      // `message()` is the bare text, while `what()` puts the class name in front.
      EXPECT_EQ(e.message(), expected);
      EXPECT_EQ(std::string(e.what()), "ManifestError: " + expected);
    }
  }
}

// A variant's fields but its path.
const std::string kVariant = R"("id": "v", "format": "onnx", "precision": "fp32")";

// An entry is named by its id once that is known, otherwise by its position counted from 1, as in
// "variant #1". Messages are compared whole, so the wording and the place of the path are fixed
// too.
TEST(ManifestReader, ErrorsNameTheManifestTheEntryAndTheKey) {
  const std::string& v = kVariant;
  // Paths are judged after their ".." parts are resolved: "models/../../outside.onnx" starts
  // inside the pack but leaves it, and "models/.." ends at the folder itself. Control characters
  // are shown as escapes, a newline as \x0a, which keeps a message on one line. A variant whose
  // "id" is null has the key, so it is not taken for a legacy one but fails on the type.
  expectManifestErrors({
    // Duplicates, across workloads and between legacy ids.
    {R"({"workloads": [{"id": "a", "inputs": "i", "variants": [{)" + v + R"(, "path": "m"}]},
                       {"id": "b", "inputs": "i", "variants": [{)" + v + R"(, "path": "n"}]}]})",
     "duplicate variant id 'v' in {M}"},
    {oneWorkload(R"({"format": "onnx", "precision": "fp32", "path": "m"}, {"format": "onnx", "precision": "fp32", "path": "n"})"),
     "duplicate variant id 'w.onnx.fp32' in {M}"},
    // Paths stay inside the pack folder.
    {oneWorkload("{" + v + R"(, "path": "/etc/passwd"})"),
     "workload 'w' variant 'v': \"path\" '/etc/passwd' is absolute; pack paths must be relative to the pack folder in {M}"},
    {oneWorkload("{" + v + R"(, "path": "../outside.onnx"})"),
     "workload 'w' variant 'v': \"path\" '../outside.onnx' leaves the pack folder in {M}"},
    {oneWorkload("{" + v + R"(, "path": "models/../../outside.onnx"})"),
     "workload 'w' variant 'v': \"path\" 'models/../../outside.onnx' leaves the pack folder in {M}"},
    {oneWorkload("{" + v + R"(, "path": "models/.."})"),
     "workload 'w' variant 'v': \"path\" 'models/..' names the pack folder itself in {M}"},
    {oneWorkload("{" + v + R"(, "path": "m\u0000/x"})"),
     "workload 'w' variant 'v': \"path\" 'm\\x00/x' holds a NUL character in {M}"},
    {oneWorkload("{" + v + R"(, "path": "../a\nb"})"),
     "workload 'w' variant 'v': \"path\" '../a\\x0ab' leaves the pack folder in {M}"},
    {R"({"workloads": [{"id": "w", "inputs": "/tmp/in.npz"}]})",
     "workload 'w': \"inputs\" '/tmp/in.npz' is absolute; pack paths must be relative to the pack folder in {M}"},
    {R"({"workloads": [{"id": "w", "inputs": "i", "reference": "../ref.npz"}]})",
     "workload 'w': \"reference\" '../ref.npz' leaves the pack folder in {M}"},
    {R"({"workloads": [{"id": "w", "inputs": "i", "eval": {"inputs": "../e.npz", "reference": "r", "n": 1}}]})",
     "workload 'w' eval: \"inputs\" '../e.npz' leaves the pack folder in {M}"},
    {R"({"workloads": [{"id": "w", "inputs": "i", "eval": {"inputs": "e", "reference": "//r", "n": 1}}]})",
     "workload 'w' eval: \"reference\" '//r' is absolute; pack paths must be relative to the pack folder in {M}"},
    // Missing and empty required keys.
    {oneWorkload("{" + v + R"(, "path": ""})"), "workload 'w' variant 'v': \"path\" is empty in {M}"},
    {oneWorkload("{" + v + "}"), "workload 'w' variant 'v': missing \"path\" in {M}"},
    {oneWorkload(R"({"precision": "fp32", "path": "m"})"), "workload 'w' variant #1: missing \"format\" in {M}"},
    {oneWorkload(R"({"format": "onnx", "path": "m"})"), "workload 'w' variant #1: missing \"precision\" in {M}"},
    {oneWorkload(R"({"id": null, "format": "onnx", "precision": "fp32", "path": "m"})"),
     "workload 'w' variant #1: \"id\" must be a text, not NoneType in {M}"},
    {R"({"workloads": [{"inputs": "i"}]})", "workload #1: missing \"id\" in {M}"},
    {R"({"workloads": [{"id": 7, "inputs": "i"}]})", "workload #1: \"id\" must be a text, not int in {M}"},
    {R"({"workloads": [{"id": "w"}]})", "workload 'w': missing \"inputs\" in {M}"},
    {R"({"workloads": [{"id": "w", "inputs": ""}]})", "workload 'w': \"inputs\" is empty in {M}"},
    {R"({"workloads": [{"id": "w", "inputs": "i", "eval": {"inputs": "e", "reference": "r"}}]})",
     "workload 'w' eval: missing \"n\" in {M}"},
    {R"({"workloads": [{"id": "w", "inputs": "i", "eval": {"inputs": "e", "n": 2}}]})",
     "workload 'w' eval: missing \"reference\" in {M}"},
  });
}

// Types carry their Python names in the messages, such as str, dict and NoneType. A boolean is not
// accepted as a number, although Python would count it as an int.
TEST(ManifestReader, ErrorsOfTypesAndOfTheFileAsAWhole) {
  const std::string& v = kVariant;
  // Offsets count bytes from 0: {"suite": " takes 11 bytes, so the bad one is at 11. For an
  // encoded surrogate the offset is that of its first byte. Columns count from 1, so the bracket
  // at char 513 stands in column 514. NaN and 1e300 are numbers to the parser but are refused
  // because they do not fit a 64-bit integer.
  expectManifestErrors({
    // Unknown formats and wrong types.
    {oneWorkload(R"({"format": "tensorrt", "precision": "fp16", "path": "m"})"),
     "workload 'w' variant #1: unknown \"format\" 'tensorrt' in {M}"},
    {oneWorkload("{" + v + R"(, "path": 5})"), "workload 'w' variant 'v': \"path\" must be a path text, not int in {M}"},
    {oneWorkload("{" + v + R"(, "path": "m", "bytes": "12"})"),
     "workload 'w' variant 'v': \"bytes\" must be a number, not str in {M}"},
    {oneWorkload("{" + v + R"(, "path": "m", "inputs": ["x", 1]})"),
     "workload 'w' variant 'v': \"inputs\" items must be texts, not int in {M}"},
    {oneWorkload("{" + v + R"(, "path": "m", "scale": 1.0})"),
     "workload 'w' variant 'v': \"scale\" must be a text, not float in {M}"},
    {oneWorkload("{" + v + R"(, "path": "m", "division": ["open"]})"),
     "workload 'w' variant 'v': \"division\" must be a text, not list in {M}"},
    {oneWorkload("", R"(, "flops": "4e9")"), "workload 'w': \"flops\" must be a number, not str in {M}"},
    {oneWorkload("", R"(, "flops": true)"), "workload 'w': \"flops\" must be a number, not bool in {M}"},
    {oneWorkload("", R"(, "tokens_per_inference": NaN)"),
     "workload 'w': \"tokens_per_inference\" must be a finite number in the 64-bit range in {M}"},
    {oneWorkload("", R"(, "shape": [1, "2"])"), "workload 'w': \"shape\" items must be numbers, not str in {M}"},
    {oneWorkload("", R"(, "shape": [1e300])"),
     "workload 'w': \"shape\" items must be finite numbers in the 64-bit range in {M}"},
    {oneWorkload("", R"(, "gate": [12])"), "workload 'w': \"gate\" must be an object, not list in {M}"},
    {oneWorkload("", R"(, "eval": "yes")"), "workload 'w': \"eval\" must be an object, not str in {M}"},
    {oneWorkload("", R"(, "reference": 3)"), "workload 'w': \"reference\" must be a path text, not int in {M}"},
    {oneWorkload("", R"(, "description": 5)"), "workload 'w': \"description\" must be a text, not int in {M}"},
    {oneWorkload("", R"(, "gate_basis": 5)"), "workload 'w': \"gate_basis\" must be an object, not int in {M}"},
    {oneWorkload("", R"(, "kv_len": "long")"), "workload 'w': \"kv_len\" must be a number, not str in {M}"},
    {R"({"workloads": [{"id": "w", "inputs": "i", "eval": {"inputs": "e", "reference": "r", "n": 2, "sha256": {"inputs": 1}}}]})",
     "workload 'w' eval: \"sha256\" value 'inputs' must be a text, not int in {M}"},
    {R"({"workloads": [{"id": "w", "inputs": "i", "eval": {"inputs": "e", "reference": "r", "n": "2"}}]})",
     "workload 'w' eval: \"n\" must be a number, not str in {M}"},
    {R"({"workloads": [{"id": "w", "inputs": "i", "variants": {}}]})",
     "workload 'w': \"variants\" must be a list, not dict in {M}"},
    {R"({"workloads": [{"id": "w", "inputs": "i", "variants": ["m.onnx"]}]})",
     "workload 'w' variant #1: must be an object, not str in {M}"},
    {R"({"workloads": [{"id": "w", "inputs": "i"}, 3]})", "workload #2: must be an object, not int in {M}"},
    {R"({"workloads": {"id": "w"}})", "top level: \"workloads\" must be a list, not dict in {M}"},
    {R"({"suite": 3})", "top level: \"suite\" must be a text, not int in {M}"},
    {R"({"exporters": {"onnx": 1}})", "top level: \"exporters\" value 'onnx' must be a text, not int in {M}"},
    // The file as a whole.
    {"[]", "{M} must hold a JSON object at the top level, not list"},
    {"", "{M} is not valid JSON: Expecting value: line 1 column 1 (char 0)"},
    {"{\"suite\": \"\xff\"}", "{M} is not UTF-8 text (bad byte at offset 11)"},
    {"{\"suite\": \"\xed\xa0\x80\"}", "{M} is not UTF-8 text (bad byte at offset 11)"},  // an encoded surrogate
    {std::string(100000, '['), "{M} is not valid JSON: Nesting too deep: line 1 column 514 (char 513)"},
  });
}

// The folder is passed with a trailing slash, and the message must keep that spelling without
// doubling the slash before the file name.
TEST(ManifestReader, DuplicateMessageNamesThePackFolderAsPassed) {
  ScratchDir d;
  d.manifest(oneWorkload(R"({"id": "v", "format": "onnx", "precision": "fp32", "path": "a"},
                            {"id": "v", "format": "onnx", "precision": "fp16", "path": "b"})"));
  const std::string withSlash = d.path().string() + "/";
  try {
    // Loads the folder by the slashed text; the manifest was already written into it above.
    loadSuite(withSlash);
    FAIL();
  } catch (const ManifestError& e) {
    EXPECT_EQ(e.message(), "duplicate variant id 'v' in " + withSlash + "manifest.json");
  }
}

// Trouble in reading the file is kept apart from bad content: it raises a `filesystem_error`, not
// a `ManifestError`.
TEST(ManifestReader, AMissingManifestIsAFileSystemError) {
  ScratchDir d;
  EXPECT_THROW(loadSuite(d.path()), std::filesystem::filesystem_error);
  // A directory in the manifest's place exists but cannot be read as a file, and must give the
  // same kind of error as a missing one.
  std::filesystem::create_directory(d.path() / "manifest.json");
  EXPECT_THROW(loadSuite(d.path()), std::filesystem::filesystem_error);
}

// Null means the default only for optional keys; for a required key such as a variant's "id" it is
// a type error.
TEST(ManifestReader, NullsOfOptionalKeysReadAsAbsent) {
  ScratchDir d;
  Suite s = loadSuite(d.manifest(R"({"suite": null, "exporters": null, "workloads": [
      {"id": "w", "inputs": "i", "name": null, "flops": null, "reference": null, "reference_sha256": null,
       "gate": null, "eval": null, "shape": null, "tier": null, "variants": [
         {"id": "v", "format": "onnx", "precision": "fp32", "path": "m", "sha256": null, "bytes": null,
          "division": null, "inputs": null}]}]})"));
  const ks::Workload& w = s.get("w");
  EXPECT_EQ(s.name, "unknown");
  EXPECT_EQ(w.name, "w");
  EXPECT_FALSE(w.flops);
  EXPECT_FALSE(w.referencePath);
  EXPECT_FALSE(w.eval);
  EXPECT_EQ(w.tier, "standard");
  EXPECT_EQ(w.variants[0].division, "standard");
  EXPECT_FALSE(w.variants[0].bytes);
  // An empty optional reference path counts as absent.
  EXPECT_FALSE(loadSuite(d.manifest(oneWorkload("", R"(, "reference": "")"))).get("w").referencePath);
}

// An onnx variant's data file is its model path with ".data" added. It has one if the manifest
// declares a digest or the file is on disk, so a declared file that is missing still gets a path
// and can be reported.
TEST(ManifestReader, DataFileRules) {
  ScratchDir d;
  d.touch("with_file.onnx.data");
  // On disk and with a declared digest, so only the format can be the reason that this variant
  // gets no data path.
  d.touch("cub.gemm.data");
  Suite s = loadSuite(d.manifest(oneWorkload(
      R"({"id": "declared", "format": "onnx", "precision": "fp32", "path": "declared.onnx", "data_sha256": "dd"},
         {"id": "on_disk", "format": "onnx", "precision": "fp16", "path": "with_file.onnx"},
         {"id": "neither", "format": "onnx", "precision": "a8w8", "path": "none.onnx"},
         {"id": "cub", "format": "cublaslt", "precision": "fp16", "path": "cub.gemm", "data_sha256": "dd"})",
      R"(, "reference": "ref.npz", "inputs_sha256": "ii", "reference_sha256": "rr",
         "eval": {"inputs": "e_in.npz", "reference": "e_ref.npz", "n": 2, "sha256": {"reference": "er"}})")));
  // A reference into the suite, which has to stay alive while it is used.
  const ks::Workload& w = s.get("w");
  const auto& dir = d.path();
  EXPECT_EQ(w.variants[0].dataPath(), dir / "declared.onnx.data");  // declared, missing on disk
  EXPECT_EQ(w.variants[1].dataPath(), dir / "with_file.onnx.data");  // undeclared, on disk
  EXPECT_FALSE(w.variants[2].dataPath());
  EXPECT_FALSE(w.variants[3].dataPath());  // only onnx has external data

  using F = ks::PackFile;
  // The order is model, data file, inputs, reference, then the eval's inputs and reference. Each
  // file carries its declared digest or none: the eval's "sha256" names only "reference", so
  // e_in.npz has none.
  EXPECT_EQ(w.files(w.variants[0]),
            (std::vector<F>{{dir / "declared.onnx", std::nullopt}, {dir / "declared.onnx.data", "dd"},
                            {dir / "in.npz", "ii"}, {dir / "ref.npz", "rr"}, {dir / "e_in.npz", std::nullopt},
                            {dir / "e_ref.npz", "er"}}));
  EXPECT_EQ(w.files(w.variants[1])[1], (F{dir / "with_file.onnx.data", std::nullopt}));
  // The six files of the declared variant less the data file.
  EXPECT_EQ(w.files(w.variants[2]).size(), 5u);

  // The fixture pack: a declared digest and an undeclared file on disk.
  Suite mini = loadSuite(kstest::fixturePacks() / "mini");
  EXPECT_TRUE(mini.get("net_a").variants[0].dataPath());
  EXPECT_TRUE(mini.get("net_b").variants[0].dataPath());
  EXPECT_FALSE(mini.get("net_b").variants[1].dataPath());
}

// The policy sees each variant once, in manifest order, and its verdict replaces the check for the
// file on disk.
TEST(ManifestReader, PolicySeam) {
  ScratchDir d;
  // Only the variant that the policy refuses has its file, so going by the files would give the
  // opposite offer.
  d.touch("exists.onnx");
  std::vector<std::string> calls;
  ks::LoadOptions options;
  // True allows the variant. Captures by reference, so `calls` must live until the load is done.
  options.policy = [&](const Json& workload, const Json& variant) {
    // The raw objects, as they stand in the manifest.
    calls.push_back(workload.at("id").asString() + "/" + variant.dump());
    return variant.get("precision").asString() != "fp32";
  };
  Suite s = loadSuite(d.manifest(oneWorkload(
                          R"({"id": "a", "format": "onnx", "precision": "fp32", "path": "exists.onnx"},
                             {"format": "onnx", "precision": "fp16", "path": "missing.onnx", "extra": [1]})")),
                      options);
  // The second variant reaches the policy without an id and with its unknown "extra" key: the
  // built legacy id is not put into the raw object.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       R"(w/{"id":"a","format":"onnx","precision":"fp32","path":"exists.onnx"})",
                       R"(w/{"format":"onnx","precision":"fp16","path":"missing.onnx","extra":[1]})"}));
  const ks::Workload& w = s.get("w");
  EXPECT_EQ(w.variants[0].allowed, false);
  EXPECT_EQ(w.variants[1].allowed, true);
  // A refused variant is never offered even though its file exists; an allowed one is offered though missing.
  auto offered = w.variantsFor("onnx");
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].id, "w.onnx.fp16");
  // Being allowed does not make a variant available to another format.
  EXPECT_TRUE(w.variantsFor("cublaslt").empty());

  // Without a policy the files decide.
  Suite plain = loadSuite(d.path());
  // The same manifest now offers the other variant: "a" has its file, while the fp16 one does not.
  ASSERT_EQ(plain.get("w").variantsFor("onnx").size(), 1u);
  EXPECT_EQ(plain.get("w").variantsFor("onnx")[0].id, "a");
}

// Two variants with the same id are equal even if their precision differs. The hash must agree
// with that, or unordered containers would keep both as separate entries.
TEST(ManifestReader, VariantIdentityIsTheId) {
  ks::Variant a, b;
  a.id = b.id = "same";
  a.precision = "fp16";
  b.precision = "fp32";
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<ks::Variant>{}(a), std::hash<ks::Variant>{}(b));
}
