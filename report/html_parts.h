// Small pieces every section of the report is built from: escaping, tolerant reads of the record,
// number cells, chips and tables.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "report/render_context.h"

namespace ks::report {

// A record value the page cannot show where a number is needed.
struct RenderError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// pyStr then HTML escaping; null gives the empty text.
std::string _e(const Json& value);
// The value when it is an object (or list), else a shared empty one.
const Json& _m(const Json& value);
const Json& _m(Json&& value) = delete;
const Json& _l(const Json& value);
const Json& _l(Json&& value) = delete;
// The member of an object, or null.
const Json& at(const Json& map, std::string_view key);
// The answer points into the map: a temporary map would leave it dangling.
const Json& at(Json&& map, std::string_view key) = delete;
// An integer or a finite double (never a bool).
bool _isNum(const Json& value);
// pyFixed of a number, else "—".
std::string _num(const Json& value, int digits = 2, bool group = false);
// The value as a number; a RenderError naming `what` otherwise.
double number(const Json& value, std::string_view what);
// pyFixed of a value that must be a number (a RenderError naming `what` otherwise); NaN and the
// infinities, figures that did not happen, read "—".
std::string figure(const Json& value, std::string_view what, int digits, bool group = false);
std::string figure(double value, int digits, bool group = false);
std::string _upper(const Json& value);
// "peak_4096x4096x8" -> "4096&times;4096 &middot; 8 layers"; anything else escaped as it is.
std::string _shape(const Json& workload);
bool truthyKey(const Json& map, std::string_view key);

std::string _cls(const RenderContext& ctx, const Json& role, const Json& target);
int _order(const RenderContext& ctx, const Json& role, const Json& target);
std::string _roleChip(const RenderContext& ctx, const Json& role, const Json& target);

struct Head {
  std::string_view text;
  bool numeric = false;
};
// "<table><thead><tr>…</tr></thead><tbody>" rows "</tbody></table>".
std::string table(std::initializer_list<Head> heads, std::string_view rows);
std::string scrollTable(std::initializer_list<Head> heads, std::string_view rows);
// "<td class='cls'>" text "</td>" (no class attribute when cls is empty); a number cell whose text
// holds an absurdly long number also gets the class "long", which lets it wrap.
std::string td(std::string_view text, std::string_view cls = "");

}  // namespace ks::report
