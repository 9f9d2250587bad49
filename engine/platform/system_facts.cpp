/*
 * Collects facts about the machine as JSON from text files below a root folder, with sysconf as
 * the fallback for the core count. The other probes answer null when their source is absent or
 * does not parse. The collector starts from fixed entries and lays the non-null facts over them;
 * facts handed in by the caller take the place of the probes altogether. The probes fill one
 * object, so an exception in one of them drops the whole set and leaves the fixed entries.
 */
#include "engine/platform/system_facts.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <vector>

#include "core/encoding/ascii_text.h"
#include "engine/platform/text_file.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

// Python's round(x, 1): the exact binary value rounded half to even (glibc's printf is exact).
double roundOneDecimal(double x) {
  char buf[64];
  // 0.25 is an exact tie and gives 0.2, while 0.75 gives 0.8. Printing and parsing follow the same
  // locale, so the decimal mark written is the one read back.
  std::snprintf(buf, sizeof buf, "%.1f", x);
  return std::strtod(buf, nullptr);
}

Json cpuName(const std::string& root) {
  std::string text = readUtf8File(underRoot(root, "/proc/cpuinfo")).value_or("");
  for (const auto& line : split(text, '\n')) {
    std::string l = lower(line);
    // The label test ignores case, but the value is cut from the original line and keeps its
    // spelling. The first labelled line with a colon wins.
    if (l.rfind("model name", 0) != 0 && l.rfind("hardware", 0) != 0) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    return trim(std::string_view(line).substr(colon + 1));
  }
  return nullptr;
}

Json deviceModel(const std::string& root) {
  auto text = readUtf8File(underRoot(root, "/proc/device-tree/model"));
  if (!text) return nullptr;
  // Device tree strings end in a zero byte, so NUL is stripped along with newlines and spaces.
  static const std::regex edges("^[\\x00\\n ]+|[\\x00\\n ]+$");
  return std::regex_replace(*text, edges, "");
}

Json ramGb(const std::string& root) {
  std::string text = readUtf8File(underRoot(root, "/proc/meminfo")).value_or("");
  // Only the first line is used. "MemTotal: 16384000 kB" has 16384000 as its second piece; divided
  // twice by 1024 that is 15.625, which is returned as 15.6.
  std::string first = split(text, '\n').front();
  static const std::regex ws("\\s+");
  std::vector<std::string> parts(std::sregex_token_iterator(first.begin(), first.end(), ws, -1),
                                 std::sregex_token_iterator());
  // Python's re.split keeps a trailing empty piece that sregex_token_iterator drops; only the second matters.
  if (parts.size() < 2 || parts[1].empty() ||
      !std::all_of(parts[1].begin(), parts[1].end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return nullptr;
  }
  double kb = std::strtod(parts[1].c_str(), nullptr);
  return roundOneDecimal(kb / 1024 / 1024);
}

// Counts "0-3,6,8-9" style lists; nothing when the text is not one.
std::optional<int64_t> countCpuList(const std::string& text) {
  static const std::regex item("^([0-9]+)(?:-([0-9]+))?$");
  int64_t n = 0;
  std::string s = trim(text);
  if (s.empty()) return std::nullopt;
  for (const std::string& piece : split(s, ',')) {
    std::smatch m;
    // One malformed piece rejects the whole list, and cpuCores then turns to sysconf rather than
    // reporting a partial count.
    if (!std::regex_match(piece, m, item)) return std::nullopt;
    long a = std::stol(m[1].str());
    long b = m[2].matched ? std::stol(m[2].str()) : a;
    if (b < a) return std::nullopt;
    // Both ends of a range count: "0-3,6,8-9" adds 4, 1 and 2, which makes 7.
    n += b - a + 1;
  }
  return n;
}

Json cpuCores(const std::string& root) {
  if (auto text = readUtf8File(underRoot(root, "/sys/devices/system/cpu/online"))) {
    if (auto n = countCpuList(*text)) return *n;
  }
  // This asks the running system and ignores the root folder; a result of zero or less becomes 1.
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int64_t>(n > 0 ? n : 1);
}

Json npus(const std::string& root) {
  const fs::path accel = underRoot(root, "/sys/class/accel");
  std::error_code ec;
  if (!fs::is_directory(accel, ec)) return nullptr;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(accel)) names.push_back(e.path().filename().string());
  if (names.empty()) return nullptr;
  // Directory iteration has no fixed order, so sorting keeps the list the same from one call to
  // the next.
  std::sort(names.begin(), names.end());
  JsonArray out;
  for (const auto& name : names) {
    Json driver = nullptr;
    // The driver entry is a link, and the last part of its resolved path is what gets recorded.
    // When it cannot be resolved, the device is still listed, with null in that place.
    fs::path real = fs::canonical(accel / name / "device" / "driver", ec);
    if (!ec) driver = real.filename().string();
    out.push_back(Json::object({{"name", name}, {"vendor", nullptr}, {"driver_version", driver}}));
  }
  return Json(std::move(out));
}

Json onAcPower(const std::string& root) {
  for (const char* supply : {"AC", "ACAD", "AC0", "ADP1"}) {
    auto text = readUtf8File(underRoot(root, std::string("/sys/class/power_supply/") + supply + "/online"));
    // The first supply whose file can be read decides, even when it says 0. Null means that none
    // could be read, which is different from false.
    if (text) return trim(*text) == "1";
  }
  return nullptr;
}

JsonObject linuxFacts(const std::string& root) {
  JsonObject f;
  auto osRelease = readUtf8File(underRoot(root, "/proc/sys/kernel/osrelease"));
  f.set("os_version", osRelease ? Json(trim(*osRelease)) : Json(nullptr));
  f.set("cpu", cpuName(root));
  f.set("device_model", deviceModel(root));
  f.set("ram_gb", ramGb(root));
  f.set("cpu_cores", cpuCores(root));
  f.set("npu", npus(root));
  f.set("on_ac_power", onAcPower(root));
  return f;
}

}  // namespace

std::string archName() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

Json collectSystem(const std::string& sysRoot, const JsonObject* gathered) {
  JsonObject facts;
  facts.set("os", "Linux");
  facts.set("arch", archName());
  facts.set("python", nullptr);
  // No processor emulation is detected on this platform, so "emulated" never appears.
  JsonObject gatheredFacts;
  // An empty object still counts as given: the probes do not run and the fixed entries remain
  // alone.
  if (gathered != nullptr) {
    gatheredFacts = *gathered;
  } else {
    try {
      gatheredFacts = linuxFacts(sysRoot);
    } catch (const std::exception&) {
      gatheredFacts = JsonObject();
    }
  }
  for (const auto& [key, value] : gatheredFacts) {
    // A fact that could not be read gets no key at all, while "python" stays an explicit null
    // unless a gathered value replaces it. Gathered values can replace the other fixed entries
    // too.
    if (!value.isNull()) facts.set(key, value);
  }
  return Json(std::move(facts));
}

std::string chipLabel(const Json& facts) {
  for (const char* key : {"cpu", "device_model", "arch"}) {
    // Facts that are not an object fail all three lookups and end in "Unknown".
    const Json* v = facts.isObject() ? facts.find(key) : nullptr;
    if (v == nullptr || v->isNull()) continue;
    return v->isString() ? v->asString() : v->dump();
  }
  return "Unknown";
}

}  // namespace ks
