// Renders result records to HTML files for the browser checks:
//   report-render <out folder> [--history rows.json] [--as name] record.json...
// Each page is written as <out folder>/<record file name without .json>.html (or <name>.html).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "core/json/json.h"
#include "core/files/whole_file.h"
#include "report/page.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 3) {
    std::cerr << "usage: report-render <out folder> [--history rows.json] [--as name] record.json...\n";
    return 2;
  }
  const fs::path out = argv[1];
  fs::create_directories(out);
  std::optional<ks::JsonArray> history;
  std::optional<std::string> as;
  try {
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--history" && i + 1 < argc) {
        history = ks::Json::parse(ks::readTextFile(argv[++i])).asArray();
      } else if (arg == "--as" && i + 1 < argc) {
        as = argv[++i];
      } else {
        const ks::Json record = ks::Json::parse(ks::readTextFile(arg));
        ks::report::RenderOptions options;
        options.history = history ? &*history : nullptr;
        std::ofstream(out / (as.value_or(fs::path(arg).stem().string()) + ".html"), std::ios::binary)
            << ks::report::renderHtml(record, options);
        as.reset();
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "report-render: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
