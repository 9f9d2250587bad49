/*
 * Tells apart cards that share a device id by ranking their locations, so the numbers do not
 * depend on list order when each card reports its location. number_cards first fills in missing
 * locations, then collects the distinct ones per device id, then adds suffixes, and last separates
 * keys that still repeat. number_cards_text wraps it for plain text.
 */
#include "backends/ort/card_numbering.h"

#include <cstdio>
#include <map>
#include <set>

namespace ks_ort {

void number_cards(std::vector<TargetDef>& targets) {
  std::map<std::string, int> location_counter;
  std::map<std::string, std::set<std::string>> location_sets;
  std::map<std::string, int> key_counter;

  auto numbered = [](const TargetDef& t) { return t.role != "cpu" && !t.device_id.empty(); };

  for (auto& t : targets) {
    if (!numbered(t) || !t.location.empty()) continue;
    // Counted per provider and device id, so two providers that each list two such cards without
    // locations both give them #000001 and #000002.
    int n = ++location_counter[t.ep + "\n" + t.device_id];
    char buf[32];
    std::snprintf(buf, sizeof buf, "#%06d", n);
    t.location = buf;
  }
  for (const auto& t : targets)
    if (numbered(t)) location_sets[t.device_id].insert(t.location);

  for (auto& t : targets) {
    if (!numbered(t)) continue;
    const auto& locs = location_sets[t.device_id];
    if (locs.size() <= 1) continue;
    int n = 1;
    for (const auto& l : locs)
      if (l < t.location) ++n;
    std::string num = std::to_string(n);
    t.device_id += "#" + num;
    t.name += " #" + num;
    // The first card keeps its plain key, though its id and name do get #1.
    if (n > 1) t.key += "-" + num;
  }

  for (auto& t : targets) {
    int c = key_counter[t.key]++;
    if (c == 0) continue;
    unsigned dev = 0;
    // Only an id without a '#' suffix is used here. The skipped first field does not count for
    // sscanf, hence 1: a repeated key with pci-10de-2684 gets -9860, the decimal form of 2684 hex.
    if (t.device_id.rfind("pci-", 0) == 0 && t.device_id.find('#') == std::string::npos &&
        std::sscanf(t.device_id.c_str(), "pci-%*4x-%4x", &dev) == 1)
      t.key += "-" + std::to_string(dev);
    else
      t.key += "-" + std::to_string(c + 1);
  }
}

std::string number_cards_text(const char* text) {
  std::string in = text ? text : "";
  std::vector<TargetDef> targets;
  size_t start = 0;
  while (start <= in.size()) {
    size_t end = in.find('\n', start);
    if (end == std::string::npos) end = in.size();
    std::string line = in.substr(start, end - start);
    std::vector<std::string> fields;
    size_t f = 0;
    for (;;) {
      size_t tab = line.find('\t', f);
      if (tab == std::string::npos) {
        fields.push_back(line.substr(f));
        break;
      }
      fields.push_back(line.substr(f, tab - f));
      f = tab + 1;
    }
    // Empty fields count, so a blank location still makes six. Other lines, such as the empty one
    // after a final newline, are dropped.
    if (fields.size() == 6) {
      TargetDef t;
      t.key = fields[0];
      t.role = fields[1];
      t.ep = fields[2];
      t.device_id = fields[3];
      t.location = fields[4];
      t.name = fields[5];
      targets.push_back(std::move(t));
    }
    if (end == in.size()) break;
    start = end + 1;
  }
  number_cards(targets);
  std::string out;
  for (const auto& t : targets) out += t.key + "\t" + t.device_id + "\t" + t.name + "\n";
  return out;
}

}  // namespace ks_ort
