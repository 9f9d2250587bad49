#include "core/results/history.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace ks {

namespace {

bool usableFigure(const Json* v) {
  if (v == nullptr || v->isNull() || v->isInt()) return true;
  return v->isDouble() && std::isfinite(v->asDouble());
}

}  // namespace

JsonArray loadHistory(const std::filesystem::path& dataDir) {
  std::ifstream in(dataDir / kHistoryFileName, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  Json doc;
  try {
    doc = Json::parse(text.str());
  } catch (const std::exception&) {
    return {};
  }
  if (!doc.isArray()) return {};
  JsonArray rows;
  for (Json& row : doc.asArray()) {
    if (!row.isObject()) continue;
    if (!usableFigure(row.find("npu")) || !usableFigure(row.find("gpu")) ||
        !usableFigure(row.find("cpu")))
      continue;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace ks
