/*
 * Reads the history file and sorts the outcome into missing, good or damaged, with a malformed
 * file reported in the result instead of thrown. The bytes travel with the result whenever they
 * could be read, so that a caller can preserve them before it replaces the file. Unusable rows are
 * counted, not returned, which tells the caller that a rewrite would lose them.
 */
#include "core/results/history.h"

#include <cmath>
#include <system_error>

#include "core/files/whole_file.h"

namespace ks {

namespace {

bool usableFigure(const Json* v) {
  if (v == nullptr || v->isNull() || v->isInt()) return true;
  return v->isDouble() && std::isfinite(v->asDouble());
}

HistoryFile damaged(std::string fault, std::optional<std::string> bytes = std::nullopt) {
  HistoryFile f;
  f.state = HistoryFile::State::Damaged;
  f.fault = std::move(fault);
  f.bytes = std::move(bytes);
  return f;
}

}  // namespace

HistoryFile readHistoryFile(const std::filesystem::path& dataDir) {
  const std::filesystem::path file = dataDir / kHistoryFileName;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present instead of passing
  // for a missing history.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec)) || ec) return {};
  std::optional<std::string> text = readWholeFile(file).bytes;
  if (!text) return damaged("cannot be read");
  Json doc;
  try {
    doc = Json::parse(*text);
  } catch (const std::exception& e) {
    return damaged(std::string("is not JSON: ") + e.what(), std::move(text));
  }
  if (!doc.isArray()) return damaged(std::string("is not a list but a ") + doc.typeName(), std::move(text));
  HistoryFile out;
  out.state = HistoryFile::State::Good;
  out.bytes = std::move(text);
  // Rows are moved out of doc, which is not used afterwards; the untouched original remains in
  // out.bytes.
  for (Json& row : doc.asArray()) {
    if (!row.isObject() || !usableFigure(row.find("npu")) || !usableFigure(row.find("gpu")) ||
        !usableFigure(row.find("cpu"))) {
      ++out.leftOut;
      continue;
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

JsonArray loadHistory(const std::filesystem::path& dataDir) { return readHistoryFile(dataDir).rows; }

}  // namespace ks
