/*
 * Checks which workloads and variants a bundle ships on a platform, from small JSON rows up to a
 * loaded suite. The rows ask for the workload, the variant and the combined policy separately, so
 * a wrong answer shows which rule failed. One test swaps in a table of its own, and the last one
 * passes the policy to loadSuite and reads the answers back from the variants.
 */
#include <gtest/gtest.h>

#include "core/components/bundle_policy.h"
#include "core/model/model_test_support.h"

using ks::Json;

TEST(BundlePolicy, WorkloadsVariantsAndShipping) {
  struct Case {
    const char* workload;
    const char* variant;
    const char* platform;
    bool workloadShips;
    bool variantShips;
  };
  // A missing "download" key ships, while an explicit null does not. "validated" holds a variant
  // back when it is JSON false, not when it is 0, and "report_only": true lets it through again.
  // The unknown platform still ships the workload but not the variant, and a variant without a
  // precision is left out.
  const Case cases[] = {
      {R"({"id": "w"})", R"({"format": "onnx", "precision": "fp16"})", "linux-x64", true, true},
      {R"({"download": "bundled"})", R"({"format": "cublaslt", "precision": "fp8"})", "linux-x64", true, true},
      {R"({"download": "optional"})", R"({"format": "onnx", "precision": "a16w8"})", "linux-x64", false, false},
      {R"({"download": null})", R"({"format": "onnx", "precision": "a16w8"})", "linux-arm64", false, true},
      {R"({"tier": "large"})", R"({"format": "onnx", "precision": "xint8"})", "windows-x64", true, true},
      {R"({"tier": "large"})", R"({"format": "coreml", "precision": "fp16"})", "macos", false, true},
      {R"({"tier": "standard"})", R"({"format": "coreml", "precision": "fp16"})", "linux-x64", true, false},
      {R"({})", R"({"format": "onnx", "precision": "fp16"})", "beos", true, false},
      {R"({})", R"({"format": "onnx", "precision": "fp16", "validated": false})", "linux-x64", true, false},
      {R"({})", R"({"format": "onnx", "precision": "fp16", "validated": false, "report_only": true})", "linux-x64",
       true, true},
      {R"({})", R"({"format": "onnx", "precision": "fp16", "validated": 0})", "linux-x64", true, true},
      {R"({})", R"({"format": "onnx", "precision": "fp16", "validated": true, "report_only": false})", "linux-x64",
       true, true},
      {R"({})", R"({"format": "onnx"})", "linux-x64", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.workload) + " " + c.variant + " " + c.platform);
    EXPECT_EQ(ks::bundleHasWorkload(Json::parse(c.workload), c.platform), c.workloadShips);
    EXPECT_EQ(ks::bundleHasVariant(Json::parse(c.variant), c.platform), c.variantShips);
    EXPECT_EQ(ks::slimPolicy(c.platform)(Json::parse(c.workload), Json::parse(c.variant)),
              c.workloadShips && c.variantShips);
  }
}

TEST(BundlePolicy, ATableWithoutLargePeakShipsNoLargeTier) {
  ks::BundleTable t = ks::BundleTable::fromJson(Json::parse(R"({"platforms": {"linux-x64": {"onnx": ["fp32"]}}})"));
  EXPECT_TRUE(t.largePeakPlatforms.empty());
  EXPECT_FALSE(ks::bundleHasWorkload(Json::parse(R"({"tier": "large"})"), "linux-x64", t));
  EXPECT_TRUE(ks::bundleHasVariant(Json::parse(R"({"format": "onnx", "precision": "fp32"})"), "linux-x64", t));
  // Under the default table this same variant ships on linux-x64, so the refusal shows that t is
  // used in its place.
  EXPECT_FALSE(ks::bundleHasVariant(Json::parse(R"({"format": "onnx", "precision": "fp16"})"), "linux-x64", t));
}

// The policy reaches loadSuite through its seam: the answers become Variant::allowed and decide what may run.
TEST(BundlePolicy, SlimPolicyThroughLoadSuite) {
  ks::LoadOptions options;
  options.policy = ks::slimPolicy("linux-x64");
  ks::Suite s = ks::loadSuite(kstest::fixturePacks() / "mini", options);
  auto allowed = [&](const char* w) {
    std::vector<std::string> out;
    // value() throws for a variant without an answer, so one the policy was not asked about cannot
    // pass for a refused one.
    for (const auto& v : s.get(w).variants)
      if (v.allowed.value()) out.push_back(v.id);
    return out;
  };
  // a16w8 is not in the linux-x64 onnx list, and the policy sees the legacy variant's raw "int8", not its
  // a8w8 tag; the missing fp16 file of net_b is allowed all the same.
  EXPECT_EQ(allowed("net_a"), (std::vector<std::string>{"net_a.onnx.fp32", "net_a.onnx.fp16", "net_a.fp16.open"}));
  EXPECT_EQ(allowed("net_b"), (std::vector<std::string>{"net_b.fp32", "net_b.a8w8", "net_b.fp16"}));
  EXPECT_EQ(allowed("peak_large").size(), 2u);
  EXPECT_EQ(s.get("net_b").variantsFor("onnx").size(), 3u);

  // variantsFor() leaves out what the policy refuses: net_a has allowed onnx variants on linux-x64
  // and none here.
  options.policy = ks::slimPolicy("macos");
  s = ks::loadSuite(kstest::fixturePacks() / "mini", options);
  EXPECT_TRUE(s.get("net_a").variantsFor("onnx").empty());
}
