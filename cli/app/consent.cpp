/*
 * Decides whether a command may go on. Terms already accepted pass silently, then the flag accepts
 * without a question, and only then is an interactive user asked. The texts go to io.err, which
 * keeps them out of the command's own output.
 */
#include "cli/app/consent.h"

#include <ostream>

#include "core/config/settings.h"
#include "core/encoding/ascii_text.h"

namespace ks {

bool isYesAnswer(const std::optional<std::string>& line) {
  const std::string answer = lower(trim(line.value_or("")));
  return answer == "y" || answer == "yes";
}

std::string_view acceptAndDescribe(const std::string& dataDir) {
  return acceptTerms(dataDir) ? kAcceptedLine : kAcceptedSharingOffLine;
}

bool consent(Io& io, bool acceptTermsFlag) {
  const std::string data = io.data();
  if (ensureAccepted(data)) return true;
  if (acceptTermsFlag) {
    io.err << acceptAndDescribe(data) << "\n" << std::flush;
    return true;
  }
  // Without a terminal the command refuses rather than wait for an answer.
  if (!io.interactive) {
    io.err << kConsentNotice << "\n" << kRefusalLine << "\n" << std::flush;
    return false;
  }
  io.err << kConsentNotice << "\n" << kConsentQuestion << std::flush;
  if (isYesAnswer(io.readLine())) {
    io.err << acceptAndDescribe(data) << "\n" << std::flush;
    return true;
  }
  io.err << kNotAcceptedLine << "\n" << std::flush;
  return false;
}

bool readYes(Io& io) {
  // Calling an empty std::function would throw, so a missing reader counts as no.
  const std::string answer = lower(trim(io.readLine ? io.readLine().value_or("") : ""));
  return answer == "y" || answer == "yes";
}

}  // namespace ks
