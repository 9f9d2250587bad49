/*
 * Builds the nodes of the home column from HomeState, Motion and KsLayout, and holds the sizing
 * and text-fitting rules they use. Pure helpers settle widths, slots, ids and labels; the
 * factories then place the results in nodes. Text colours are looked up at build time, so a change
 * in Motion shows in them after a rebuild. The paint callbacks of progressBlock instead read
 * Motion when they draw, and pillButton's hover handlers write to it, so the Motion has to outlive
 * these nodes.
 */
#include "app/home/home_blocks.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "app/state/home_model.h"
#include "app/ui/fit.h"
#include "app/ui/focusable.h"
#include "app/ui/panels.h"
#include "app/ui/type.h"
#include "ui/painting.h"

namespace ks::app {

using ksui::NodePtr;

namespace {

const Color kWhite = Color::rgb(0xFFFFFF);

NodePtr line(std::string text, const ksui::TextStyle& style, Color color, std::string key = {}) {
  auto n = ksui::text(std::move(text), style, color);
  n->key = std::move(key);
  return n;
}

NodePtr spacer(double h) { return ksui::sized(std::nullopt, h); }

// Swings between 0 and 1, one full cycle taking 2π / 3.2, about 1.96 s.
double pulse(double now) { return (std::sin(3.2 * now) + 1) / 2; }

void fillPill(cairo_t* cr, double x0, double x1, double h, Color c) {
  // The radius shrinks with a short bar so that its rounded ends don't overlap: 4 px long gives 2,
  // from 6 px on it stays 3. x1 serves as the length here, which holds because the callers pass x0
  // = 0.
  double r = std::min(x1 / 2, 3.0);
  ksui::roundedRect(cr, {x0, 0, x1 - x0, h}, r);
  ksui::setSourceColor(cr, c);
  cairo_fill(cr);
}

void circle(cairo_t* cr, double x, double y, double r, Color c) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, std::max(0.0, r), 0, 2 * M_PI);
  ksui::setSourceColor(cr, c);
  cairo_fill(cr);
}

}  // namespace

CardColumns cardColumns(double w) {
  // The width is split 3 to 2, then a little is kept back from each text: w = 534 leaves 500, so
  // the columns are 300 - 6 = 294 and 200 - 2 = 198. statusCard adds the 6 back to the left
  // column's width, where it parts the two texts.
  return {std::floor(3 * (w - 34) / 5) - 6, std::floor(2 * (w - 34) / 5) - 2};
}

std::vector<ChipSlot> chipSlots(size_t n, double W) {
  std::vector<ChipSlot> out;
  if (n == 0) return out;
  double g = n <= 3 ? 12 : 8;
  // Rounding down gives equal whole widths, and what remains is shared by both ends: n = 4 and W =
  // 400 give g = 8, c = floor(370 / 4) = 92 and x = 4, 104, 204, 304.
  double c = std::floor((W - 6 - double(n - 1) * g) / double(n));
  double x = (W - (double(n) * c + double(n - 1) * g)) / 2;
  for (size_t i = 0; i < n; ++i, x += c + g) out.push_back({x, c});
  return out;
}

std::vector<std::string> chipIds(const std::vector<Unit>& units) {
  std::vector<std::string> ids;
  bool npu = false;
  for (const auto& u : units) {
    ids.push_back(u.id);
    npu = npu || u.kind == "npu";
  }
  // The placeholder stands for a missing NPU among known units; an empty unit list yields no chips
  // at all.
  if (!ids.empty() && !npu) ids.emplace_back();
  return ids;
}

std::string breathingDots(double now) {
  // The step changes 2.4 times a second, so the cycle of three lasts 1.25 s; now = 1 gives
  // floor(2.4) = 2 and so 3 dots.
  return std::string(size_t(int64_t(std::floor(2.4 * now)) % 3 + 1), '.');
}

