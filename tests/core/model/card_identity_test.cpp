/*
 * Checks how a device's vendor, its pool for a role and its card number are read from its kind,
 * model and id.
 */
#include "core/model/card_identity.h"

#include <gtest/gtest.h>

namespace {

ks::TargetDevice dev(std::string kind, std::string model, std::string id) { return {kind, model, id}; }

// A known PCI vendor in the id beats the model text; otherwise the model's first word decides, in
// lower case. An integrated GPU has no pool.
TEST(BoxPool, VendorsAndRoles) {
  EXPECT_EQ(ks::vendorOf(dev("dgpu", "Whatever", "pci-10de-2684")), "nvidia");
  EXPECT_EQ(ks::vendorOf(dev("dgpu", "  Intel(R) Arc A770 ", "card0")), "intel");
  EXPECT_EQ(ks::vendorOf(dev("dgpu", "AMD Radeon", "pci-abcd-1")), "amd");
  EXPECT_EQ(ks::vendorOf(dev("dgpu", "   ", "x")), "");
  EXPECT_EQ(ks::boxPool("gpu", dev("dgpu", "Fake GPU", "gpu0")), "fake");
  EXPECT_EQ(ks::boxPool("gpu", dev("igpu", "Intel(R) Graphics", "igpu0")), std::nullopt);
  EXPECT_EQ(ks::boxPool("npu", dev("npu", "Fake NPU", "npu0")), "fake");
  EXPECT_EQ(ks::boxPool("cpu", dev("cpu", "Fake CPU", "cpu")), std::nullopt);
  EXPECT_EQ(ks::boxPool("gpu", std::nullopt), std::nullopt);
  EXPECT_EQ(ks::boxPool("gpu", dev("dgpu", "", "gpu0")), std::nullopt);
}

// The number after '#' is read whole, and anything without one gives 0.
TEST(BoxPool, CardNumbers) {
  EXPECT_EQ(ks::cardNo("pci-10de#2"), 2);
  EXPECT_EQ(ks::cardNo("pci-10de#10"), 10);
  EXPECT_EQ(ks::cardNo("gpu0"), 0);
  EXPECT_EQ(ks::cardNo("a#b#x"), 0);
}

}  // namespace
