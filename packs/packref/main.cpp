// kestrum-packref: computes a workload pack's reference outputs on the CPU in fp32 through a backend library.
//
//   kestrum-packref --lib <libkestrum_ort.so> --jobs <jobs.json>
//   kestrum-packref --lib <libkestrum_ort.so> --open <model.onnx>   (exit 3 when no session opens)
//
// jobs.json: {"jobs": [{"model": <.onnx>, "sets": [{"inputs": {<name>: <.npy>}, "out": <folder>}]}]}
// Each set's outputs are written to its folder as <i>.npy with index.json listing their names in order.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/json/json.h"
#include "core/files/atomic_write.h"
#include "packs/packref/backend_library.h"
#include "packs/packref/npy_file.h"

namespace fs = std::filesystem;
using ks::Json;
using ks::packref::BackendLibrary;
using ks::packref::NamedArray;

namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot open");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void runJob(const BackendLibrary& lib, const std::string& key, const Json& job) {
  const std::string& model = job.at("model").asString();
  auto session = lib.open(key, model);
  for (const Json& set : job.at("sets").asArray()) {
    std::vector<NamedArray> inputs;
    for (const auto& [name, file] : set.at("inputs").asObject())
      inputs.push_back(NamedArray{name, ks::packref::readNpy(file.asString())});
    fs::path out = set.at("out").asString();
    fs::create_directories(out);
    Json names = Json::array();
    std::vector<NamedArray> outputs = session->predict(inputs);
    for (size_t i = 0; i < outputs.size(); ++i) {
      ks::packref::writeNpy((out / (std::to_string(i) + ".npy")).string(), outputs[i].array);
      names.push_back(outputs[i].name);
    }
    ks::atomicWrite(out / "index.json", Json::object({{"outputs", names}}).dump());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string libPath, jobsPath, openPath;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--lib") libPath = argv[i + 1];
    else if (a == "--jobs") jobsPath = argv[i + 1];
    else if (a == "--open") openPath = argv[i + 1];
  }
  if (libPath.empty() || jobsPath.empty() == openPath.empty()) {
    std::fprintf(stderr, "usage: kestrum-packref --lib <backend library> (--jobs <jobs.json> | --open <model>)\n");
    return 2;
  }
  try {
    BackendLibrary lib(libPath);
    std::string key = lib.cpuTargetKey();
    if (!openPath.empty()) {
      try {
        lib.open(key, openPath);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrum-packref: %s\n", e.what());
        return 3;
      }
      return 0;
    }
    Json jobs = Json::parse(readText(jobsPath));
    for (const Json& job : jobs.at("jobs").asArray()) {
      try {
        runJob(lib, key, job);
      } catch (const std::exception& e) {
        throw std::runtime_error(job.get("model").isString() ? job.at("model").asString() + ": " + e.what() : e.what());
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrum-packref: %s\n", e.what());
    return 1;
  }
  return 0;
}
