/*
 * Builds the list of GPU targets by asking the driver for each device, or the test double when one
 * is loaded, and dropping devices that cannot be identified. For each device, identity comes
 * first, because the id and name are derived from the PCI device number and model it supplies.
 * name_targets then sorts and numbers the complete list, and targets() keeps the result behind a
 * mutex for the life of the process. The sysfs and procfs readers take a root prefix, which is
 * empty for the live system.
 */
#include "backends/cublaslt/discovery.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "backends/common/ascii.h"
#include "backends/common/ksjson.h"
#include "backends/common/target_json.h"
#include "backends/cublaslt/loader.h"

namespace ks_lt {

namespace {

using IdentityFn = int (*)(int ordinal, int* pci_device, char* bus, int bus_size, char* model, int model_size);

std::string trim_blanks(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Identity from the test double; false skips the device.
bool fake_identity(void* handle, TargetDef& t) {
  auto identity = reinterpret_cast<IdentityFn>(dlsym(handle, "ksfake_identity"));
  if (identity == nullptr) return false;
  int pci = 0;
  char bus[64] = {};
  char model[256] = {};
  if (identity(t.ordinal, &pci, bus, sizeof bus, model, sizeof model) == 0) return false;
  // Terminates both texts even if the callback filled the whole buffer.
  bus[sizeof bus - 1] = '\0';
  model[sizeof model - 1] = '\0';
  t.pci_device = pci;
  t.bus_id = bus;
  t.model = model;
  return true;
}

// Identity from the real driver and the system's device files; false skips the device.
bool driver_identity(const Driver& d, CUdevice dev, TargetDef& t) {
  char bus[32] = {};
  if (d.cuDeviceGetPCIBusId(bus, sizeof bus, dev) != 0) return false;
  bus[sizeof bus - 1] = '\0';
  t.bus_id = ksc::ascii::lower(bus);
  // sysfs and procfs use a shorter domain than the driver may report, so the folder name is
  // derived while bus_id keeps the full form.
  const std::string sys_name = system_bus_name(t.bus_id);
  t.pci_device = read_pci_device("", sys_name);
  if (t.pci_device == 0) return false;
  t.model = read_proc_model("", sys_name);
  // The driver's own device name is asked for only when procfs gives no model.
  if (t.model.empty()) {
    char name[256] = {};
    if (d.cuDeviceGetName(name, sizeof name, dev) == 0) {
      name[sizeof name - 1] = '\0';
      t.model = name;
    }
  }
  return !t.model.empty();
}

void fill_device_facts(const Driver& d, CUdevice dev, TargetDef& t) {
  int integrated = 0;
  d.cuDeviceGetAttribute(&integrated, kAttrIntegrated, dev);
  t.kind = integrated != 0 ? "igpu" : "dgpu";
  d.cuDeviceGetAttribute(&t.cc_major, kAttrCcMajor, dev);
  d.cuDeviceGetAttribute(&t.cc_minor, kAttrCcMinor, dev);
  CUuuid uuid{};
  if (d.cuDeviceGetUuid_v2(&uuid, dev) == 0) {
    // Two digits plus the terminator. The bytes are unsigned, so values from 0x80 up still print
    // as two digits.
    char hex[3];
    for (unsigned char b : uuid.bytes) {
      std::snprintf(hex, sizeof hex, "%02x", b);
      t.uuid += hex;
    }
  }
  char id[32];
  // Device number 9860 gives "pci-10de-2684". Identical models share this id, which is what
  // number_identical groups by.
  std::snprintf(id, sizeof id, "pci-10de-%04x", static_cast<unsigned>(t.pci_device));
  t.id = id;
  t.name = t.model + " (cuBLASLt)";
  t.precisions = precisions_for(t.cc_major, t.cc_minor);
}

std::vector<TargetDef> discover() {
  std::vector<TargetDef> out;
  const Driver* d = driver(nullptr);
  if (d == nullptr) return out;
  void* fake = fake_handle();
  int count = 0;
  if (d->cuDeviceGetCount(&count) != 0 || count < 1) return out;
  for (int ordinal = 0; ordinal < count; ++ordinal) {
    CUdevice dev = 0;
    // One failing device is skipped and does not end the discovery of the others.
    if (d->cuDeviceGet(&dev, ordinal) != 0) continue;
    TargetDef t;
    t.ordinal = ordinal;
    if (!(fake ? fake_identity(fake, t) : driver_identity(*d, dev, t))) continue;
    fill_device_facts(*d, dev, t);
    out.push_back(std::move(t));
  }
  name_targets(out);
  return out;
}

// Ranks devices with the same id by bus id. Two alike become "#1" and "#2" in id and name, while
// their keys become "gpu" and "gpu-2", so the first keeps the plain key. All groups are collected
// before any id is changed, as the suffix would break the lookup.
void number_identical(std::vector<TargetDef>& list) {
  std::map<std::string, std::set<std::string>> buses;  // sets iterate in ascending byte order
  for (const auto& t : list) buses[t.id].insert(t.bus_id);
  for (auto& t : list) {
    const auto& group = buses[t.id];
    if (group.size() < 2) continue;
    const std::string n = std::to_string(std::distance(group.begin(), group.find(t.bus_id)) + 1);
    t.id += "#" + n;
    t.name += " #" + n;
    if (n != "1") t.key += "-" + n;
  }
}

// Different models can still share a key, since numbering works per id. A second "gpu" with device
// number 9860 becomes "gpu-9860" (decimal here, unlike the id), and if that was already seen a
// count is appended. Earlier entries keep their keys, so the result depends on the sort.
void unique_keys(std::vector<TargetDef>& list) {
  std::map<std::string, int> seen;
  for (auto& t : list) {
    if (++seen[t.key] == 1) continue;
    t.key += "-" + std::to_string(t.pci_device);
    const int again = ++seen[t.key];
    if (again > 1) t.key += "-" + std::to_string(again);
  }
}

}  // namespace

const std::vector<TargetDef>& targets() {
  static std::mutex mu;
  static bool done = false;
  static std::vector<TargetDef> list;
  // Held during discovery too, so concurrent first callers wait for the finished list. It is not
  // modified afterwards, which lets callers read the returned reference without the lock.
  std::lock_guard<std::mutex> lock(mu);
  if (!done) {
    done = true;
    list = discover();
  }
  return list;
}

std::vector<std::string> precisions_for(int32_t cc_major, int32_t cc_minor) {
  std::vector<std::string> p = {"fp16", "bf16"};
  if (cc_major > 7) {
    p.push_back("tf32");
    // 8.9 gets fp8 but 8.6 does not; 7.5 gets neither tf32 nor fp8.
    if ((cc_major == 8 && cc_minor == 9) || (cc_major >= 9 && cc_major <= 12)) p.push_back("fp8");
  }
  p.push_back("a8w8");
  return p;
}

// Sorting by bus id makes the numbering independent of the driver's device order. Run it once per
// list: suffixes are appended, so a second run would add more.
void name_targets(std::vector<TargetDef>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const TargetDef& a, const TargetDef& b) { return a.bus_id < b.bus_id; });
  number_identical(list);
  unique_keys(list);
}

