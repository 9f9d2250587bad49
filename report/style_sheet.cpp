/*
 * Builds the page's CSS as text from small colour tables and one fixed layout string. A table goes
 * through themed(), which writes its colours as custom properties, once for light and twice for
 * dark; the layout refers to them by var() and so needs no theme rules of its own. Each public
 * function builds its sheet on the first call, keeps it in a local static and returns a reference,
 * so later renders copy nothing and parallel first calls are safe by the language's rules for
 * statics.
 */
#include "report/style_sheet.h"

#include <string_view>
#include <vector>

namespace ks::report {

namespace {

// One colour role: the custom property's name without the leading "--", and its value in each
// theme. The views own no text, so they must point at something that outlives the table, as the
// string literals below do.
struct Role {
  std::string_view name, light, dark;
};

// A role added here can be used in the layout as var(--name). The r- roles are also tied to
// classes of the same name in kLayout, so renaming one means changing both places.
const std::vector<Role>& baseRoles() {
  static const std::vector<Role> roles{
      {"bg", "#F6F6F4", "#0A0B10"},       {"surface", "#FCFCFB", "#14161E"}, {"stroke", "#E3E2DD", "#262A36"},
      {"text", "#111114", "#F4F5F7"},     {"text2", "#4E4D49", "#B9BAC2"},   {"faint", "#7A7973", "#7D7F8A"},
      {"accent", "#0A6CDB", "#3B9BFF"},   {"ok", "#16794a", "#5BD68D"},      {"bad", "#B3261E", "#FF8A80"},
      {"warn-bg", "#FFF4D6", "#2A2412"},  {"warn-ink", "#5A4300", "#F2D58A"}, {"r-cpu", "#174f96", "#1D6AAE"},
      {"r-gpu", "#b37ae0", "#B473DE"},    {"r-npu", "#1a8c4e", "#1FA05A"},
  };
  return roles;
}

// The role "bg" gives "--bg:#F6F6F4;" for light and "--bg:#0A0B10;" for dark. Each declaration
// closes with its own semicolon, so the result can directly follow another declaration, as it does
// after color-scheme.
std::string declarations(const std::vector<Role>& roles, bool dark) {
  std::string out;
  for (const Role& r : roles) {
    out += "--";
    out += r.name;
    out += ':';
    out += dark ? r.dark : r.light;
    out += ';';
  }
  return out;
}

// Light by default; dark when the system prefers it unless the page is pinned light; always dark
// when pinned dark.
std::string themed(const std::vector<Role>& roles, bool withScheme) {
  // color-scheme makes the browser draw its own parts, such as scroll bars, in the same theme. It
  // is asked for once, by the base sheet; a sheet that only adds roles leaves it out.
  const std::string light = (withScheme ? "color-scheme:light;" : "") + declarations(roles, false);
  const std::string dark = (withScheme ? "color-scheme:dark;" : "") + declarations(roles, true);
  // Both dark selectors weigh more than the plain :root, so their values win wherever they match.
  // With data-theme='light' neither matches, and the first block holds even on a dark system. The
  // dark values are written twice because a media query and a plain selector cannot share one
  // rule.
  return ":root{" + light + "}@media (prefers-color-scheme:dark){:root:not([data-theme='light']){" + dark +
         "}}:root[data-theme='dark']{" + dark + "}";
}

// The pieces are joined with nothing between them, so each must bring its own braces and
// semicolons. The narrow-screen block has to stay last: its rules weigh the same as the ones they
// replace and win only by coming later. Its chart width follows from the text size: 900 over 720
// is 1.25, and 12 units times 1.25 make 15 px.
constexpr std::string_view kLayout =
    "*,*::before,*::after{box-sizing:border-box}"
    "body{margin:0;background:var(--bg);color:var(--text);"
    "font:15px/1.5 system-ui,-apple-system,'Segoe UI',Roboto,'Helvetica Neue',Arial,sans-serif}"
    "main{max-width:980px;margin:0 auto;padding:28px 16px 64px}"
    "header{display:flex;flex-wrap:wrap;align-items:baseline;gap:4px 16px;margin-bottom:18px}"
    ".brand{font-weight:700;font-size:20px}"
    ".meta{color:var(--faint);font-size:13px}"
    "h2{font-size:13px;font-weight:650;text-transform:uppercase;letter-spacing:.08em;color:var(--text2);"
    "margin:34px 0 10px}"
    "h3{font-size:16px;margin:0}"
    "h4{font-size:13px;margin:14px 0 6px}"
    "p{margin:8px 0}"
    ".warn{background:var(--warn-bg);color:var(--warn-ink);border-radius:8px;padding:9px 14px;margin:0 0 10px;"
    "font-size:14px}"
    ".warn a{color:inherit}"
    ".hero{display:grid;grid-template-columns:1.3fr 1fr;gap:14px;margin:14px 0 0}"
    ".hero-main{background:var(--surface);border:1px solid var(--stroke);border-radius:12px;padding:18px 22px}"
    ".hero-num{font-size:64px;font-weight:700;line-height:1.1;letter-spacing:-.02em;"
    "font-variant-numeric:tabular-nums}"
    ".hero-unit{font-size:24px;font-weight:600;letter-spacing:0}"
    ".hero-label{font-weight:650;margin-top:4px}"
    ".hero-sub{font-size:14px;color:var(--text2);margin-top:8px}"
    ".tiles{display:grid;grid-template-columns:1fr 1fr;gap:10px;align-content:start}"
    ".tile{background:var(--surface);border:1px solid var(--stroke);border-radius:10px;padding:10px 14px}"
    ".tile-v{font-size:26px;font-weight:700;line-height:1.25;font-variant-numeric:tabular-nums}"
    ".tile-l{font-size:13px;color:var(--text2);line-height:1.35}"
    ".hero-num,.tile-v,.card-h>span{overflow-wrap:anywhere}"
    // A chart wider than its card scrolls inside the card, never the page.
    ".card{background:var(--surface);border:1px solid var(--stroke);border-radius:12px;padding:16px 18px;"
    "margin:0 0 14px;overflow-x:auto}"
    ".card-h{display:flex;flex-wrap:wrap;justify-content:space-between;align-items:baseline;gap:4px 16px;"
    "margin-bottom:6px}"
    "table{border-collapse:collapse;width:100%;font-size:13.5px}"
    "th,td{padding:7px 10px;text-align:left;vertical-align:top;border-bottom:1px solid var(--stroke)}"
    "th{color:var(--text2);font-weight:600}"
    // A squeezed head cell would wrap word by word into a tall band; the table scrolls in its box instead.
    "thead th{white-space:nowrap}"
    ".n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}"
    // A number of hundreds of digits wraps in its cell rather than widen the page.
    ".n.long{white-space:normal;overflow-wrap:anywhere}"
    ".strong{font-weight:650}.faint{color:var(--faint)}.small{font-size:12.5px}"
    ".ok{color:var(--ok);font-weight:600}.bad{color:var(--bad);font-weight:600}"
    ".chip{display:inline-flex;align-items:center;gap:6px;font-size:12px;font-weight:700;color:var(--text2);"
    "white-space:nowrap}"
    ".dot{display:inline-block;width:9px;height:9px;border-radius:50%;flex:none}"
    ".r-cpu{background:var(--r-cpu);fill:var(--r-cpu)}.r-gpu{background:var(--r-gpu);fill:var(--r-gpu)}"
    ".r-npu{background:var(--r-npu);fill:var(--r-npu)}"
    // Never drawn below its own size, so its 12-unit text never reads smaller than 12 px.
    "svg.bars{display:block;width:100%;min-width:720px;height:auto;margin:6px 0;font-size:12px}"
    ".bars .lbl{fill:var(--text2)}"
    ".bars .val{fill:var(--text);font-weight:650}.bars .val .faint{fill:var(--faint);font-weight:400}"
    ".bars .hit{fill:var(--stroke);opacity:0}.bars .bar-row:hover .hit{opacity:.35}"
    ".bars .off{opacity:.35}"
    ".bars .base{stroke:var(--stroke);stroke-width:1}"
    ".strip{display:flex;gap:2px;height:12px;margin:6px 0 4px}"
    ".seg{display:block;flex-basis:0;min-width:2px;border-radius:2px}"
    ".pl{margin:8px 0 12px}.pl-h{font-size:13px}"
    "details{margin-top:8px}"
    "summary{cursor:pointer;font-size:13px;color:var(--text2)}"
    ".scroll{overflow-x:auto}"
    ".two{display:grid;grid-template-columns:1fr 1fr;gap:24px}.two>div{min-width:0}"
    ".kv th{width:40%;font-weight:400}"
    ".legend{columns:2;column-gap:24px;margin:8px 0;padding-left:18px}"
    "code{font-family:ui-monospace,'JetBrains Mono',monospace;font-size:.95em}"
    "footer{margin-top:40px;color:var(--faint);font-size:12px}footer a{color:var(--accent)}"
    // On a narrow screen the chart scrolls anyway: drawn 900 wide, its text takes the body's 15 px.
    "@media (max-width:719.98px){.hero,.two{grid-template-columns:1fr}.hero-num{font-size:52px}"
    ".legend{columns:1}svg.bars{min-width:900px}}";

}  // namespace

const std::string& baseStyleSheet() {
  static const std::string sheet = themed(baseRoles(), true) + std::string(kLayout);
  return sheet;
}

// Brings both the colour and the class that uses it, so it leans on nothing in the base table. It
// still follows the same light, dark and pinned rules, since themed() writes them here too.
const std::string& igpuStyleSheet() {
  static const std::vector<Role> igpu{{"r-igpu", "#B8660F", "#D47A1E"}};
  static const std::string sheet = themed(igpu, false) + ".r-igpu{background:var(--r-igpu);fill:var(--r-igpu)}";
  return sheet;
}

// Has no colours of its own: --bad comes from the base sheet, which must be on the same page.
// These selectors weigh the same as the base's .bars rules, so this sheet must come after it to
// win on an element that matches both.
const std::string& cardsStyleSheet() {
  static const std::string sheet = ".bars .flag{fill:var(--bad)}.bars .boxrun{opacity:.6}";
  return sheet;
}

}  // namespace ks::report
