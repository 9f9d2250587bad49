// loadSuite: reads a pack's manifest.json into a Suite. Tensors are not read here.
#include <cmath>
#include <set>
#include <system_error>

#include "core/digest/sha256.h"
#include "core/files/whole_file.h"
#include "core/json/py_json.h"
#include "core/model/manifest_error.h"
#include "core/model/suite.h"

namespace ks {
namespace {

namespace fs = std::filesystem;

// Every model format some backend or bundle of this system knows.
const std::set<std::string, std::less<>> kKnownFormats = {"onnx", "cublaslt", "coreml", "mlx", "tflite"};

// An unreadable file surfaces as filesystem_error, not ManifestError, so callers of loadSuite meet
// two kinds of failure. The `opened` flag only chooses between the two wordings.
std::string readManifestBytes(const fs::path& path) {
  FileBytes file = readWholeFile(path);
  if (!file.bytes) {
    throw fs::filesystem_error(file.opened ? "cannot read workload pack manifest" : "cannot open workload pack manifest",
                               path, file.error);
  }
  return std::move(*file.bytes);
}

// Offset of the first byte that is not part of well-formed UTF-8 (as Python's strict decoder sees it), or npos.
size_t firstBadUtf8(std::string_view s) {
  // The result is the offset of the sequence's lead byte, even when a later byte of that sequence
  // is the wrong one.
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) { ++i; continue; }
    // C0 and C1 could only start overlong two-byte forms, and F5 and above would pass U+10FFFF, so
    // they get length 0 like a stray continuation byte.
    int len = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    // Checked before the inner loop so that s[i + k] stays in range; a sequence cut off by the end
    // of the text is reported here.
    if (len == 0 || i + len > s.size()) return i;
    // The shift leaves the payload bits of the lead byte: 0x1F for length 2, 0x0F for 3 and 0x07
    // for 4.
    uint32_t cp = c & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
      unsigned char b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Some sequences have the right shape but a forbidden value. E0 80 80 decodes to 0, an
    // overlong form, and ED A0 80 decodes to 0xD800, a surrogate.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return i;
    i += len;
  }
  return std::string_view::npos;
}

// A text as it appears in a message: quoted, control characters escaped so a hostile value cannot forge lines.
std::string shownText(const std::string& s) {
  std::string out = "'";
  static const char* hex = "0123456789abcdef";
  // The loop variable is unsigned so that bytes from 0x80 up pass through unchanged and the shift
  // gives a valid index into `hex`. A newline comes out as \x0a.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "'";
}

std::string keyName(std::string_view key) { return "\"" + std::string(key) + "\""; }

// Walks the manifest from the top level through workloads to variants, checking each value's type
// as it is read. The first fault throws and ends the whole load. Each level passes down a `where`
// text that grows into the place named in the message. The set of variant ids fills up during a
// walk, so one instance serves one read().
class Reader {
 public:
  Reader(fs::path dir, const LoadOptions& options)
      : dir_(std::move(dir)), manifest_(dir_ / "manifest.json"), policy_(options.policy) {}

  Suite read() {
    std::string bytes = readManifestBytes(manifest_);
    Suite suite;
    suite.dir = dir_;
    // The digest covers the bytes exactly as stored, before any parsing, so even a change of
    // whitespace gives a different value.
    suite.manifestSha256 = sha256Hex(bytes);
    // Checked ahead of the parser so that bad encoding is reported with its byte offset rather
    // than as a JSON fault.
    if (size_t bad = firstBadUtf8(bytes); bad != std::string_view::npos)
      fail("", "is not UTF-8 text (bad byte at offset " + std::to_string(bad) + ")");
    Json root;
    try {
      root = Json::parse(bytes);
    } catch (const JsonParseError& e) {
      fail("", std::string("is not valid JSON: ") + e.what());
    }
    if (!root.isObject()) fail("", "must hold a JSON object at the top level, not " + std::string(root.typeName()));
    const JsonObject& top = root.asObject();

    // A missing or null list gives a suite without workloads, not an error.
    if (const Json* list = present(top, "workloads")) {
      if (!list->isArray()) wrongType("top level", "workloads", "a list", *list);
      size_t index = 0;
      // The index is raised before use, so messages count from "workload #1". Each workload
      // becomes const once it is read and is then shared by pointer.
      for (const Json& item : list->asArray())
        suite.workloads.push_back(std::make_shared<const Workload>(readWorkload(item, ++index)));
    }
    if (auto v = optText(top, "top level", "suite")) suite.name = *v;
    if (auto v = optText(top, "top level", "suite_version")) suite.version = *v;
    suite.peakVersion = optText(top, "top level", "peak_version");
    if (auto v = optTextObject(top, "top level", "exporters")) suite.exporters = *v;
    return suite;
  }

