#include "cli/app/consent.h"

#include <algorithm>
#include <cctype>
#include <ostream>

#include "core/config/settings.h"

namespace ks {

namespace {

std::string trimLower(std::string s) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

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
  if (!io.interactive) {
    io.err << kConsentNotice << "\n" << kRefusalLine << "\n" << std::flush;
    return false;
  }
  io.err << kConsentNotice << "\n" << kConsentQuestion << std::flush;
  std::string answer = trimLower(io.readLine().value_or(""));
  if (answer == "y" || answer == "yes") {
    io.err << acceptAndDescribe(data) << "\n" << std::flush;
    return true;
  }
  io.err << kNotAcceptedLine << "\n" << std::flush;
  return false;
}

bool readYes(Io& io) {
  const std::string answer = trimLower(io.readLine ? io.readLine().value_or("") : "");
  return answer == "y" || answer == "yes";
}

}  // namespace ks
