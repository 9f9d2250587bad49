#include <gtest/gtest.h>

#include "core/model/suite.h"
#include "core/tensor/npz.h"
#include "model_test_support.h"

TEST(WorkloadTensors, ReadOnFirstUseAndKept) {
  ks::Suite s = ks::loadSuite(kstest::fixturePacks() / "mini");
  const ks::Workload& a = s.get("net_a");
  auto in = a.inputs();
  ASSERT_TRUE(in);
  EXPECT_EQ(in->at("x").toString(), "NDArray(float32, [1, 3, 4, 4])");
  EXPECT_EQ(a.inputs().get(), in.get());  // the cached map itself
  auto ref = a.reference();
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->at("y").toString(), "NDArray(float32, [1, 10])");
  EXPECT_EQ(a.reference().get(), ref.get());
  // Released (a worker does it after each job), the cache lets go: a holder keeps its map, the next
  // use reads the file again.
  a.releaseTensors();
  EXPECT_NE(a.inputs().get(), in.get());
  EXPECT_EQ(a.inputs()->at("x").toString(), in->at("x").toString());
  EXPECT_NE(a.reference().get(), ref.get());

  const ks::Workload& b = s.get("net_b");
  EXPECT_EQ(b.inputs()->names(), (std::vector<std::string>{"ids", "mask"}));
  EXPECT_EQ(b.inputs()->at("mask").dtype(), ks::DType::bool_);
  EXPECT_FALSE(b.reference());  // no reference declared
}

TEST(WorkloadTensors, MissingFilesAreNotRemembered) {
  kstest::ScratchDir d;
  ks::Suite s = ks::loadSuite(d.manifest(R"({"workloads": [{"id": "w", "inputs": "in.npz", "reference": "ref.npz"}]})"));
  const ks::Workload& w = s.get("w");
  EXPECT_THROW(w.inputs(), std::filesystem::filesystem_error);
  EXPECT_FALSE(w.reference());

  ks::NDArrayMap arrays{{"t", ks::NDArray::zeros(ks::DType::int64, {2})}};
  ks::writeNpz(d.path() / "ref.npz", arrays);
  ASSERT_TRUE(w.reference());  // looked for again, now found
  EXPECT_EQ(w.reference()->at("t").toString(), "NDArray(int64, [2])");

  // A bad file fails and leaves the cache empty, so a repaired file is read on the next call.
  kstest::writeText(d.path() / "in.npz", "not a zip");
  EXPECT_ANY_THROW(w.inputs());
  ks::writeNpz(d.path() / "in.npz", arrays);
  EXPECT_EQ(w.inputs()->names(), (std::vector<std::string>{"t"}));
}
