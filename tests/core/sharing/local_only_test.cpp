/*
 * Checks that results of engines under a local-only licence, here TensorRT for RTX, are recognised
 * and kept out of what is shared. Recognition has two forms: one takes a live target's key, role
 * and options, the other only the id text kept in a record. On stored records, sharedView drops
 * the matching targets and entries and puts the shared_ values in place of the local ones.
 * unseenNotices reports licence notices still to be shown and remembers them in the settings of
 * the data folder.
 */
#include "core/sharing/local_only.h"

#include <gtest/gtest.h>

#include "core/config/settings.h"
#include "core/model/target.h"
#include "tests/core/results/temp_dir.h"

using ks::Json;
using ks::JsonObject;

// The lookups return a pointer to the matching engine, or null for none.
TEST(LocalOnly, RecognisesTargets) {
  const JsonObject noOptions;
  // This option alone is enough: the first check matches although the key is "anything".
  const JsonObject trtEp = {{"ep", "NvTensorRTRTXExecutionProvider"}};
  EXPECT_NE(ks::localOnlyOf("anything", "gpu", trtEp), nullptr);
  EXPECT_NE(ks::localOnlyOf("trt-rtx-gpu", "gpu", noOptions), nullptr);
  EXPECT_NE(ks::localOnlyOf("trt-rtx-gpu-1", "gpu", noOptions), nullptr);
  // A key may carry a number after the role, as in "trt-rtx-gpu-1", but the hyphen before the role
  // is required.
  EXPECT_EQ(ks::localOnlyOf("trt-rtxgpu", "gpu", noOptions), nullptr);
  EXPECT_EQ(ks::localOnlyOf("trt-rtx-npu", "gpu", noOptions), nullptr);  // the live rule checks the role

  EXPECT_NE(ks::localOnlyOfId("onnxruntime:trt-rtx-npu-2"), nullptr);  // the stored rule does not
  EXPECT_NE(ks::localOnlyOfId("trt-rtx-gpu"), nullptr);                  // no colon: the whole text
  EXPECT_EQ(ks::localOnlyOfId("onnxruntime:cuda-gpu"), nullptr);
  EXPECT_EQ(ks::localOnlyOfId(nullptr), nullptr);

  const ks::LocalOnlyEngine& e = ks::localOnlyEngines().at(0);
  EXPECT_EQ(e.label(), "TensorRT for RTX: local only (NVIDIA licence)");
  EXPECT_EQ(e.noticeSeenKey(), "notice_seen_trt-rtx");
  // rfind with position 0 tests for a prefix: it gives 0 when the notice starts with this text and
  // npos otherwise.
  EXPECT_EQ(e.notice().rfind("TensorRT for RTX is licensed by NVIDIA under the NVIDIA Software License Agreement "
                             "for NVIDIA TensorRT for RTX (21 April 2025):\n", 0),
            0u);
  EXPECT_NE(e.notice().find("\n\nKestrum does not publish TensorRT for RTX results."), std::string::npos);
}

// A record without local-only parts must come back equal. The second record mixes both kinds, and
// the third lacks the shared values.
TEST(LocalOnly, SharedView) {
  Json plain = Json::parse(R"({"id": "a", "targets": [{"id": "onnxruntime:cpu"}], "entries": [], "scores": {}})");
  EXPECT_EQ(ks::sharedView(plain), plain);

  // The number 5 among the targets stands for an element that is not an object; it must pass
  // through rather than fail.
  Json record = Json::parse(R"({
    "id": "r", "comparable": false, "not_comparable_because": ["TensorRT for RTX is local only"],
    "targets": [{"id": "onnxruntime:cpu"}, {"id": "onnxruntime:trt-rtx-gpu"}, 5],
    "entries": [{"target": "onnxruntime:trt-rtx-gpu", "workload": "w"}, {"target": "onnxruntime:cpu", "workload": "w"}],
    "scores": {"local": true},
    "local_only": ["onnxruntime:trt-rtx-gpu"],
    "shared_scores": {"shared": true}, "shared_comparable": true, "shared_not_comparable_because": [],
    "box": null})");
  Json shared = ks::sharedView(record);
  // local_only and the shared_ keys are gone, while the keys they replace keep their old places.
  // "box" stays even though its value is null.
  EXPECT_EQ(shared.asObject().keys(), (std::vector<std::string>{"id", "comparable", "not_comparable_because",
                                                                "targets", "entries", "scores", "box"}));
  EXPECT_EQ(shared.at("targets"), Json::parse(R"([{"id": "onnxruntime:cpu"}, 5])"));
  EXPECT_EQ(shared.at("entries"), Json::parse(R"([{"target": "onnxruntime:cpu", "workload": "w"}])"));
  EXPECT_EQ(shared.at("scores"), Json::object({{"shared", true}}));
  EXPECT_EQ(shared.at("comparable"), Json(true));
  EXPECT_EQ(shared.at("not_comparable_because"), Json::array());

  // The target is removed although local_only is empty, so the ids decide and not that list. With
  // no shared score to fall back on, the view gets null scores, an empty entries list and a stated
  // reason, never the local figures.
  Json noShared = Json::parse(R"({"targets": [{"id": "onnxruntime:trt-rtx-gpu"}], "local_only": []})");
  EXPECT_EQ(ks::sharedView(noShared), Json::parse(R"({"targets": [], "entries": [], "scores": null,
    "comparable": false, "not_comparable_because": ["local-only results without a shared score"]})"));
}

// Two of the three targets match the same engine, yet one notice comes back: notices go by engine,
// not by target. The first call also stores the seen flag, so the same call repeated gives
// nothing.
TEST(LocalOnly, NoticesAreShownOncePerDataFolder) {
  ks::test::TempDir dir;
  Json record = Json::parse(
      R"({"targets": [{"id": "onnxruntime:trt-rtx-gpu"}, {"id": "onnxruntime:trt-rtx-gpu-1"}, {"id": "onnxruntime:cpu"}]})");
  std::vector<std::string> first = ks::unseenNotices(record, dir.path());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], ks::localOnlyEngines()[0].notice());
  EXPECT_EQ(ks::getSetting("notice_seen_trt-rtx", dir.path()), Json(true));
  EXPECT_TRUE(ks::unseenNotices(record, dir.path()).empty());
  EXPECT_TRUE(ks::unseenNotices(Json::object(), dir.path()).empty());
}

// The key "gpu-0" says nothing about the engine, so the result changes only once the option is
// set. The address comparison also requires localOnlyOf to point into the shared engine table, not
// at a copy.
TEST(LocalOnly, LiveTarget) {
  ks::Target t;
  t.backend = "onnxruntime";
  t.key = "gpu-0";
  t.role = "gpu";
  EXPECT_EQ(ks::localOnlyOf(t), nullptr);
  t.options.set("ep", "NvTensorRTRTXExecutionProvider");
  EXPECT_EQ(ks::localOnlyOf(t), &ks::localOnlyEngines()[0]);
}