// The states are tested in order of precedence: idle, stopping, running, and last running with
// armUntil still ahead, where a second press is asked for.
PillLabel pillLabel(const Motion& m, bool armedByKey) {
  const KsTokens& t = m.tokens;
  if (!m.running) return {"Run Benchmark", kWhite};
  if (m.stopping) {
    if (m.stopAt && m.stopGrace && m.now - *m.stopAt >= 3) {
      // The countdown appears after 3 s of stopping and rounds up: with a grace of 15 s and 4.2 s
      // gone, 10.8 shows as 11. Past the grace it stays at 0.
      double left = std::max(0.0, std::ceil(*m.stopGrace - (m.now - *m.stopAt)));
      return {"Stopping\xE2\x80\xA6 (forcing in " + std::to_string(int64_t(left)) + " s)", t.text};
    }
    return {"Stopping" + breathingDots(m.now), t.text};
  }
  if (m.now >= m.armUntil) return {"Stop Benchmark", m.flashColor("btntext").value_or(t.text)};
  return {armedByKey ? "Esc again to stop" : "Click again to stop", t.text};
}

std::string fitProcessor(const HomeState& s, double width) {
  if (s.targetTitle == "TARGET") {
    auto [head, shortForm] = shortTargetName(s.processor);
    if (textWidth(head, KsType::value()) <= width) return head;
    return ellipsize(shortForm, KsType::value(), width);
  }
  std::string plain = s.processor;
  // The second candidate lacks the 8 characters of " partial", so the suffix can go before the
  // name itself is cut.
  if (auto at = plain.find(" partial"); at != std::string::npos) plain.erase(at, 8);
  return fitFirst({s.processor, plain}, KsType::value(), width);
}

std::string fitTelemetry(const std::vector<std::string>& lines, const std::string& name, double width) {
  const ksui::TextStyle& style = KsType::num();
  for (const std::string& l : lines)
    if (textWidth(l, style) <= width) return l;
  if (lines.empty()) return "";
  const std::string& last = lines.back();
  if (!name.empty() && last.starts_with(name)) {
    const std::string rest = last.substr(name.size());
    // The name gets the room the figures leave. When the figures alone are wider than the line,
    // the check below fails and the whole line is cut at its end instead.
    const std::string shown = ellipsize(name, style, width - textWidth(rest, style)) + rest;
    if (textWidth(shown, style) <= width) return shown;
  }
  return ellipsize(last, style, width);
}

std::pair<std::string, Color> telemetryLine(const HomeState& s, const Motion& m,
                                            const std::optional<std::string>& override, double width) {
  const KsTokens& t = m.tokens;
  std::pair<std::string, Color> out;
  if (override) out = {*override, t.text};
  else if (s.telemetryLoading) out = {"first measurement in progress" + breathingDots(m.now), t.faint};
  else out = {fitTelemetry(s.telemetry, s.telemetryName, width), s.telemetryColor.value_or(t.faint)};
  if (auto f = m.flashColor("telemetry")) out.second = *f;
  return out;
}

NodePtr statusCard(const HomeState& s, const Motion& m, const KsLayout& l,
                   const std::optional<std::string>& processorOverride) {
  const KsTokens& t = m.tokens;
  CardColumns cols = cardColumns(l.contentWidth);
  auto model = line(ellipsize(s.model, KsType::value(), cols.left), KsType::value(),
                    m.flashColor("model").value_or(t.text), "card-model");
  auto left = ksui::column({line("WORKLOAD", KsType::overline(), t.faint), spacer(2), model});
  left->width = cols.left + 6;
  Color pc = t.text;
  // A flash comes first; without one, a running benchmark makes the text breathe between 35% and
  // 65% of the way to the unit colour.
  if (auto f = m.flashColor("processor")) pc = *f;
  else if (m.running) pc = lerpColor(t.text, m.unitColor, 0.35 + 0.3 * pulse(m.now));
  auto proc = line(processorOverride ? *processorOverride : fitProcessor(s, cols.right), KsType::value(), pc,
                   "card-processor");
  auto right = ksui::expanded(
      ksui::column({line(s.targetTitle, KsType::overline(), t.faint, "card-target-title"), spacer(2), proc}));
  auto card = ksui::row({left, right}, 0, ksui::Align::Start);
  card->padding = ksui::Edges{16, 12, 16, 12};
  card->width = l.contentWidth;
  card->fill = t.surface;
  card->border = t.line;
  card->key = "status-card";
  return card;
}

