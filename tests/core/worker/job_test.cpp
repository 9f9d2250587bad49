/*
 * Checks the JSON form of a job and of a box window: its keys, their order and the inputs it
 * refuses. A job is written and read back to show that all but its reference arrays survive. Each
 * refusal case for a job object spoils one key of a valid form, so a failure points at that key.
 */
#include "core/worker/job.h"

#include <gtest/gtest.h>

#include "core/measure/box_window.h"

namespace ks {
namespace {

Job sampleJob() {
  Job job;
  job.backend = "onnxruntime";
  job.target = "onnxruntime:cpu";
  job.workload = "resnet";
  job.variantId = "resnet-fp32";
  job.cfg.minSeconds = 2.0;
  // An empty map still counts as a reference being present, which lets the round trip show that it
  // is dropped.
  job.reference = NDArrayMap{};
  return job;
}

TEST(Job, JsonFormKeysInOrderWithNullRival) {
  const Job job = sampleJob();
  // The whole text is compared, so key order and number kinds matter: min_seconds is a double and
  // prints as 2.0, min_iters prints as 30. A missing rival is written as null. The prepareOnly
  // flag, left at its default here, adds no key.
  EXPECT_EQ(Json(job.toJson()).dump(),
            "{\"backend\":\"onnxruntime\",\"target\":\"onnxruntime:cpu\",\"workload\":\"resnet\","
            "\"variant_id\":\"resnet-fp32\",\"cfg\":{\"min_seconds\":2.0,\"min_iters\":30,\"max_iters\":20000,"
            "\"warmup_iters\":10,\"probes\":\"none\",\"eval\":true,\"rotate_k\":8},\"rival_variant_id\":null}");
}

TEST(Job, RoundTripKeepsAllButTheReference) {
  Job job = sampleJob();
  job.rivalVariantId = "resnet-fp16";
  job.cfg.prepareOnly = true;
  const Job back = Job::fromJson(Json(job.toJson()));
  EXPECT_EQ(back.backend, job.backend);
  EXPECT_EQ(back.target, job.target);
  EXPECT_EQ(back.workload, job.workload);
  EXPECT_EQ(back.variantId, job.variantId);
  // Comparing the whole cfg also covers prepareOnly, which must therefore be written when it is
  // true.
  EXPECT_EQ(back.cfg, job.cfg);
  EXPECT_EQ(back.rivalVariantId, job.rivalVariantId);
  EXPECT_FALSE(back.reference);
}

TEST(Job, FromJsonRefusesMissingOrWrongKeys) {
  const Json good(sampleJob().toJson());
  struct Case {
    const char* key;
    Json value;  // null: drop the key
    bool fails;
  };
  // Only the rival may be missing. If it is there, a number is still refused.
  const std::vector<Case> cases = {
      {"backend", nullptr, true},   {"backend", 3, true},         {"target", nullptr, true},
      {"workload", false, true},    {"variant_id", nullptr, true}, {"cfg", "x", true},
      {"cfg", nullptr, true},       {"rival_variant_id", 7, true}, {"rival_variant_id", nullptr, false},
  };
  for (const auto& c : cases) {
    Json j = good;
    if (c.value.isNull()) {
      j.asObject().erase(c.key);
    } else {
      j.set(c.key, c.value);
    }
    if (c.fails) {
      EXPECT_THROW(Job::fromJson(j), JsonTypeError) << c.key;
    } else {
      EXPECT_NO_THROW(Job::fromJson(j)) << c.key;
    }
  }
  EXPECT_THROW(Job::fromJson(Json("job")), JsonTypeError);
}

TEST(BoxWindow, IntegersOnly) {
  EXPECT_EQ(BoxWindow::fromJson(Json::object({{"start_us", 5}, {"end_us", 9}})), (BoxWindow{5, 9}));
  // The number's kind decides, so 5.0 is refused although its value is whole.
  EXPECT_THROW(BoxWindow::fromJson(Json::object({{"start_us", 5.0}, {"end_us", 9}})), JsonTypeError);
  EXPECT_THROW(BoxWindow::fromJson(Json::object({{"start_us", 5}})), JsonTypeError);
  EXPECT_EQ(Json(BoxWindow{1, 2}.toJson()).dump(), "{\"start_us\":1,\"end_us\":2}");
}

}  // namespace
}  // namespace ks
