// The console summary of fixture records against golden texts
// (records: tests/fixtures/make_cli_summary_records.py; texts checked against the table rules by hand).
#include <gtest/gtest.h>

#include <fstream>

#include "cli/cli_process.h"
#include "cli/summary/print_summary.h"
#include "core/json/json.h"

namespace {

std::string fixture(const std::string& name) { return kst::readFile(std::string(KS_SOURCE_DIR) + "/tests/fixtures/cli/" + name); }

TEST(Summary, GoldenTexts) {
  for (const std::string base : {"summary_roles", "summary_units", "summary_stopped", "summary_cards"}) {
    ks::Json record = ks::Json::parse(fixture(base + ".json"));
    const std::string text = ks::printSummary(record);
    EXPECT_EQ(text, fixture(base + ".txt")) << base;
    // The text actually printed is left in the test build folder, so a mismatch can be compared
    // with the golden file.
    if (text != fixture(base + ".txt")) std::ofstream(std::string(KS_TEST_BIN_DIR) + "/" + base + ".actual.txt") << text;
  }
}

TEST(Summary, OddRecordsNeverFail) {
  // Valid JSON whose parts are missing or of the wrong type, such as an array for scores or a
  // number for targets, must still give a summary with its heading and a final newline.
  for (const char* text : {"{}", "{\"scores\": []}", "{\"scores\": {\"targets\": 3, \"kestrum\": {}}}",
                           "{\"system\": 1, \"scores\": {\"llm\": {\"x\": {\"gpu\": {}}}, \"peak\": {\"npu\": 1}}}"}) {
    std::string s = ks::printSummary(ks::Json::parse(text));
    EXPECT_EQ(s.rfind("\nKestrum None · score vNone · ", 0), 0u) << s;
    EXPECT_EQ(s.back(), '\n');
  }
}

TEST(Summary, ModelCellCutsAfter24Characters) {
  auto record = [](const std::string& model) {
    // The model is pasted into the JSON unescaped, so it must hold no quote or backslash.
    return ks::Json::parse(R"({"targets": [{"id": "onnxruntime:cuda-gpu", "role": "gpu",
        "device": {"kind": "dgpu", "model": ")" + model + R"(", "id": "gpu0"}}],
        "scores": {"kestrum": {}, "targets": {"onnxruntime:cuda-gpu": {"role": "gpu", "peak": {"tops": 1.0,
        "precision": "fp16"}}}}})");
  };
  // Both sides of the limit: 24 characters stay whole, while 25 become 23 and an ellipsis, again
  // 24 wide. The spaces in the searched text show that the cell holds nothing more.
  std::string exact(24, 'x'), longer(25, 'y');
  EXPECT_NE(ks::printSummary(record(exact)).find(" " + exact + " "), std::string::npos);
  std::string cut = ks::printSummary(record(longer));
  EXPECT_NE(cut.find(" " + std::string(23, 'y') + "\xE2\x80\xA6 "), std::string::npos) << cut;
}

}  // namespace