 private:
  // Without a place the message starts with the manifest path, for faults of the file as a whole;
  // otherwise it starts with the place and ends with the path.
  [[noreturn]] void fail(const std::string& where, const std::string& fault) const {
    if (where.empty()) throw ManifestError(manifest_.string() + " " + fault);
    throw ManifestError(where + ": " + fault + " in " + manifest_.string());
  }
  [[noreturn]] void wrongType(const std::string& where, std::string_view key, const std::string& want,
                              const Json& got) const {
    fail(where, keyName(key) + " must be " + want + ", not " + got.typeName());
  }

  // A key counts as given when it is there and not null.
  static const Json* present(const JsonObject& o, std::string_view key) {
    // Optional fields go through here, so an explicit null leaves their default in force.
    const Json* v = o.find(key);
    return (v && !v->isNull()) ? v : nullptr;
  }

  std::optional<std::string> optText(const JsonObject& o, const std::string& where, std::string_view key) const {
    const Json* v = present(o, key);
    if (!v) return std::nullopt;
    if (!v->isString()) wrongType(where, key, "a text", *v);
    return v->asString();
  }
  std::string reqText(const JsonObject& o, const std::string& where, std::string_view key) const {
    // Uses find, not present(), so a null in a required field is reported as a wrong type while an
    // absent key is reported as missing.
    const Json* v = o.find(key);
    if (!v) fail(where, "missing " + keyName(key));
    if (!v->isString()) wrongType(where, key, "a text", *v);
    return v->asString();
  }
  std::optional<double> optNumber(const JsonObject& o, const std::string& where, std::string_view key) const {
    const Json* v = present(o, key);
    if (!v) return std::nullopt;
    if (!v->isNumber()) wrongType(where, key, "a number", *v);
    return v->asDouble();
  }
  // A number read as an integer, truncated toward zero.
  // `label` names the value in a message: the key, or the key and "items" for list members.
  int64_t truncated(const Json& v, const std::string& where, const std::string& label, bool item = false) const {
    const std::string what = item ? label + " items" : label;
    // Integers return directly, since a detour through double would round values beyond 2^53.
    if (v.isInt()) return v.asInt();
    if (!v.isDouble()) fail(where, what + (item ? " must be numbers, not " : " must be a number, not ") + v.typeName());
    double d = v.asDouble();
    // 2^63 is the first double past the int64 range.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
      fail(where, what + (item ? " must be finite numbers in the 64-bit range" : " must be a finite number in the 64-bit range"));
    return static_cast<int64_t>(std::trunc(d));
  }
  std::optional<int64_t> optTruncated(const JsonObject& o, const std::string& where, std::string_view key) const {
    const Json* v = present(o, key);
    if (!v) return std::nullopt;
    return truncated(*v, where, keyName(key));
  }
  std::optional<JsonObject> optObject(const JsonObject& o, const std::string& where, std::string_view key) const {
    const Json* v = present(o, key);
    if (!v) return std::nullopt;
    if (!v->isObject()) wrongType(where, key, "an object", *v);
    return v->asObject();
  }
  std::optional<JsonObject> optTextObject(const JsonObject& o, const std::string& where, std::string_view key) const {
    auto obj = optObject(o, where, key);
    if (!obj) return obj;
    // The message names both the outer key and the member at fault, so one bad entry in a long
    // object can be found.
    for (const auto& [k, v] : *obj)
      if (!v.isString()) fail(where, keyName(key) + " value " + shownText(k) + " must be a text, not " + v.typeName());
    return obj;
  }
  std::vector<std::string> textList(const JsonObject& o, const std::string& where, std::string_view key) const {
    std::vector<std::string> out;
    const Json* v = present(o, key);
    // Absent and null give the same empty list as [], so callers cannot tell them apart.
    if (!v) return out;
    if (!v->isArray()) wrongType(where, key, "a list of texts", *v);
    for (const Json& item : v->asArray()) {
      if (!item.isString()) fail(where, keyName(key) + " items must be texts, not " + item.typeName());
      out.push_back(item.asString());
    }
    return out;
  }
  // Python's truth of the value; missing or null reads as true.
  static bool flag(const JsonObject& o, std::string_view key) {
    // A value that is not a bool is judged by its truth rather than rejected, so this reader
    // raises no type error.
    const Json* v = present(o, key);
    return v ? truthy(*v) : true;
  }

