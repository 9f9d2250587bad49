/*
 * Gives the machine a stable id and pairs it with the scheme that produced it. The lookup asks for
 * the operating system's id first and hashes it under a build-time key; without one it falls back
 * to random bytes kept as JSON in the data folder. Results stay in a process-wide cache behind a
 * mutex, so a random id that could not be saved is still the same until the process ends. The
 * remaining functions place the install key in that folder and put the state of a key store into
 * words.
 */
#include "engine/platform/machine_identity.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "core/digest/hex.h"
#include "core/encoding/ascii_text.h"
#include "engine/platform/text_file.h"
// kMachineIdKey, generated from the KESTRUM_MACHINE_ID_KEY build setting.
#include "machine_id_key.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

bool isIdText(const std::string& s) {
  static const std::regex re("^[0-9a-f]{32}$");
  return std::regex_match(s, re);
}

// A missing file, broken JSON, a non-object and an id of the wrong form all come back as nothing,
// so the caller makes a new id and tries to replace the file.
std::optional<std::string> readKeptId(const fs::path& file) {
  try {
    auto text = readUtf8File(file.string());
    if (!text) return std::nullopt;
    Json j = Json::parse(*text);
    const Json* id = j.isObject() ? j.find("machine_id") : nullptr;
    if (id && id->isString() && isIdText(id->asString())) return id->asString();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::string randomIdOf(const std::string& dataDir) {
  const fs::path file = fs::path(dataDir) / "machine_id.json";
  if (auto kept = readKeptId(file)) return *kept;
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // OpenSSL seeds from the kernel; should it ever fail, ask the kernel directly.
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    urandom.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  }
  std::string id = hexOf(bytes, sizeof bytes);
  // Best effort: an id that cannot be saved still serves this process.
  try {
    fs::create_directories(dataDir);
    // Written beside the target and then renamed over it: a reader finds the old content or the
    // new, not half of it.
    const fs::path tmp = fs::path(dataDir) / "machine_id.json.tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << Json::object({{"machine_id", id}, {"scheme", kSchemeRandom}}).dump();
      // Flushed before the check so that a failed write shows up here; the inner scope then closes
      // the stream before the rename.
      out.flush();
      if (!out) throw std::runtime_error("write failed");
    }
    fs::rename(tmp, file);
  } catch (const std::exception&) {
  }
  return id;
}

}  // namespace

Json MachineIdentity::toJson() const { return Json::object({{"machine_id", machineId}, {"scheme", scheme}}); }

MachineIdentity MachineIdentity::fromJson(const Json& j) {
  return {j.at("machine_id").asString(), j.at("scheme").asString()};
}

std::optional<std::string> osMachineId(const std::string& sysRoot) {
  for (const char* source : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    const std::string path = underRoot(sysRoot, source);
    std::error_code ec;
    bool exists = fs::exists(path, ec);
    if (ec) return std::nullopt;
    if (!exists) continue;
    // A source that exists but cannot be read ends the search.
    auto text = readUtf8File(path);
    if (!text) return std::nullopt;
    std::string id = trim(*text);
    // A file that is blank after trimming counts as no id, and the next source is tried.
    if (id.empty()) continue;
    // The hash covers these exact bytes, so a change of letter case here would change the ids
    // already handed out.
    for (char& c : id) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return id;
  }
  return std::nullopt;
}

std::string hashMachineId(const std::string& osId) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), kMachineIdKey, static_cast<int>(sizeof kMachineIdKey),
       reinterpret_cast<const unsigned char*>(osId.data()), osId.size(), md, &n);
  // The digest is 32 bytes, or 64 hex digits; keeping 32 digits gives the same length as a random
  // id.
  return hexOf(md, n).substr(0, 32);
}

MachineIdentity machineIdentity(const std::string& dataDir, const std::string& sysRoot) {
  static std::mutex mu;
  static std::map<std::pair<std::string, std::string>, MachineIdentity> cache;
  // Held through the file work as well: two threads asking at once could otherwise each make a
  // random id, and only one of them would stay in the file.
  std::lock_guard<std::mutex> lock(mu);
  auto key = std::make_pair(sysRoot, dataDir);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  MachineIdentity id;
  if (auto os = osMachineId(sysRoot)) {
    id = {hashMachineId(*os), kSchemeOsMachineId};
  } else {
    id = {randomIdOf(dataDir), kSchemeRandom};
  }
  cache.emplace(key, id);
  return id;
}

MachineIdentity machineIdentity(const std::string& dataDir) { return machineIdentity(dataDir, "/"); }

FileInstallKeyStore platformInstallKeyStore(const std::string& dataDir) {
  return FileInstallKeyStore((fs::path(dataDir) / "install_key").string());
}

std::string describeInstallKeyStore(const InstallKeyStore& store) {
  try {
    return store.readSeed() ? "file" : "none yet (file)";
  } catch (const std::exception& e) {
    return std::string("unreadable (") + e.what() + ")";
  }
}

}  // namespace ks
