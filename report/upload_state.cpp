/*
 * Finds out how far a record's submission got: only a "sent" one has its receipt read, the receipt
 * may yield a digest, the digest a code, and the code a public link.
 */
#include "report/upload_state.h"

#include "core/json/json.h"
#include "core/sharing/outbox.h"

namespace ks::report {

std::optional<std::string> UploadState::verificationCode() const { return verificationCodeOf(receiptDigest); }

std::optional<std::string> UploadState::url() const {
  auto code = verificationCode();
  if (status != "sent" || !code) return std::nullopt;
  return verifyPageBase() + *code;
}

std::optional<UploadState> uploadStateOf(const std::string& recordId, const std::filesystem::path& dataDir) {
  std::optional<std::string> status = submissionStatus(recordId, dataDir);
  if (!status) return std::nullopt;
  UploadState state{*status, std::nullopt};
  if (*status != "sent") return state;
  const Json response = sentReceipt(recordId, dataDir).get("response");
  if (!response.isString()) return state;
  // The response is a text that holds JSON itself, hence this second parse; if it fails, the state
  // goes out without a digest.
  try {
    const Json answer = Json::parse(response.asString());
    const Json digest = answer.get("receipt_sha256");
    if (digest.isString()) state.receiptDigest = digest.asString();
  } catch (const JsonParseError&) {
  }
  return state;
}

}  // namespace ks::report
