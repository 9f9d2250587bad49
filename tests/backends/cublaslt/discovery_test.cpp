// Discovery's pure parts: the device-file readers on fixture files, the precision ladder and the naming.
#include "backends/cublaslt/discovery.h"

#include <gtest/gtest.h>

namespace ks_lt {
namespace {

// The readers take a root directory as their first argument, which lets a fixture tree take the
// place of the real one.
const std::string kRoot = std::string(KS_LT_FIXTURES) + "/root";

TEST(CublasltDeviceFiles, PciDeviceIdFromSysfs) {
  EXPECT_EQ(read_pci_device(kRoot, "0000:01:00.0"), 0x2684);
  EXPECT_EQ(read_pci_device(kRoot, "10000:01:00.0"), 0x2204);  // no "0x" prefix
  EXPECT_EQ(read_pci_device(kRoot, "0000:02:00.0"), 0);        // zero: the device is skipped
  EXPECT_EQ(read_pci_device(kRoot, "0000:09:00.0"), 0);        // missing file
}

TEST(CublasltDeviceFiles, ModelFromTheFirstModelLine) {
  EXPECT_EQ(read_proc_model(kRoot, "0000:01:00.0"), "NVIDIA GeForce RTX 4090");
  EXPECT_EQ(read_proc_model(kRoot, "10000:01:00.0"), "");  // only lines that begin with "Model:"
  EXPECT_EQ(read_proc_model(kRoot, "0000:09:00.0"), "");
}

// Leading zeros go, but the domain keeps at least four digits: "00010000" becomes "10000". Cutting
// it to the last four would give "0000" and confuse two cards. Text of another shape comes back
// unchanged.
TEST(CublasltDeviceFiles, SystemNameKeepsTheWholeDomain) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"00000000:01:00.0", "0000:01:00.0"}, {"0000:01:00.0", "0000:01:00.0"}, {"00010000:01:00.0", "10000:01:00.0"},
      {"00000001:65:00.0", "0001:65:00.0"}, {"odd", "odd"}};
  for (const auto& [bus, name] : cases) EXPECT_EQ(system_bus_name(bus), name) << bus;
}

// The cases hold both edges of the fp8 range: it is missing at 8.6, present at 8.9 and gone again
// at 13.0, while tf32 stays. An unknown capability of 0.0 gets the same short list as 7.5.
TEST(CublasltLadder, PrecisionsByComputeCapability) {
  const std::vector<std::tuple<int, int, std::vector<std::string>>> cases = {
      {7, 5, {"fp16", "bf16", "a8w8"}},         {8, 6, {"fp16", "bf16", "tf32", "a8w8"}},
      {8, 9, {"fp16", "bf16", "tf32", "fp8", "a8w8"}}, {9, 0, {"fp16", "bf16", "tf32", "fp8", "a8w8"}},
      {12, 1, {"fp16", "bf16", "tf32", "fp8", "a8w8"}}, {13, 0, {"fp16", "bf16", "tf32", "a8w8"}},
      {0, 0, {"fp16", "bf16", "a8w8"}}};
  for (const auto& [major, minor, want] : cases) EXPECT_EQ(precisions_for(major, minor), want) << major << "." << minor;
}

// Builds a target as it stands before naming. The key stays unset because name_targets fills it
// in.
TargetDef card(const std::string& bus, int pci, const std::string& model) {
  TargetDef t;
  t.bus_id = bus;
  t.pci_device = pci;
  t.model = model;
  // Nine fixed characters, at most eight hex digits and the terminator need 18 bytes, so 32 is
  // enough. 0x2684 gives "pci-10de-2684".
  char id[32];
  std::snprintf(id, sizeof id, "pci-10de-%04x", pci);
  t.id = id;
  t.name = model + " (cuBLASLt)";
  return t;
}

// Domains that differ only beyond the last twelve characters stay two cards.
TEST(CublasltNaming, BusIdsComparedWhole) {
  // The higher domain is put first on purpose, so the checks below also prove that name_targets
  // reorders the list in place.
  std::vector<TargetDef> list = {card("00010000:01:00.0", 0x2684, "M1"), card("00000000:01:00.0", 0x2684, "M1")};
  name_targets(list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].bus_id, "00000000:01:00.0");
  EXPECT_EQ(list[0].key, "gpu");
  EXPECT_EQ(list[0].name, "M1 (cuBLASLt) #1");
  // The first of two equal cards keeps the bare key, and the second gets "-2" in its key and "#2"
  // in its id.
  EXPECT_EQ(list[1].key, "gpu-2");
  EXPECT_EQ(list[1].id, "pci-10de-2684#2");
}

// The numbering must go on past two, and keys and names must count in step.
TEST(CublasltNaming, ThreeIdenticalCardsByAscendingBus) {
  std::vector<TargetDef> list = {card("0000:03:00.0", 0x2684, "M1"), card("0000:01:00.0", 0x2684, "M1"),
                                 card("0000:02:00.0", 0x2684, "M1")};
  name_targets(list);
  std::vector<std::string> keys, names;
  for (const auto& t : list) {
    keys.push_back(t.key);
    names.push_back(t.name);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"gpu", "gpu-2", "gpu-3"}));
  EXPECT_EQ(names, (std::vector<std::string>{"M1 (cuBLASLt) #1", "M1 (cuBLASLt) #2", "M1 (cuBLASLt) #3"}));
}

}  // namespace
}  // namespace ks_lt