NodePtr roleChips(const Motion& m, const KsLayout& l, double textScale) {
  const KsTokens& t = m.tokens;
  // The chips have a fixed height, so a larger text scale is followed only up to 1.5.
  double scale = std::min(textScale, 1.5);
  auto ids = chipIds(m.units);
  const ChipColors placeholder{t.background, t.line, t.faint, t.background, t.line, t.faint};
  std::vector<std::pair<std::string, ChipColors>> chips;
  for (const auto& id : ids) {
    if (id.empty()) {
      chips.push_back({"NO NPU", placeholder});
      continue;
    }
    // The id was taken from the same m.units, so the search finds it and the iterator can be
    // dereferenced. Its colours may still be absent from m.chips, and then the placeholder's are
    // used.
    auto it = std::find_if(m.units.begin(), m.units.end(), [&](const Unit& u) { return u.id == id; });
    auto c = m.chips.find(id);
    chips.push_back({it->baseLabel, c != m.chips.end() ? c->second : placeholder});
  }
  auto n = ksui::paint(l.contentWidth, 34, [chips, scale](cairo_t* cr, ksui::Size size) {
    auto slots = chipSlots(chips.size(), size.width);
    for (size_t i = 0; i < chips.size(); ++i) {
      const auto& [label, c] = chips[i];
      double x = slots[i].x, w = slots[i].width;
      // The half-pixel inset makes the 1 px stroke cover whole pixels, from y = 4 to 30; the text
      // is centred in that same band.
      ksui::roundedRect(cr, {x + 0.5, 4.5, w - 1, 25}, 13);
      ksui::setSourceColor(cr, c.fill);
      cairo_fill_preserve(cr);
      ksui::setSourceColor(cr, c.border);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      auto p = TextLayoutCache::instance().of(ellipsize(label, KsType::chip(), w - 8, scale), KsType::chip(), scale);
      double th = p->layout().height();
      p->paint(cr, {x + (w - p->width()) / 2, (26 - th) / 2 + 4}, c.text);
    }
  });
  n->key = "role-chips";
  std::string active = "No unit active";
  for (const auto& u : m.units)
    if (m.activeUnit && u.id == *m.activeUnit) active = u.baseLabel + " active";
  n->label = active;
  return n;
}

NodePtr lastResult(const HomeState& s, const Motion& m, const KsLayout& l,
                   const std::optional<std::string>& telemetryOverride) {
  const KsTokens& t = m.tokens;
  std::string title = s.lastTitle;
  if (title == "LAST RUN" && s.uploadNote) {
    std::string note = *s.uploadNote;
    std::transform(note.begin(), note.end(), note.begin(), [](unsigned char ch) { return char(std::toupper(ch)); });
    title += "  \xC2\xB7  " + note;
  }
  auto [text, color] = telemetryLine(s, m, telemetryOverride, l.contentWidth);
  std::vector<NodePtr> kids = {line(title, KsType::overline(), t.faint, "last-title"), spacer(2),
                               line(text, KsType::num(), color, "telemetry")};
  if (s.boxLine)
    kids.push_back(line(ellipsize(s.boxNote.value_or(""), KsType::num(), l.contentWidth), KsType::num(), t.muted,
                        "box-note"));
  auto col = ksui::column(std::move(kids));
  col->width = l.contentWidth;
  return col;
}

std::string fitProgressLabel(const std::string& label, double width, double textScale) {
  static const std::string kSeparator = "  \xC2\xB7  ";
  std::vector<std::string> forms{label};
  // Cuts one part more off the end each time: "A  ·  B  ·  C" yields itself, "A  ·  B" and "A".
  // The cut > 0 test skips an empty form and also keeps cut - 1 from wrapping round to npos, which
  // would start the search at the end again and never finish.
  for (size_t cut = label.rfind(kSeparator); cut != std::string::npos && cut > 0; cut = label.rfind(kSeparator, cut - 1))
    forms.push_back(label.substr(0, cut));
  return fitFirst(forms, KsType::num(), width, textScale);
}

