// Identifiers shown on the page: the short machine id and the product's site.
#include "core/json/json.h"
#include "report/sections.h"

namespace ks::report {

std::string shortMachineId(const Json& value) {
  const std::string id = value.isString() ? value.asString() : "";
  if (id.empty()) return "\xE2\x80\x94";
  std::string out = id.substr(0, std::min<size_t>(8, id.size())) + "-";
  if (id.size() > 8) out += id.substr(8, std::min<size_t>(12, id.size()) - 8);
  return out;
}

std::string siteAddress() { return KS_SITE; }

std::string siteHost() {
  std::string host = siteAddress();
  if (size_t p = host.find("://"); p != std::string::npos) host = host.substr(p + 3);
  if (size_t slash = host.find('/'); slash != std::string::npos) host.resize(slash);
  return host;
}

}  // namespace ks::report