  // A pack path: relative, inside the pack folder, never the folder itself.
  std::optional<fs::path> path(const JsonObject& o, const std::string& where, std::string_view key, bool required) const {
    // With `required` set, the result holds a value or the call throws, which lets callers
    // dereference it at once. The checks work on the text alone; whether the file exists is not
    // asked here.
    const Json* v = present(o, key);
    if (!v) {
      if (required) fail(where, "missing " + keyName(key));
      return std::nullopt;
    }
    if (!v->isString()) wrongType(where, key, "a path text", *v);
    const std::string& text = v->asString();
    // An empty text in an optional path counts as not given, the same as null.
    if (text.empty()) {
      if (required) fail(where, keyName(key) + " is empty");
      return std::nullopt;
    }
    // File calls that take C strings would stop at the NUL and open a different name from the one
    // checked here.
    if (text.find('\0') != std::string::npos) fail(where, keyName(key) + " " + shownText(text) + " holds a NUL character");
    fs::path rel(text);
    // On Windows "C:x" is not absolute, yet joining it to the pack folder could discard that
    // folder; the root name test catches it. The root directory test does the same for "\x".
    if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
      fail(where, keyName(key) + " " + shownText(text) + " is absolute; pack paths must be relative to the pack folder");
    // Depth below the pack folder, tracked part by part. "a/../b" goes 1, 0, 1 and passes.
    // "a/../../b" goes 1, 0, -1 and fails at the second "..", even though a later name would bring
    // the count back to 0.
    int depth = 0;
    for (const fs::path& part : rel) {
      const std::string p = part.string();
      // A trailing slash yields an empty last part, which must not count as a level.
      if (p.empty() || p == ".") continue;
      if (p == "..") {
        if (--depth < 0) fail(where, keyName(key) + " " + shownText(text) + " leaves the pack folder");
      } else {
        ++depth;
      }
    }
    // Texts such as "." or "a/.." stay inside but end at depth 0, so they name no file of the
    // pack.
    if (depth == 0) fail(where, keyName(key) + " " + shownText(text) + " names the pack folder itself");
    return dir_ / rel;
  }

  // The keys given here are checked for type and then dropped, so a malformed value still fails
  // the load although nothing stores it.
  void typeOnlyText(const JsonObject& o, const std::string& where, std::initializer_list<const char*> keys) const {
    for (const char* k : keys) optText(o, where, k);
  }
  void typeOnlyNumber(const JsonObject& o, const std::string& where, std::initializer_list<const char*> keys) const {
    for (const char* k : keys) optNumber(o, where, k);
  }

  Workload readWorkload(const Json& raw, size_t index) {
    std::string where = "workload #" + std::to_string(index);
    if (!raw.isObject()) fail(where, std::string("must be an object, not ") + raw.typeName());
    const JsonObject& o = raw.asObject();
    // From here on messages name the workload by its id. When the id is absent or not a text the
    // number stays in use, and reqText below reports the fault with it.
    if (const Json* id = o.find("id"); id && id->isString()) where = "workload " + shownText(id->asString());

    Workload w;
    // An empty object counts as no gate and keeps the default. "gate_strict" further down differs:
    // an empty object there is stored.
    if (auto gate = optObject(o, where, "gate"); gate && !gate->empty()) w.gate = *gate;
    // Must be read before the variants, because older entries without an id of their own build one
    // from it.
    w.id = reqText(o, where, "id");

    if (const Json* list = present(o, "variants")) {
      if (!list->isArray()) wrongType(where, "variants", "a list", *list);
      size_t vi = 0;
      // The raw workload goes along because the load policy judges a variant together with its
      // workload's JSON.
      for (const Json& item : list->asArray()) w.variants.push_back(readVariant(raw, w.id, where, item, ++vi));
    }

    // An empty "eval" object means no evaluation set; once it has any member, "inputs",
    // "reference" and "n" are all required.
    if (auto spec = optObject(o, where, "eval"); spec && !spec->empty()) {
      std::string ewhere = where + " eval";
      EvalSpec e;
      e.inputs = *path(*spec, ewhere, "inputs", true);
      e.reference = *path(*spec, ewhere, "reference", true);
      // Looked up with find, so a null "n" reaches truncated() and fails as a wrong type instead
      // of counting as missing.
      const Json* n = spec->find("n");
      if (!n) fail(ewhere, "missing \"n\"");
      e.n = truncated(*n, ewhere, keyName("n"));
      e.preprocess = optObject(*spec, ewhere, "preprocess");
      if (auto sha = optTextObject(*spec, ewhere, "sha256")) e.sha256 = *sha;
      typeOnlyNumber(*spec, ewhere, {"n_decisive"});
      w.eval = std::move(e);
    }

    // Falls back to the id, so the name is set even when the manifest gives none.
    w.name = optText(o, where, "name").value_or(w.id);
    w.flops = optNumber(o, where, "flops");
    w.inputsPath = *path(o, where, "inputs", true);
    w.referencePath = path(o, where, "reference", false);
    if (auto v = optText(o, where, "output_kind")) w.outputKind = *v;
    w.scored = flag(o, "scored");
    w.tokensPerInference = optTruncated(o, where, "tokens_per_inference");
    w.gateStrict = optObject(o, where, "gate_strict");
    w.inputsSha256 = optText(o, where, "inputs_sha256");
    w.referenceSha256 = optText(o, where, "reference_sha256");
    if (auto v = optText(o, where, "kind")) w.kind = *v;
    // An absent shape stays unset, while [] gives a shape that is set but has no dimensions.
    if (const Json* shape = present(o, "shape")) {
      if (!shape->isArray()) wrongType(where, "shape", "a list of numbers", *shape);
      std::vector<int64_t> dims;
      for (const Json& d : shape->asArray()) dims.push_back(truncated(d, where, keyName("shape"), true));
      w.shape = std::move(dims);
    }
    if (auto v = optText(o, where, "tier")) w.tier = *v;
    typeOnlyText(o, where, {"category", "description", "download", "license"});
    typeOnlyNumber(o, where, {"params", "kv_len"});
    // Called for its type check alone; the object is not kept.
    optObject(o, where, "gate_basis");
    return w;
  }

