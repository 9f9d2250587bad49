/*
 * Holds a table of marketed figures as JSON text and finds the row that fits the machine's CPU
 * name. lookupSpec() normalizes the name, has loadSpecs() parse the table afresh, and normalizes
 * each token the same way, so both sides can be compared as plain substrings. A missing CPU name,
 * an unreadable table, no match, several matches and an unverified row each end in null.
 */
#include "core/scoring/marketed_figures.h"

namespace ks {

// Tokens need no care for case or punctuation, as lookupSpec() normalizes them before use. The
// text has to stay valid JSON with an object for each entry, since one slip makes loadSpecs()
// return nothing and then no machine finds a row.
const std::string_view kMarketedFiguresText = R"JSON({
  "about": "Marketed NPU peak figures. 'tokens' = exact SKU tokens matched against the normalized CPU brand string. 'act' = activation format the vendor states the figure at; null = not stated (shown for context, no ratio). Only 'verified': true entries (value checked on the vendor's own page) are used.",
  "entries": [
    {"name": "Snapdragon X Elite X1E-78-100", "tokens": ["X1E78100", "X1E 78 100"], "tops": 45, "act": null,
     "weights": null, "sparse": false,
     "source": "https://www.qualcomm.com/products/mobile/snapdragon/laptops-and-tablets/snapdragon-x-elite",
     "as_of": "2026-10-21", "verified": true,
     "note": "Qualcomm's product page states 45 TOPS without a precision."},
    {"name": "Intel Core Ultra 7 258V", "tokens": ["Core Ultra 7 258V"], "tops": 47, "act": null,
     "weights": null, "sparse": false, "source": null, "as_of": "2026-10-21", "verified": false,
     "note": "Figure taken from third-party listings; check the peak INT8 TOPS field of the vendor's processor database before enabling."},
    {"name": "AMD Ryzen AI 9 HX 370", "tokens": ["Ryzen AI 9 HX 370"], "tops": 50, "act": null,
     "weights": null, "sparse": false, "source": null, "as_of": "2026-10-21", "verified": false,
     "note": "50 INT8 TOPS from third-party listings; check against the vendor's footnote before enabling."},
    {"name": "Apple M4 family", "tokens": ["Apple M4"], "tops": 38, "act": null,
     "weights": null, "sparse": false, "source": null, "as_of": "2026-10-21", "verified": false,
     "note": "Apple states operations per second without a precision; confirm the newsroom page before enabling."},
    {"name": "Apple M5 family", "tokens": ["Apple M5"], "tops": null, "act": null,
     "weights": null, "sparse": false, "source": null, "as_of": "2026-10-21", "verified": true,
     "note": "Apple publishes no Neural Engine TOPS for M5."},
    {"name": "Apple A18 Pro", "tokens": ["Apple A18 Pro", "iPhone17,1", "iPhone17,2"], "tops": null, "act": null,
     "weights": null, "sparse": false, "source": null, "as_of": "2026-10-23", "verified": false,
     "note": "Figure and precision still to be checked on the vendor's page before setting verified."},
    {"name": "Apple A19 Pro", "tokens": ["Apple A19 Pro"], "tops": null, "act": null,
     "weights": null, "sparse": false, "source": null, "as_of": "2026-10-23", "verified": false,
     "note": "Figure and precision still to be checked on the vendor's page before setting verified."},
    {"name": "Snapdragon 8 Elite", "tokens": ["SM8750"], "tops": null, "act": null,
     "weights": null, "sparse": false, "source": null, "as_of": "2026-10-23", "verified": false,
     "note": "Figure and precision still to be checked on the vendor's page before setting verified."},
    {"name": "MediaTek Dimensity 9400", "tokens": ["MT6991"], "tops": null, "act": null,
     "weights": null, "sparse": false, "source": null, "as_of": "2026-10-23", "verified": false,
     "note": "Figure and precision still to be checked on the vendor's page before setting verified."},
    {"name": "Samsung Exynos 2500", "tokens": ["s5e9955"], "tops": null, "act": null,
     "weights": null, "sparse": false, "source": null, "as_of": "2026-10-23", "verified": false,
     "note": "Figure and precision still to be checked on the vendor's page before setting verified."}
  ]
})JSON";

namespace {

// Copies the stretches between matches and goes on after each match, so inserted text is never
// searched again. `from` must not be empty, or the position would not advance and the loop would
// not end.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, start)) {
    out.append(s.substr(start, at - start)).append(to);
    start = at + from.size();
  }
  out.append(s.substr(start));
  return out;
}

// Upper-case letters are no word characters here, so normalizeBrand() has to lower the case before
// it scans.
bool isWordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

JsonArray loadSpecs(std::string_view tableText) {
  try {
    Json table = Json::parse(tableText);
    const Json* entries = table.isObject() ? table.find("entries") : nullptr;
    if (entries == nullptr || !entries->isArray()) return {};
    for (const auto& e : entries->asArray()) {
      // One entry of another type voids the whole table, so lookupSpec() can call find() on each
      // entry without a check.
      if (!e.isObject()) return {};
    }
    return entries->asArray();
  } catch (const std::exception&) {
    return {};
  }
}

std::string normalizeBrand(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Comes after the lowering, so that (TM) is caught too, and before the scan, which would keep
  // its letters as a word: "Core(TM) 7" becomes " core 7 ", not " core tm 7 ".
  for (std::string_view sign : {"(r)", "(tm)", "\u2122", "\u00ae"}) s = replaceAll(s, sign, " ");
  // Every run of other characters (UTF-8 bytes of other letters included) becomes one separator.
  std::string out = " ";
  bool pendingBlank = false;
  for (char c : s) {
    if (isWordChar(c)) {
      // Leading separators add nothing because out already starts with a blank, and trailing ones
      // stay pending until the single blank at the end.
      if (pendingBlank && out.size() > 1) out += ' ';
      pendingBlank = false;
      out += c;
    } else {
      pendingBlank = true;
    }
  }
  out += ' ';
  return out;
}

Json lookupSpec(const Json& facts, std::string_view tableText) {
  const Json* cpu = facts.isObject() ? facts.find("cpu") : nullptr;
  if (cpu == nullptr || !cpu->isString() || cpu->asString().empty()) return nullptr;
  const std::string brand = normalizeBrand(cpu->asString());
  std::vector<Json> found;
  for (const auto& entry : loadSpecs(tableText)) {
    const Json* tokens = entry.find("tokens");
    if (tokens == nullptr || !tokens->isArray()) continue;
    for (const auto& t : tokens->asArray()) {
      std::string token = normalizeBrand(t.isString() ? t.asString() : t.dump());
      // The blanks at both ends make this a whole-word match: " x 12 " is in " x 12 pro " but not
      // in " x 120 ".
      if (brand.find(token) != std::string::npos) {
        found.push_back(entry);
        // Several matching tokens of one row count as one match.
        break;
      }
    }
  }
  // Unverified rows count as matches too, so one that fits beside a verified row makes the lookup
  // ambiguous and gives null.
  if (found.size() != 1) return nullptr;
  const Json* verified = found[0].find("verified");
  if (verified == nullptr || !verified->isBool() || !verified->asBool()) return nullptr;
  return found[0];
}

}  // namespace ks
