/*
 * Opens models through files cached under the data folder, so that later sessions can skip
 * compiling or optimizing. load_with_cache picks the route by provider and options: a compiled
 * EP-context model, an optimized model, or the source itself. An existing entry is used only when
 * its sidecar stamp matches; otherwise it is removed and rebuilt. Builds write to a partial file
 * named after the process and thread, write the stamp, then rename the file into place. Providers
 * whose build could not be opened are remembered for the life of the process, and a failing cache
 * ends in a plain open of the source.
 */
#include "backends/ort/model_cache.h"

#include "backends/common/ascii.h"
#include "backends/common/ks_backend.h"
#include "backends/common/quiet_fs.h"
#include "backends/ort/env.h"
#include "backends/ort/interop.h"
#include "backends/ort/session_options.h"
#include "backends/ort/sha256.h"
#include "backends/ort/stamp.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <set>

namespace fs = std::filesystem;

namespace ks_ort {
namespace {

// Guards both sets below, which are read and changed only through listed, block and
// reset_cache_blocks.
std::mutex& g_mu = *new std::mutex;
// Providers whose own freshly compiled model failed to open; they skip the EP-context route from
// then on.
std::set<std::string>& g_no_ctx = *new std::set<std::string>;
// Providers for which creating a session that also writes the optimized model failed.
std::set<std::string>& g_no_opt = *new std::set<std::string>;

bool optimizedByDefault(const std::string& ep) {
  static const std::set<std::string> kOptimizedCache = {};  // CPU, DirectML and CUDA: all off
  return kOptimizedCache.count(ep) > 0;
}

// Only a JSON true counts: a missing key, the number 1 or the text "true" all read as false.
bool optionBool(const ksjson::Value& options, const char* key) {
  const ksjson::Value* v = options.get(key);
  return v && v->kind == ksjson::Value::kBool && v->boolean;
}

bool listed(const std::set<std::string>& set, const std::string& ep) {
  std::lock_guard<std::mutex> lock(g_mu);
  return set.count(ep) > 0;
}

void block(std::set<std::string>& set, const std::string& ep) {
  std::lock_guard<std::mutex> lock(g_mu);
  set.insert(ep);
}

fs::path sidecar(const fs::path& p) { return fs::path(p.string() + ".sha256"); }

// Uses the non-throwing overload, so a missing file or a failed removal is ignored and cleanup
// cannot turn into a load error.
void rm(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

void removeEntry(const fs::path& p) {
  rm(p);
  rm(sidecar(p));
}

// Hex digests only name files; anything else would steer the cache path, so it falls back to the time tag.
bool isHex(const std::string& s) {
  for (char c : s)
    if (!ksc::ascii::is_hex(c)) return false;
  return true;
}

// The digest is that of the cached file, while the source's sha256, the runtime tag and the cache
// key say what it was built from. An empty digest counts as a mismatch, which makes the callers
// rebuild.
bool cachedMatches(const fs::path& file, const ksjson::Value& variant, const ksjson::Value& options,
                   const std::string& tag) {
  const std::string digest = ksstamp::memo_digest(options.str("run", ""), file.string());
  if (digest.empty()) return false;
  return ksstamp::matches(sidecar(file).string(), digest, variant.str("sha256", ""), tag,
                          options.str("cache_key", ""));
}

// Removes build outputs of this entry left by processes that are gone.
void removeStalePartials(const fs::path& cached) {
  const std::string prefix = cached.filename().string() + ".";
  const std::string suffix = ".partial.onnx";
  // Also clears a partial whose name has no process or thread number, which the scan below would
  // not match.
  rm(fs::path(cached.string() + suffix));
  std::error_code ec;
  fs::directory_iterator it(cached.parent_path(), ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    // The strict length test demands something between prefix and suffix, so the two cannot
    // overlap in a short name.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    // For m_ctx.onnx.812.815.partial.onnx the prefix ends after "m_ctx.onnx.", and strtol reads
    // 812 and stops at the next dot.
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    // Signal 0 only probes. ESRCH alone proves that the process is gone; EPERM would mean it lives
    // under another user, and its file must stay.
    if (pid > 0 && pid != static_cast<long>(getpid()) && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      rm(it->path());
  }
}

bool ortCompile(const TargetDef& target, const ksjson::Value& variant, const ksjson::Value& options,
                const std::string& in, const std::string& out) {
  const OrtApi& api = ort();
  const OrtCompileApi* compile = api.GetCompileApi();
  if (!compile) return false;
  SessionOptionsPtr so = session_options(target, variant, options, false);
  OrtModelCompilationOptions* co = nullptr;
  check(compile->CreateModelCompilationOptionsFromSessionOptions(env(), so.get(), &co));
  std::unique_ptr<OrtModelCompilationOptions, void (*)(OrtModelCompilationOptions*)> owner(
      co, [](OrtModelCompilationOptions* p) { ort().GetCompileApi()->ReleaseModelCompilationOptions(p); });
  check(compile->ModelCompilationOptions_SetInputModelPath(co, ort_path(in).c_str()));
  check(compile->ModelCompilationOptions_SetOutputModelPath(co, ort_path(out).c_str()));
  // Embedding keeps the compiled context inside the model, so one digest and one rename cover the
  // whole entry.
  check(compile->ModelCompilationOptions_SetEpContextEmbedMode(co, true));
  check(compile->CompileModel(env(), co));
  return true;
}

// Opens one file but records another as the session's path. buildCtx needs this because the
// partial name it opens vanishes with the rename.
Session* openAs(const TargetDef& target, const fs::path& file, const fs::path& shown, const ksjson::Value& variant,
                const ksjson::Value& options, bool preoptimized) {
  Session* s = open_session(target, file.string(), variant, options, preoptimized, "");
  s->model_path = shown.string();
  return s;
}

Session* plainOpen(const TargetDef& target, const ksjson::Value& variant, const ksjson::Value& options) {
  return open_session(target, variant.str("path", ""), variant, options, false, "");
}

// Builds the EP-context entry and opens it; null when the build did not give a usable entry.
Session* buildCtx(const TargetDef& target, const fs::path& ctx, const ksjson::Value& variant,
                  const ksjson::Value& options) {
  removeStalePartials(ctx);
  const fs::path partial = partial_path(ctx);
  rm(partial);
  try {
    if (!compile_step()(target, variant, options, variant.str("path", ""), partial.string())) {
      rm(partial);
      return nullptr;
    }
  } catch (const std::exception&) {
    rm(partial);
    return nullptr;  // a failed compile blocks nothing: the next session compiles again
  }
  // A compile step can report success without leaving a file; that counts as no entry and blocks
  // nothing.
  if (!ksfs::exists_quietly(partial)) return nullptr;
  const std::string digest = kssha::file_hex(partial.string().c_str());
  if (digest.empty()) {
    rm(partial);
    return nullptr;
  }
  // Open our own output before it is published, so another builder's work cannot make it look broken.
  std::unique_ptr<Session> s;
  try {
    s.reset(openAs(target, partial, ctx, variant, options, false));
  } catch (const std::exception&) {
    rm(partial);
    rm(sidecar(ctx));
    // The compile succeeded but its result does not load, so repeating it for each session would
    // waste the same work; the provider is blocked for this process.
    block(g_no_ctx, target.ep);
    return nullptr;
  }
  // The stamp goes first: whoever sees the file also sees a stamp that accepts it or sends it for a rebuild.
  ksstamp::write(sidecar(ctx).string(), digest, variant.str("sha256", ""), runtime_tag(target),
                 options.str("cache_key", ""));
  std::error_code ec;
  // Both names are in the same folder, so the rename replaces the entry in one step and readers
  // never see a half-written model. The session opened above keeps working across it.
  fs::rename(partial, ctx, ec);
  if (ec) {
    rm(partial);
    return nullptr;
  }
  ksstamp::memo_store(options.str("run", ""), ctx.string(), digest);
  return s.release();
}

}  // namespace

CompileStep& compile_step() {
  // Kept on the heap and never destroyed. The reference returned lets a caller assign another step
  // in its place.
  static CompileStep* step = new CompileStep(ortCompile);
  return *step;
}

void reset_cache_blocks() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_no_ctx.clear();
  g_no_opt.clear();
}

// Process and thread numbers keep parallel builders of one entry apart. The process number must
// come first, because removeStalePartials reads it there.
fs::path partial_path(const fs::path& cached) {
  return fs::path(cached.string() + "." + std::to_string(getpid()) + "." + std::to_string(syscall(SYS_gettid)) +
                  ".partial.onnx");
}

// Becomes part of the stamp, so a change of runtime, provider or reported provider version makes
// older entries mismatch. Devices without a version entry simply add nothing.
std::string runtime_tag(const TargetDef& target) {
  std::string tag = "onnxruntime " + runtime_version() + " " + target.ep;
  if (target.ep_device) {
    const OrtApi& api = ort();
    if (const OrtKeyValuePairs* kv = api.EpDevice_EpMetadata(target.ep_device))
      if (const char* v = api.GetKeyValue(kv, "version"); v && *v) tag += std::string(" ") + v;
  }
  return tag;
}

// The optimization level is part of the tag, so a file made at one level is not accepted for
// another.
std::string optimized_tag(const TargetDef& target) {
  return runtime_tag(target) + (target.ep == "CPUExecutionProvider" ? " optimized extended" : " optimized all");
}

fs::path ctx_cache_path(const TargetDef& target, const ksjson::Value& variant, const ksjson::Value& options) {
  const std::string dir = options.str("data_dir", "");
  if (dir.empty()) return {};
  const fs::path model = variant.str("path", "");
  const std::string sha = variant.str("sha256", "");
  // An empty sha256 passes isHex but yields an empty tag, so it takes the time route below just
  // like a non-hex one. The name holds only 16 digits; the stamp gets the full value.
  std::string tag = isHex(sha) ? sha.substr(0, 16) : std::string();
  if (tag.empty()) {
    std::error_code ec;
    auto t = fs::last_write_time(model, ec);
    if (ec) return {};
    // The source's modification time in nanoseconds stands in for the digest, so an edited model
    // gets a new file name.
    tag = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
  }
  const fs::path folder = fs::path(dir) / "ep_cache" / target.key;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return {};
  // For target key cuda and model yolo.onnx this gives ep_cache/cuda/yolo_<tag>_ctx.onnx under the
  // data folder.
  return folder / (model.stem().string() + "_" + tag + "_ctx.onnx");
}

fs::path optimized_cache_path(const TargetDef& target, const ksjson::Value& variant, const ksjson::Value& options) {
  const fs::path ctx = ctx_cache_path(target, variant, options);
  if (ctx.empty()) return {};
  std::string name = ctx.filename().string();
  // The 9 characters cut are "_ctx.onnx", so yolo_ab12_ctx.onnx becomes yolo_ab12_opt.onnx.
  // Changing the suffix in ctx_cache_path means changing this count.
  name = name.substr(0, name.size() - 9) + "_opt.onnx";
  return ctx.parent_path() / name;
}

Session* load_optimized(const TargetDef& target, const ksjson::Value& variant, const ksjson::Value& options) {
  if (listed(g_no_opt, target.ep)) return nullptr;
  const fs::path opt = optimized_cache_path(target, variant, options);
  if (opt.empty()) return nullptr;
  const std::string tag = optimized_tag(target);
  if (ksfs::exists_quietly(opt)) {
    if (cachedMatches(opt, variant, options, tag)) {
      try {
        return openAs(target, opt, opt, variant, options, true);
      } catch (const std::exception&) {
      }
    }
    // Reached on a stamp mismatch and also when a matching file fails to open; either way the
    // entry is rebuilt below.
    removeEntry(opt);
  }
  removeStalePartials(opt);
  const fs::path partial = partial_path(opt);
  rm(partial);
  std::unique_ptr<Session> s;
  try {
    // Opens the source and has the optimized model written to the partial path on the way, so the
    // session returned is usable even if nothing can be cached.
    s.reset(open_session(target, variant.str("path", ""), variant, options, false, partial.string()));
  } catch (const std::exception&) {
    rm(partial);
    block(g_no_opt, target.ep);
    return nullptr;
  }
  const std::string digest = ksfs::exists_quietly(partial) ? kssha::file_hex(partial.string().c_str()) : std::string();
  if (!digest.empty()) {
    ksstamp::write(sidecar(opt).string(), digest, variant.str("sha256", ""), tag, options.str("cache_key", ""));
    std::error_code ec;
    fs::rename(partial, opt, ec);
    if (!ec) ksstamp::memo_store(options.str("run", ""), opt.string(), digest);
  }
  // After a successful rename there is nothing left to remove; this clears the partial when
  // hashing or renaming failed.
  rm(partial);
  return s.release();
}

Session* load_with_cache(const TargetDef& target, const ksjson::Value& variant, const ksjson::Value& options) {
  const std::string& ep = target.ep;
  const bool want_ctx = ep == "QNNExecutionProvider" || ep == "OpenVINOExecutionProvider" ||
                        ep == "VitisAIExecutionProvider" || optionBool(options, "force_ctx_cache");
  // A provider blocked from the context cache can still use the optimized one when force_opt_cache
  // is set.
  if (!want_ctx || listed(g_no_ctx, ep)) {
    if (optimizedByDefault(ep) || optionBool(options, "force_opt_cache"))
      if (Session* s = load_optimized(target, variant, options)) return s;
    return plainOpen(target, variant, options);
  }
  const fs::path ctx = ctx_cache_path(target, variant, options);
  if (ctx.empty()) return plainOpen(target, variant, options);
  if (ksfs::exists_quietly(ctx)) {
    if (cachedMatches(ctx, variant, options, runtime_tag(target))) {
      try {
        return openAs(target, ctx, ctx, variant, options, false);
      } catch (const std::exception&) {
      }
    }
    removeEntry(ctx);
  }
  if (Session* s = buildCtx(target, ctx, variant, options)) return s;
  // The last resort. Its exception is not caught here, so a source that cannot be opened is
  // reported to the caller.
  return plainOpen(target, variant, options);
}

std::string cache_memo_json(const std::string& run) { return ksstamp::memo_counts_json(run); }

}  // namespace ks_ort

// A null run is treated as the empty identifier, and a failure gives null because no exception may
// leave a C function.
extern "C" char* ks_ort_cache_memo(const char* run) {
  try {
    return ks_ort::dup(ks_ort::cache_memo_json(run ? run : ""));
  } catch (const std::exception&) {
    return nullptr;
  }
}
