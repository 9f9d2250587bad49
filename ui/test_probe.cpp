/*
 * Reads the test switches on first use and keeps them in function statics, so later changes to the
 * environment have no effect. The writers append event lines, or build a file beside its target
 * and rename it into place.
 */
#include "ui/test_probe.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "ui/json_text.h"

namespace ksui {

namespace {
std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

bool testMode() {
  static const bool on = std::getenv("KSUI_TEST_MODE") != nullptr;
  return on;
}

const std::string& dumpPath() {
  static const std::string p = envOr("KSUI_DUMP");
  return p;
}

const std::string& pngPath() {
  static const std::string p = envOr("KSUI_PNG");
  return p;
}

void testEvent(const std::string& name, const std::string& fields) {
  if (dumpPath().empty()) return;
  std::ofstream out(dumpPath() + ".events", std::ios::app);
  // fields goes in as given, so it must already be valid JSON members.
  out << "{\"event\":" << jsonString(name) << ",\"t_us\":" << g_get_monotonic_time()
      << (fields.empty() ? "" : ",") << fields << "}\n";
}

void writeAtomically(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    // The inner block closes, and so flushes, the file before the rename.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return;
  }
  std::rename(tmp.c_str(), path.c_str());
}

void writePngAtomically(const std::string& path, cairo_surface_t* surface) {
  std::string tmp = path + ".tmp.png";
  if (cairo_surface_write_to_png(surface, tmp.c_str()) == CAIRO_STATUS_SUCCESS) std::rename(tmp.c_str(), path.c_str());
}

}  // namespace ksui