  Variant readVariant(const Json& rawWorkload, const std::string& workloadId, const std::string& workloadWhere,
                      const Json& raw, size_t index) {
    std::string where = workloadWhere + " variant #" + std::to_string(index);
    if (!raw.isObject()) fail(where, std::string("must be an object, not ") + raw.typeName());
    const JsonObject& o = raw.asObject();

    Variant v;
    v.format = reqText(o, where, "format");
    if (!kKnownFormats.count(v.format)) fail(where, "unknown \"format\" " + shownText(v.format));
    // An entry without "id" is in the older form, where the tag, act and weights are derived from
    // format, precision and quant. The test is for the key itself, so "id": null takes the other
    // branch and fails there as a wrong type.
    if (!o.contains("id")) {
      std::string precision = reqText(o, where, "precision");
      v.quant = optText(o, where, "quant");
      LegacyFormat legacy = legacyFormat(v.format, precision, v.quant);
      v.precision = legacy.tag;
      v.act = legacy.act;
      v.weights = legacy.weights;
      // For workload "net", format "onnx" and the tag "int8" this gives "net.onnx.int8".
      v.id = workloadId + "." + v.format + "." + legacy.tag;
    } else {
      v.precision = reqText(o, where, "precision");
      // "act" and "weights" may be left out here and then keep the defaults of Variant.
      if (auto a = optText(o, where, "act")) v.act = *a;
      if (auto w = optText(o, where, "weights")) v.weights = *w;
      v.id = reqText(o, where, "id");
      v.quant = optText(o, where, "quant");
    }
    // The insert reports false for an id already seen. Derived and explicit ids share the set, so
    // an older entry can clash with a newer one, also across workloads.
    if (!ids_.insert(v.id).second)
      throw ManifestError("duplicate variant id '" + v.id + "' in " + manifest_.string());
    where = workloadWhere + " variant " + shownText(v.id);

    v.path = *path(o, where, "path", true);
    v.bytes = optTruncated(o, where, "bytes");
    v.sha256 = optText(o, where, "sha256");
    if (auto r = optText(o, where, "recipe")) v.recipe = *r;
    if (auto d = optText(o, where, "division")) v.division = *d;
    v.validated = flag(o, "validated");
    v.inputs = textList(o, where, "inputs");
    v.outputs = textList(o, where, "outputs");
    v.dataSha256 = optText(o, where, "data_sha256");
    typeOnlyText(o, where, {"scale", "source_sha256"});
    // Runs last, so the policy sees only entries whose fields passed the checks above. Without a
    // policy `allowed` keeps its default.
    if (policy_) v.allowed = policy_(rawWorkload, raw);
    return v;
  }

  fs::path dir_;
  fs::path manifest_;
  LoadPolicy policy_;
  std::set<std::string> ids_;  // one id space for the whole suite
};

}  // namespace

Suite loadSuite(const std::filesystem::path& dir, const LoadOptions& options) {
  // A new Reader for each call starts with an empty id set, so loading the same pack twice raises
  // no duplicates.
  return Reader(dir, options).read();
}

}  // namespace ks
