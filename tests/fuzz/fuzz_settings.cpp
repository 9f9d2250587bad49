// The desktop's and the command line's settings.json: any file reads as the eight settings, and
// changing one keeps every other value of a good file and the bytes of a malformed one (put aside as
// settings.json.bad-<stamp>).
// Values are compared only for UTF-8 files: the writer, which writes ASCII, reads a stray byte as a
// character of its own, and such a file is not JSON text to begin with.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config/settings.h"
#include "core/worker/worker_protocol.h"
#include "tests/fuzz/fuzz_temp.h"

namespace {

std::string dumped(const ks::JsonObject& o) { return ks::Json(o).dump(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& dir = ksfuzz::tempDir();
  ksfuzz::emptyDir(dir);
  const auto file = dir / ks::kSettingsFileName;
  ksfuzz::writeFile(file, ksfuzz::text(data, size));
  const ks::JsonObject before = ks::loadSettings(dir);
  const ks::JsonObject defaults = ks::defaultSettings();
  if (before.size() != defaults.size()) std::abort();
  for (const auto& [key, value] : defaults)
    if (!before.contains(key)) std::abort();
  (void)ks::termsAccepted(before);

  bool good = false;
  try {
    good = ks::Json::parse(ksfuzz::text(data, size)).isObject();
  } catch (const ks::JsonParseError&) {
  }
  const ks::JsonObject after = ks::setSetting("quick", true, dir);
  ks::JsonObject want = before;
  want.set("quick", true);
  const ks::JsonObject reread = ks::loadSettings(dir);
  const ks::Json* quick = reread.find("quick");
  if (reread.size() != defaults.size() || quick == nullptr || *quick != ks::Json(true)) std::abort();
  if (ks::isStrictUtf8(ksfuzz::text(data, size)) && (dumped(after) != dumped(want) || dumped(reread) != dumped(want)))
    std::abort();
  std::vector<std::filesystem::path> aside;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind(std::string(ks::kSettingsFileName) + ".bad-", 0) == 0) aside.push_back(e.path());
  if (aside.size() != (good ? 0u : 1u)) std::abort();
  if (!good && ksfuzz::readFile(aside.front()) != ksfuzz::text(data, size)) std::abort();
  return 0;
}