NodePtr progressBlock(const Motion& m, const KsLayout& l, const std::string& label, double textScale) {
  const Motion* mp = &m;
  auto bar = ksui::paint(l.contentWidth, 6, [mp](cairo_t* cr, ksui::Size size) {
    fillPill(cr, 0, size.width, 6, mp->tokens.line);
    double len = mp->progress / 100 * size.width;
    if (len >= 1) fillPill(cr, 0, len, 6, mp->barColor);
  });
  bar->key = "progress-bar";
  bar->label = "Benchmark progress " + std::to_string(int64_t(std::lround(m.progress))) + "%";
  auto energy = ksui::paint(l.contentWidth, l.energyHeight(), [mp](cairo_t* cr, ksui::Size) {
    const KsTokens& t = mp->tokens;
    double p = pulse(mp->now);
    for (const auto& q : mp->particles) {
      double k = mp->running ? 1 + 0.35 * q.brightness * p : 1;
      circle(cr, q.x, q.y + 2.5 * std::sin(q.phase), q.radius * k, lerpColor(t.background, mp->unitColor, q.brightness));
    }
    for (const auto& s : mp->sparks) {
      // u goes from 0 at birth to 1 at the end of life, and a spark with no life counts as
      // finished. The radius shrinks to 40%, while u * u makes the colour fade slowly at first.
      double u = s.life > 0 ? s.age / s.life : 1;
      circle(cr, s.x, s.y, s.radius * (1 - 0.6 * u), lerpColor(s.color, t.background, u * u));
    }
  });
  energy->key = "energy";
  auto text = line(fitProgressLabel(label, l.contentWidth, textScale), KsType::num(),
                   m.flashColor("progress").value_or(m.tokens.muted), "progress-label");
  return ksui::column({bar, spacer(7), text, spacer(6), energy});
}

NodePtr pillButton(Motion& m, const KsLayout& l, PillActions a) {
  PillLabel label = pillLabel(m, a.armedByKey);
  bool sunk = m.now < m.pressedUntil;
  auto text = line(label.text, KsType::button(), label.color, "pill-label");
  auto pill = ksui::center(text);
  pill->fill = m.buttonColor;
  pill->radius = 14;
  pill->width = l.contentWidth;
  pill->height = 48;
  // While pressed the pill sits 1 px lower; the box's 52 px hold 48 + 3, so the blocks below don't
  // move.
  auto holder = ksui::positioned(pill, 0, sunk ? 3 : 2);
  auto box = ksui::stack({holder});
  box->width = l.contentWidth;
  box->height = 52;
  box->label = label.text;
  Motion* mp = &m;
  box->on.onDown = [down = a.onPressDown](const ksui::PointerEvent&) { if (down) down(); };
  box->on.onTap = a.onPressed;
  // hovered is set before the caller's hook runs, so a rebuild requested there reads the new
  // value.
  box->on.onEnter = [mp, h = a.onHover](const ksui::PointerEvent&) { mp->hovered = true; mp->poke(); if (h) h(); };
  box->on.onExit = [mp, h = a.onHover](const ksui::PointerEvent&) { mp->hovered = false; mp->poke(); if (h) h(); };
  // These are the conditions under which HomeScreen::pressBeat does nothing; the 0.6 s must stay
  // the same in both, or cursor and pill disagree.
  bool ignoring = m.stopping || (m.running && m.runStart && m.now - *m.runStart < 0.6);
  box->on.cursor = ignoring ? "default" : "pointer";
  return ksFocusable("run-button", a.onPressed, box, 14);
}

NodePtr quietActions(ksui::Engine& engine, Motion* motion, const KsLayout& l, const QuietActionsSpec& spec) {
  std::vector<NodePtr> links;
  auto link = [&](std::string text, std::string key, std::function<void()> fn) {
    links.push_back(quietLink(engine, motion, std::move(key), std::move(text), std::move(fn)));
  };
  if (spec.hasReports) link("View Reports", "view-report", spec.onReports);
  if (spec.onOpenLog) link("Open log", "open-log", spec.onOpenLog);
  link("Quit Kestrum", "quit", spec.onQuit);
  auto r = ksui::row(std::move(links), 18);
  auto fit = ksui::fitted(r);
  fit->key = "quiet-actions";
  auto holder = ksui::center(fit);
  holder->width = l.contentWidth;
  return holder;
}

}  // namespace ks::app
