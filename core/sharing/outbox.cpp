/*
 * Keeps submissions as JSON files named after their record, with the folder a file lies in serving
 * as its state: the outbox itself for waiting ones, "sent" and "rejected" below it for the others.
 * queueSubmission writes a file and then trims the oldest waiting ones. The lookups start from the
 * record id, and resultUrl works back through sentVerificationCode and sentReceipt to the digest
 * in the service's stored answer.
 */
#include "core/sharing/outbox.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "core/files/atomic_write.h"
#include "core/files/whole_file.h"
#include "core/json/py_json.h"
#include "core/json/py_text.h"
#include "core/results/json_safe.h"
#include "core/sharing/submission.h"

#ifndef KS_VERIFY_PAGE
// A build may define another page. The code is appended directly, so the value has to end with a
// slash.
#define KS_VERIFY_PAGE "https://kestrum.app/verify/"
#endif

namespace ks {

namespace fs = std::filesystem;

namespace {

bool isHex64(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

fs::path outboxDir(const fs::path& dataDir) { return dataDir / "outbox"; }

void _writeJson(const fs::path& path, const Json& value) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  atomicWrite(path, pyJsonDumps(clean(value)));
}

// The id becomes a file name, so path separators are refused, and barring a leading dot rules out
// "." and "..". The cast matters because isalnum is undefined for negative char values.
bool isValidRecordId(std::string_view id) {
  if (id.empty() || id.size() > 128 || id.front() == '.') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

std::optional<fs::path> queueSubmission(const Json& record, const fs::path& dataDir, const SubmissionBuilder& build) {
  // This comes before the id check, so a record that is not to be queued returns quietly even when
  // its id is unusable.
  if (notQueuedBecause(record, dataDir)) return std::nullopt;
  const Json id = record.get("id");
  if (!id.isString() || !isValidRecordId(id.asString())) {
    throw std::invalid_argument("cannot queue the submission: record \"id\" " + pyRepr(id) +
                                " cannot name an outbox file");
  }
  const fs::path path = outboxDir(dataDir) / (id.asString() + ".json");
  _writeJson(path, build(record));
  // Listed after the write, so the new file counts towards the limit. With a limit of 3 and 5
  // files, i = 0 and 1 are removed, the two oldest. Adding on the left avoids an unsigned
  // subtraction that would wrap while the queue is short.
  std::vector<fs::path> queue = pendingSubmissions(dataDir);
  for (size_t i = 0; i + kQueueLimit < queue.size(); ++i) fs::remove(queue[i]);
  return path;
}

std::vector<fs::path> pendingSubmissions(const fs::path& dataDir) {
  const fs::path dir = outboxDir(dataDir);
  std::error_code ec;
  // A missing outbox means an empty queue, not an error. The listing does not descend, so files
  // under "sent" and "rejected" are not counted as waiting.
  if (!fs::is_directory(dir, ec)) return {};
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const fs::path& p = entry.path();
    if (!entry.is_regular_file() || p.extension() != ".json") continue;
    files.emplace_back(entry.last_write_time(), p);
  }
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::path> out;
  for (auto& f : files) out.push_back(std::move(f.second));
  return out;
}

std::optional<std::string> submissionStatus(std::string_view id, const fs::path& dataDir) {
  if (!isValidRecordId(id)) return std::nullopt;
  const fs::path dir = outboxDir(dataDir);
  const std::string name = std::string(id) + ".json";
  // The order sets the precedence: should the same record lie in several folders, a sent copy
  // outranks a rejected one, and both outrank a waiting one.
  if (fs::exists(dir / "sent" / name)) return "sent";
  if (fs::exists(dir / "rejected" / name)) return "rejected";
  if (fs::exists(dir / name)) return "queued";
  return std::nullopt;
}

Json sentReceipt(std::string_view id, const fs::path& dataDir) {
  if (!isValidRecordId(id)) return nullptr;
  auto value = tryReadJson(outboxDir(dataDir) / "sent" / (std::string(id) + ".json"));
  if (!value) return nullptr;
  Json receipt = value->get("receipt");
  return receipt.isObject() ? receipt : Json();
}

// Takes the first 12 characters in upper case, in groups of four: "0123456789abcdef" becomes
// "0123-4567-89AB". A shorter digest gives no code.
std::optional<std::string> verificationCodeOf(const std::optional<std::string>& digest) {
  if (!digest || digest->size() < 12) return std::nullopt;
  std::string code;
  for (size_t i = 0; i < 12; ++i) {
    if (i == 4 || i == 8) code += '-';
    code += static_cast<char>(std::toupper(static_cast<unsigned char>((*digest)[i])));
  }
  return code;
}

std::optional<std::string> sentVerificationCode(std::string_view id, const fs::path& dataDir) {
  Json response = sentReceipt(id, dataDir).get("response", "");
  if (!response.isString()) return std::nullopt;
  Json answer;
  try {
    // The receipt holds the service's answer as text, so it needs a second parse of its own. An
    // answer that is not JSON gives no code instead of an error.
    answer = Json::parse(response.asString());
  } catch (const JsonParseError&) {
    return std::nullopt;
  }
  // Only a real digest makes a code: anything else the service said is treated as no digest.
  Json digest = answer.get("receipt_sha256");
  if (!digest.isString() || !isHex64(digest.asString())) return std::nullopt;
  return verificationCodeOf(digest.asString());
}

std::string verifyPageBase() { return KS_VERIFY_PAGE; }

std::optional<std::string> resultUrl(std::string_view id, const fs::path& dataDir) {
  auto code = sentVerificationCode(id, dataDir);
  if (!code) return std::nullopt;
  return verifyPageBase() + *code;
}

}  // namespace ks
