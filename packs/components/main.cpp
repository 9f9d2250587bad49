// Builds the release data of a slim build from a workload pack: one content-addressed object per
// pack file (and per pinned NVIDIA library), the component table, and a C++ source that carries the
// table, the pack's manifest (Base64) and its digest into the program.
//   kestrum-components <pack> <objects folder> <generated source> [<pins.json> <NVIDIA library folder>]
// The pins file maps platform -> library file name -> SHA-256; each file is read from
// <NVIDIA library folder>/<platform>/<file name> and must have its pinned digest.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/encoding/base64.h"
#include "core/json/json.h"
#include "core/model/suite.h"
#include "core/digest/file_hashing.h"
#include "packs/components/object_writer.h"

namespace fs = std::filesystem;

namespace {

struct Source {
  fs::path path;
  bool folder = false;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": cannot read");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool isDigest(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Every file the manifest names with a digest, checked against it; keyed by digest.
void addPackFiles(const fs::path& pack, std::map<std::string, Source>& out) {
  ks::Suite suite = ks::loadSuite(pack);
  for (const auto& w : suite.workloads) {
    for (const auto& v : w->variants) {
      for (const ks::PackFile& f : w->files(v)) {
        if (!f.sha256) continue;
        std::error_code ec;
        if (!fs::exists(f.path, ec)) throw std::runtime_error(f.path.string() + ": named by the manifest but missing");
        const std::string have = ks::sha256Path(f.path.string());
        if (have != *f.sha256)
          throw std::runtime_error(f.path.string() + ": the manifest gives " + *f.sha256 + ", the file hashes to " + have);
        out[have] = {f.path, fs::is_directory(f.path, ec)};
      }
    }
  }
}

ks::Json addPins(const fs::path& pinsFile, const fs::path& libs, std::map<std::string, Source>& out) {
  ks::Json pins;
  try {
    pins = ks::Json::parse(readFile(pinsFile));
  } catch (const ks::JsonParseError& e) {
    throw std::runtime_error(pinsFile.string() + ": not JSON (" + e.what() + ")");
  }
  if (!pins.isObject()) throw std::runtime_error(pinsFile.string() + ": must be an object of platforms");
  ks::JsonObject table;
  for (const auto& [platform, files] : pins.asObject()) {
    if (!files.isObject()) throw std::runtime_error(pinsFile.string() + ": \"" + platform + "\" must be an object");
    ks::JsonObject sorted;
    for (const auto& [name, sha] : files.asObject()) {
      const std::string where = pinsFile.string() + ": " + platform + " " + name;
      if (!sha.isString() || !isDigest(sha.asString())) throw std::runtime_error(where + ": the pin must be 64 lower-case hex");
      if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        throw std::runtime_error(where + ": not a plain file name");
      const fs::path file = libs / platform / name;
      const std::string have = ks::sha256File(file.string());
      if (have != sha.asString()) throw std::runtime_error(file.string() + ": does not match its pin " + sha.asString());
      out[have] = {file, false};
      sorted.set(name, sha);
    }
    table.set(platform, ks::Json(std::move(sorted)));
  }
  return ks::Json(std::move(table));
}

ks::Json writeObjects(const std::map<std::string, Source>& sources, const fs::path& outDir) {
  fs::create_directories(outDir);
  const unsigned jobs = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  std::vector<std::pair<std::string, Source>> items(sources.begin(), sources.end());
  std::vector<ks::Json> done(items.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next++) < items.size();) {
      const auto& [sha, src] = items[i];
      const fs::path object = outDir / (sha + ".gz");
      kspack::WrittenObject w = fs::exists(object) ? kspack::describeObject(object) : kspack::writeObject(src.path, object);
      const int64_t size = src.folder ? [&] {
        int64_t sum = 0;
        for (const auto& f : ks::packageFiles(src.path.string())) sum += static_cast<int64_t>(fs::file_size(f.full));
        return sum;
      }() : static_cast<int64_t>(fs::file_size(src.path));
      done[i] = ks::Json::object({{"gz_sha", w.gzSha}, {"gz_size", w.gzSize}, {"kind", src.folder ? "tar" : "file"},
                                  {"sha", sha}, {"size", size}});
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < jobs; ++t) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  // Objects of earlier packs go: the folder holds one object per row.
  for (const auto& entry : fs::directory_iterator(outDir)) {
    const std::string name = entry.path().filename().string();
    const bool gz = name.size() > 3 && name.ends_with(".gz");
    if ((gz && !sources.count(name.substr(0, name.size() - 3))) || name.ends_with(".tmp")) fs::remove(entry.path());
  }
  return ks::Json(ks::JsonArray(done.begin(), done.end()));
}

std::string cppText(const std::string& text) {
  std::string out = "R\"ks_data(" + text + ")ks_data\"";
  if (text.find(")ks_data\"") != std::string::npos) throw std::runtime_error("text holds the raw-string delimiter");
  return out;
}

std::string generatedSource(const std::string& table, const std::string& manifest, const ks::Suite& suite) {
  const std::string b64 = ks::base64Encode(manifest);
  std::string lines;
  for (size_t i = 0; i < b64.size(); i += 4096) lines += "\n    \"" + b64.substr(i, 4096) + "\"";
  if (b64.empty()) lines = "\"\"";
  return "// Generated by kestrum-components from the bundled pack; do not edit.\n"
         "#include \"core/config/release_data.h\"\n\nnamespace ks {\n\n"
         "const char* builtinComponentTableJson() {\n  return " + cppText(table) + ";\n}\n\n"
         "const char* builtinSlimManifestBase64() {\n  return" + lines + ";\n}\n\n"
         "const char* builtinManifestVersion() { return " + cppText(suite.version) + "; }\n\n"
         "const char* builtinManifestSha256() { return \"" + suite.manifestSha256 + "\"; }\n\n}  // namespace ks\n";
}

void writeAtomically(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  const fs::path tmp = path.string() + ".tmp";
  std::ofstream(tmp, std::ios::binary | std::ios::trunc) << text;
  fs::rename(tmp, path);
}

int run(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    std::cerr << "usage: kestrum-components <pack> <objects folder> <generated source> [<pins.json> <NVIDIA libraries>]\n";
    return 2;
  }
  const fs::path pack = argv[1], outDir = argv[2], source = argv[3];
  std::map<std::string, Source> sources;
  addPackFiles(pack, sources);
  ks::Json nvidia = ks::Json::object();
  if (argc == 6) nvidia = addPins(argv[4], argv[5], sources);
  ks::Json rows = writeObjects(sources, outDir);
  const std::string table = ks::Json::object({{"components", rows}, {"nvidia", nvidia}}).dump();
  writeAtomically(outDir / "components.json", table);
  const ks::Suite suite = ks::loadSuite(pack);
  writeAtomically(source, generatedSource(table, readFile(pack / "manifest.json"), suite));
  std::cout << "kestrum-components: " << rows.size() << " objects in " << outDir.string() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "kestrum-components: " << e.what() << "\n";
    return 1;
  }
}