// "00000000:01:00.0" becomes "0000:01:00.0", while "00010000:01:00.0" keeps its fifth digit as
// "10000:01:00.0". With fewer than two colons there is no domain to shorten, and the text is
// returned unchanged.
std::string system_bus_name(const std::string& bus_id) {
  const size_t colon = bus_id.find(':');
  if (colon == std::string::npos || bus_id.find(':', colon + 1) == std::string::npos) return bus_id;
  size_t start = 0;
  while (colon - start > 4 && bus_id[start] == '0') ++start;
  return bus_id.substr(start);
}

int32_t read_pci_device(const std::string& root, const std::string& bus) {
  std::ifstream in(root + "/sys/bus/pci/devices/" + bus + "/device");
  std::string line;
  if (!in || !std::getline(in, line)) return 0;
  // Base 16 accepts a leading "0x". Text that is not a number yields 0, the same answer as an
  // unreadable file.
  return static_cast<int32_t>(std::strtoul(line.c_str(), nullptr, 16));
}

std::string read_proc_model(const std::string& root, const std::string& bus) {
  std::ifstream in(root + "/proc/driver/nvidia/gpus/" + bus + "/information");
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 tests only the start of the line; 6 is the length of "Model:".
    if (line.rfind("Model:", 0) == 0) return trim_blanks(line.substr(6));
  }
  return "";
}

std::string targets_json(const std::vector<TargetDef>& list) {
  ksjson::Writer w('[');
  for (const auto& t : list) {
    w.open('{');
    ksc::write_target_head(w, t.key, "gpu", t.name, "NVIDIA", t.precisions);
    w.key("options");
    w.open('{');
    w.close('}');
    ksc::write_device(w, t.kind, t.model, t.id);
    w.close('}');
  }
  w.close(']');
  return w.out;
}

}  // namespace ks_lt
