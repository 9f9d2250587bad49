// `verify` and `show`: the workload pack against its pinned digests, and a saved record's summary.
#include <filesystem>
#include <ostream>

#include "cli/commands/backends_setup.h"
#include "cli/commands/commands.h"
#include "cli/commands/record_args.h"
#include "cli/summary/print_summary.h"
#include "core/components/slim_build.h"
#include "core/config/build_config.h"
#include "core/json/py_text.h"
#include "core/config/pack_verification.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

// Collects the variants whose files are on disk, as a slim build may hold only some of them. The
// pointers refer into the suite, which must outlive the list.
std::vector<PackUse> presentVariants(const Suite& suite) {
  std::vector<PackUse> uses;
  for (const WorkloadPtr& w : suite.workloads)
    for (const Variant& v : w->variants) {
      // With an error code, exists does not throw; a path that can't be queried counts as absent.
      std::error_code ec;
      if (fs::exists(v.path, ec)) uses.emplace_back(w.get(), &v);
    }
  return uses;
}

// Shortens a path for display by comparing text only, without touching the disk: "/pack/a/b" in
// "/pack" becomes "a/b". When no relative form exists, the text is shown as it came.
std::string relativeToPack(const Suite& suite, const Json& path) {
  const std::string text = path.isString() ? path.asString() : "";
  std::error_code ec;
  const fs::path rel = fs::path(text).lexically_relative(suite.dir);
  return rel.empty() || ec ? text : rel.string();
}

}  // namespace

// Exit codes: 0 verified, 1 not verified, 2 when no suite could be loaded.
int verifyCommand(Io& io) {
  std::optional<Suite> suite = suiteOrExit(io);
  if (!suite) return 2;
  const std::vector<PackUse> uses = presentVariants(*suite);
  // Only a slim build takes this shortcut; elsewhere an empty list still goes through verifyFiles.
  if (uses.empty() && isSlimBuild(BuildConfig::current())) {
    // Nothing downloaded: only the manifest can be checked. An unknown version is "not pinned", as
    // the check of the files says it.
    const std::string state = manifestState(*suite);
    io.out << suite->name << " " << suite->version << ": manifest " << state << ", nothing downloaded yet\n" << std::flush;
    return state == "pinned" ? 0 : 1;
  }
  const Json result = verifyFiles(*suite, uses);
  io.out << suite->name << " " << suite->version << ": manifest " << result.get("manifest").asString() << ", "
         << result.get("files_checked").asInt() << " files checked\n";
  const Json mismatched = result.get("mismatched"), unhashed = result.get("unhashed");
  for (const Json& m : mismatched.asArray())
    io.out << "  " << pyStr(m.get("why")) << ": " << relativeToPack(*suite, m.get("path")) << "\n";
  for (const Json& p : unhashed.asArray()) io.out << "  no hash in manifest: " << pyStr(p) << "\n";
  // Anything but a JSON true counts as not verified.
  const bool verified = result.get("verified") == Json(true);
  io.out << (verified ? "VERIFIED" : "NOT VERIFIED") << "\n" << std::flush;
  return verified ? 0 : 1;
}

int showCommand(const ParsedArgs& options, Io& io) {
  // An exception from printSummary is caught in _onRecord and ends as its "not a result record"
  // message with code 2.
  return _onRecord(options, io, [&io](const Json& record) {
    io.out << printSummary(record) << std::flush;
    return 0;
  });
}

}  // namespace ks
