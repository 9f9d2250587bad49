/*
 * Turns loosely typed record values into pieces of HTML. Lookups fall back to shared empty values,
 * so they can be nested without checking each level, and a missing member ends up as null. Figures
 * that the page cannot do without go through number, which throws a RenderError, while the lenient
 * ones become a dash. The role helpers ask the context for the target's unit first and use the
 * role only when there is none. The table helpers insert their text as given, so callers escape it
 * beforehand.
 */
#include "report/html_parts.h"

#include <array>
#include <cctype>
#include <cmath>

#include "core/encoding/ascii_text.h"
#include "core/json/py_json.h"
#include "core/json/py_text.h"
#include "core/model/target.h"

namespace ks::report {

namespace {

// The lookups below return references to these three, so they need to live as long as the program;
// a local fallback would dangle.
const Json kEmptyMap = Json::object();
const Json kEmptyList = Json::array();
const Json kNull;

}  // namespace

std::string _e(const Json& value) { return htmlEscape(textOf(value)); }

const Json& _m(const Json& value) { return value.isObject() ? value : kEmptyMap; }
const Json& _l(const Json& value) { return value.isArray() ? value : kEmptyList; }

const Json& at(const Json& map, std::string_view key) {
  if (!map.isObject()) return kNull;
  const Json* v = map.find(key);
  // A member that holds null and one that is absent look alike here; callers that must tell them
  // apart use contains.
  return v ? *v : kNull;
}

bool _isNum(const Json& value) {
  if (value.isInt()) return true;
  return value.isDouble() && std::isfinite(value.asDouble());
}

std::string _num(const Json& value, int digits, bool group) {
  return _isNum(value) ? pyFixed(value.asDouble(), digits, group) : "\xE2\x80\x94";
}

double number(const Json& value, std::string_view what) {
  if (!value.isNumber()) {
    throw RenderError(std::string(what) + " must be a number, not " + value.typeName() + " " + pyRepr(value));
  }
  // NaN and infinities pass through, since only the type is checked; figure turns them into a
  // dash.
  return value.asDouble();
}

std::string figure(const Json& value, std::string_view what, int digits, bool group) {
  return figure(number(value, what), digits, group);
}

std::string figure(double value, int digits, bool group) {
  return std::isfinite(value) ? pyFixed(value, digits, group) : "\xE2\x80\x94";
}

std::string _upper(const Json& value) {
  return upper(pyStr(value));
}

std::string _shape(const Json& workload) {
  const std::string id = pyStr(workload);
  // Only the first underscore splits the id, and exactly three parts are needed: "peak_512x512"
  // yields two, so it is shown whole.
  const size_t us = id.find('_');
  if (us != std::string::npos) {
    std::vector<std::string> abc = split(id.substr(us + 1), 'x');
    if (abc.size() == 3) {
      return htmlEscape(abc[0]) + "&times;" + htmlEscape(abc[1]) + " &middot; " + htmlEscape(abc[2]) + " layers";
    }
  }
  return _e(workload);
}

bool truthyKey(const Json& map, std::string_view key) { return truthy(at(map, key)); }

// Integrated GPUs keep a class of their own, while "dgpu" and "gpu" share one. The answer is not
// escaped.
std::string _cls(const RenderContext& ctx, const Json& role, const Json& target) {
  if (const Unit* u = ctx.unitOf(target)) {
    if (u->kind == "igpu") return "igpu";
    if (u->kind == "dgpu" || u->kind == "gpu") return "gpu";
    return u->kind;
  }
  return pyStr(role);
}

// Two separate scales: with a unit, cpu is 0 and npu is 4; by role alone, npu is 0 and cpu is 2.
// An unknown unit kind sorts first with -1, an unknown role last with 9.
int _order(const RenderContext& ctx, const Json& role, const Json& target) {
  if (const Unit* u = ctx.unitOf(target)) {
    static const std::array<std::string_view, 5> kinds{"cpu", "igpu", "gpu", "dgpu", "npu"};
    for (size_t i = 0; i < kinds.size(); ++i)
      if (u->kind == kinds[i]) return static_cast<int>(i);
    return -1;
  }
  const std::string r = role.isString() ? role.asString() : std::string();
  if (r == "npu") return 0;
  if (r == "gpu") return 1;
  if (r == "cpu") return 2;
  return 9;
}

// With no unit and a null role the label stays empty, but the chip is still drawn.
std::string _roleChip(const RenderContext& ctx, const Json& role, const Json& target) {
  std::string label;
  if (const Unit* u = ctx.unitOf(target))
    label = u->baseLabel;
  else if (auto name = roleLabel(role))
    label = *name;
  else if (!role.isNull())
    label = pyStr(role);
  return "<span class='chip'><i class='dot r-" + htmlEscape(_cls(ctx, role, target)) + "'></i>" + htmlEscape(label) +
         "</span>";
}

std::string table(std::initializer_list<Head> heads, std::string_view rows) {
  std::string out = "<table><thead><tr>";
  for (const Head& h : heads) {
    out += h.numeric ? "<th class='n'>" : "<th>";
    out += h.text;
    out += "</th>";
  }
  out += "</tr></thead><tbody>";
  out += rows;
  out += "</tbody></table>";
  return out;
}

std::string scrollTable(std::initializer_list<Head> heads, std::string_view rows) {
  return "<div class='scroll'>" + table(heads, rows) + "</div>";
}

namespace {

// A run of digits no measurement reaches (a record may hold 1e308): its number cell may wrap.
bool holdsLongNumber(std::string_view text) {
  constexpr size_t kLong = 24;
  size_t run = 0;
  for (char c : text) {
    // Commas and points continue a run, so a grouped number counts as one: "1,234.56" is a run of
    // 8. Any other character starts again from 0.
    run = (c >= '0' && c <= '9') || c == ',' || c == '.' ? run + 1 : 0;
    if (run >= kLong) return true;
  }
  return false;
}

}  // namespace

std::string td(std::string_view text, std::string_view cls) {
  std::string classes(cls);
  // The space in "n " keeps a class that merely begins with the letter n from being treated as a
  // number cell, while "n strong" still counts.
  if ((cls == "n" || cls.starts_with("n ")) && holdsLongNumber(text)) classes += " long";
  std::string out = classes.empty() ? "<td>" : "<td class='" + classes + "'>";
  out += text;
  out += "</td>";
  return out;
}

}  // namespace ks::report
