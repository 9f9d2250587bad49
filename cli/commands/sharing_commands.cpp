// `share`, `upload` and `sign-check`: the sharing setting, the upload of the queue, and checking a
// signed submission.
#include <ostream>

#include "cli/commands/commands.h"
#include "cli/commands/record_args.h"
#include "cli/console/terminal_text.h"
#include "core/config/build_config.h"
#include "core/config/settings.h"
#include "core/json/py_text.h"
#include "core/sharing/outbox.h"
#include "core/files/whole_file.h"
#include "core/sharing/signing.h"
#include "core/sharing/upload.h"
#include "engine/platform/machine_identity.h"

namespace ks {

namespace {

// The comparison keeps the unsigned subtraction from wrapping round to a huge count. "queued:" has
// 7 characters and gains 10 blanks at width 17; a label of the full width or more comes back as it
// is.
std::string padded(const std::string& label, size_t width) {
  return label + std::string(label.size() < width ? width - label.size() : 0, ' ');
}

// Three outcomes: null means the check was not made, exactly true passes, and another value, even
// a non-boolean one, reads FAIL.
const char* word(const Json& v) {
  if (v.isNull()) return "not checked";
  return v == Json(true) ? "ok" : "FAIL";
}

// The build key from --build-key-file: a path, or "-" for standard input; one line of 64 hex digits.
std::optional<std::string> buildKeyText(const ParsedArgs& options, Io& io, bool& failed) {
  // --build-key goes before the file, which is then not opened, and its text is passed on
  // untrimmed.
  if (auto key = options.value("build-key")) return key;
  auto file = options.value("build-key-file");
  if (!file) return std::nullopt;
  std::string text;
  if (*file == "-") {
    // Without a reader, or at the end of the input, the text is empty. That is still a key text
    // and not none, so the caller decodes it instead of going on without a build key.
    std::optional<std::string> line = io.readLine ? io.readLine() : std::nullopt;
    text = line.value_or("");
  } else {
    try {
      text = readTextFile(*file);
    } catch (const std::filesystem::filesystem_error& e) {
      io.err << "kestrum-cli sign-check: cannot read " << *file << " (" << e.code().message() << ")\n" << std::flush;
      // Tells an unreadable file from no key given, since both return none. It is not cleared
      // here, so the caller has to start it at false.
      failed = true;
      return std::nullopt;
    }
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

int shareCommand(const ParsedArgs& options, Io& io) {
  const std::string data = io.data();
  if (!options.positionals.empty()) {
    const std::string& w = options.positionals[0];
    if (w != "on" && w != "off") {
      io.err << "kestrum-cli share: on | off\n" << std::flush;
      return 2;
    }
    // Stored before the setting is read back below, so the printed state is the new one. Without
    // an argument the command just prints the state.
    setSetting("share_results", w == "on", data);
  }
  // An unset value, or one that is not the boolean true, is shown as off.
  const std::optional<Json> share = getSetting("share_results", data);
  const MachineIdentity identity = machineIdentity(data);
  const auto [may, reason] = canSend(data, BuildConfig::current());
  io.out << padded("results sharing:", 17) << (share && *share == Json(true) ? "on" : "off") << "\n"
         << padded("machine ID:", 17) << identity.machineId << " (" << identity.scheme << ")\n"
         << padded("queued:", 17) << pendingSubmissions(data).size() << "\n"
         << padded("uploads:", 17) << (may ? "ready" : reason.value_or("")) << "\n"
         << std::flush;
  return 0;
}

// Submissions that merely stay queued do not make the command fail: with 0 rejected, 0 failed and
// 3 still queued the exit code is 0.
int uploadCommand(Io& io) {
  const UploadTally t = flush(io.data(), BuildConfig::current());
  io.out << "sent " << t.sent << ", rejected " << t.rejected << ", failed " << t.failed << ", still queued " << t.pending;
  if (t.reason) io.out << " (" << *t.reason << ")";
  io.out << "\n" << std::flush;
  // A refused submission did not reach the results database either.
  return t.failed != 0 || t.rejected != 0 ? 1 : 0;
}

// Exit code 2 means the check could not be made (unusable document or key), 1 that it was made and
// the submission is not valid, 0 that it is valid.
int signCheckCommand(const ParsedArgs& options, Io& io) {
  std::optional<Json> doc = _loadJsonArg(options, io);
  if (!doc) return 2;
  bool unreadable = false;
  const std::optional<std::string> keyText = buildKeyText(options, io, unreadable);
  if (unreadable) return 2;
  std::optional<BuildKey> buildKey;
  if (keyText) {
    buildKey = decodeBuildKey(*keyText);
    if (!buildKey) {
      io.err << "kestrum-cli sign-check: --build-key must be 64 lowercase hex\n" << std::flush;
      return 2;
    }
  }
  const Json signature = doc->get("signature");
  // The shape is tested before the verification, so a file of another kind gets a message and code
  // 2 and not a misleading INVALID.
  if (!signature.isObject() || !doc->get("payload_sha256").isString()) {
    io.err << "kestrum-cli sign-check: " << options.positionals[0] << " is not a signed submission\n" << std::flush;
    return 2;
  }
  const Json result = verifySubmission(*doc, buildKey, options.value("pubkey"));
  std::string install = word(result.get("install_sig"));
  // A key carried by the document proves only that the document agrees with itself.
  if (result.get("key") == Json("document") && result.get("install_sig") == Json(true))
    install = "ok (key from the document, not checked)";
  const Json attestation = signature.get("attestation");
  // The submission's own text: escaped, or it could rewrite the lines above it on the terminal.
  const std::string kind = attestation.isObject() ? terminalText(pyStr(attestation.get("kind"))) : "missing";
  io.out << padded("payload_sha256", 16) << word(result.get("digest")) << "\n"
         << padded("scheme", 16) << word(result.get("scheme")) << "\n"
         << padded("build_hmac", 16) << word(result.get("hmac")) << "\n"
         << padded("install_sig", 16) << install << "\n"
         << padded("attestation", 16) << kind << " (checked by the server)\n"
         << (result.get("valid") == Json(true) ? "VALID" : "INVALID") << "\n"
         << std::flush;
  // The exit code follows the overall verdict and not the single rows, some of which may read "not
  // checked".
  return result.get("valid") == Json(true) ? 0 : 1;
}

}  // namespace ks
