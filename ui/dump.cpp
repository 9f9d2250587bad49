// The node dump: what tests read to find, click and check nodes by key.
#include <cmath>
#include <cstdio>

#include "ui/engine.h"
#include "ui/json_text.h"

namespace ksui {

// Writes the engine's state and its node tree as one JSON object. Engine::dumpJson puts the frame
// counters, route and focus state first, then dumpNode walks the tree depth first and adds nodes
// to a single flat array, parents before children. Strings go through jsonString, which leaves
// bytes from 0x80 up as they are, so UTF-8 text stays readable.
std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

// JSON has no infinity or NaN, so these become null. Six significant digits hide rounding noise:
// 1234.5678 is written as 1234.57.
std::string jsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

namespace {

void dumpNode(const Node& n, const std::string& focused, std::string& out, bool& first) {
  // A node without key, text and label gets no entry, but its children are still visited. The
  // shared first flag keeps the commas right across the whole recursion.
  bool worth = !n.key.empty() || !n.text.empty() || !n.label.empty();
  if (worth) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += "{\"key\":" + jsonString(n.key) + ",\"kind\":" + jsonString(kindName(n.kind));
    if (!n.text.empty()) out += ",\"text\":" + jsonString(n.text);
    out += ",\"rect\":[" + jsonNumber(n.rect.x) + "," + jsonNumber(n.rect.y) + "," + jsonNumber(n.rect.width) + "," +
           jsonNumber(n.rect.height) + "]";
    bool isText = n.kind == Kind::Text || n.kind == Kind::Paragraph;
    if (isText) out += ",\"color\":" + jsonString(n.color.hex());
    else if (n.fill) out += ",\"color\":" + jsonString(n.fill->hex());
    if (!n.label.empty()) out += ",\"label\":" + jsonString(n.label);
    if (n.opacity < 1) out += ",\"opacity\":" + jsonNumber(n.opacity);
    if (!n.key.empty() && n.key == focused) out += ",\"focused\":true";
    out += "}";
  }
  for (const auto& c : n.children) dumpNode(*c, focused, out, first);
}

}  // namespace

std::string Engine::dumpJson(const std::string& windowJson) const {
  std::string out = "{\"frame\":" + std::to_string(scheduler_.frames()) + ",\"builds\":" + std::to_string(builds_);
  // windowJson is pasted in unescaped, so it must already be valid JSON.
  out += ",\"window\":" + (windowJson.empty() ? std::string("{}") : windowJson);
  out += ",\"routes\":" + std::to_string(routeCount());
  // A screenshot shows what a person sees once no route fades and nothing moves.
  out += std::string(",\"fading\":") + (animating() ? "true" : "false");
  out += std::string(",\"ticking\":") + (ticking() ? "true" : "false");
  out += ",\"focused\":" + jsonString(focused_) + ",\"focus_visible\":" + (showFocus_ ? "true" : "false");
  out += ",\"lifecycle\":" + jsonString(lifecycleName(lifecycle_));
  out += ",\"selection\":" + jsonString(selectedText());
  out += ",\"args\":[";
  for (size_t i = 0; i < entryArguments.size(); ++i) out += (i ? "," : "") + jsonString(entryArguments[i]);
  out += "],\"nodes\":[";
  bool first = true;
  // While focus is not shown no node is marked as focused, though the "focused" field above still
  // names the key.
  if (tree_) dumpNode(*tree_, showFocus_ ? focused_ : "", out, first);
  return out + "\n]}\n";
}

}  // namespace ksui
