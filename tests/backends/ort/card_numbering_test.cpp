/*
 * Checks how targets that would look alike are told apart. Rows go through ks_ort_number_cards as
 * tab-separated text, one target a line, and come back as key, device_id and name; a second test
 * calls ks_ort::number_cards on a vector, where the filled-in location can be seen too. Numbers
 * follow location within a provider, while rows stay in the order they came in.
 */
#include "backends/common/ks_backend.h"
#include "backends/ort/card_numbering.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the text form: lines of key, role, ep, device_id, location, name.
std::string number(const std::string& in) {
  // The returned text is copied into a std::string first, because ks_free ends its life.
  char* out = ks_ort_number_cards(in.c_str());
  std::string s = out;
  ks_free(out);
  return s;
}

TEST(CardNumbering, Table) {
  const std::string C = "CUDAExecutionProvider", D = "DmlExecutionProvider";
  // In the reverse-order row the card at 0000:01:00.0 gets #1 and the plain key although it is
  // listed second. When different cards share a key, the suffix is the PCI device number in
  // decimal: 0x2782 is 10114, giving cuda-10114. Without a PCI id it is a count, as in x-2 and
  // x-3.
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"two cards by bus id",
       "cuda\tgpu\t" + C + "\tpci-10de-2684\t0000:01:00.0\tCard\n" + "cuda\tgpu\t" + C +
           "\tpci-10de-2684\t0000:02:00.0\tCard\n",
       "cuda\tpci-10de-2684#1\tCard #1\ncuda-2\tpci-10de-2684#2\tCard #2\n"},
      {"listed in reverse bus order",
       "cuda\tgpu\t" + C + "\tpci-10de-2684\t0000:02:00.0\tCard\n" + "cuda\tgpu\t" + C +
           "\tpci-10de-2684\t0000:01:00.0\tCard\n",
       "cuda-2\tpci-10de-2684#2\tCard #2\ncuda\tpci-10de-2684#1\tCard #1\n"},
      {"no locations: list order",
       "cuda\tgpu\t" + C + "\tpci-10de-2684\t\tCard\n" + "cuda\tgpu\t" + C + "\tpci-10de-2684\t\tCard\n",
       "cuda\tpci-10de-2684#1\tCard #1\ncuda-2\tpci-10de-2684#2\tCard #2\n"},
      {"one card under two providers",
       "cuda-gpu\tgpu\t" + C + "\tpci-10de-2684\t0000:01:00.0\tCard (cuda)\n" + "dml-gpu\tgpu\t" + D +
           "\tpci-10de-2684\t0000:01:00.0\tCard (dml)\n",
       "cuda-gpu\tpci-10de-2684\tCard (cuda)\ndml-gpu\tpci-10de-2684\tCard (dml)\n"},
      {"two cards under each of two providers, no locations",
       "c\tgpu\t" + C + "\tpci-10de-2684\t\tA\n" + "d\tgpu\t" + D + "\tpci-10de-2684\t\tB\n" + "c\tgpu\t" + C +
           "\tpci-10de-2684\t\tA\n" + "d\tgpu\t" + D + "\tpci-10de-2684\t\tB\n",
       "c\tpci-10de-2684#1\tA #1\nd\tpci-10de-2684#1\tB #1\nc-2\tpci-10de-2684#2\tA #2\nd-2\tpci-10de-2684#2\tB #2\n"},
      {"cpu targets never numbered, duplicate key gets -2",
       "cpu\tcpu\tCPUExecutionProvider\tcpu\t\tCPU\ncpu\tcpu\tCPUExecutionProvider\tcpu\t\tCPU\n",
       "cpu\tcpu\tCPU\ncpu-2\tcpu\tCPU\n"},
      {"different cards sharing a key: pci device number",
       "cuda\tgpu\t" + C + "\tpci-10de-2684\t0000:01:00.0\tA\n" + "cuda\tgpu\t" + C +
           "\tpci-10de-2782\t0000:02:00.0\tB\n",
       "cuda\tpci-10de-2684\tA\ncuda-10114\tpci-10de-2782\tB\n"},
      {"third holder of a key without pci id",
       "x\tnpu\tE\t\t\tN\nx\tnpu\tE\t\t\tN\nx\tnpu\tE\t\t\tN\n", "x\t\tN\nx-2\t\tN\nx-3\t\tN\n"},
      {"empty device id left alone by numbering", "k\tgpu\t" + C + "\t\t\tG\n", "k\t\tG\n"},
      {"single card, no trailing newline", "gpu0\tgpu\t" + C + "\tpci-10de-2684\t\tCard",
       "gpu0\tpci-10de-2684\tCard\n"},
      {"malformed lines skipped, CR kept",
       "a\tb\tc\td\te\n\n1\t2\t3\t4\t5\t6\t7\nk\tcpu\tE\t\t\tname\r\n", "k\t\tname\r\n"},
      {"empty text", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(number(c.in), c.out) << c.what;
  // Null input yields an empty text, which is released like any other result.
  char* out = ks_ort_number_cards(nullptr);
  EXPECT_STREQ(out, "");
  ks_free(out);
}

TEST(CardNumbering, KeepsOrderAndLength) {
  std::vector<ks_ort::TargetDef> list(3);
  for (auto& t : list) {
    t.key = "k";
    t.role = "gpu";
    t.ep = "E";
    t.device_id = "pci-1002-73bf";
  }
  list[2].role = "npu";
  ks_ort::number_cards(list);
  ASSERT_EQ(list.size(), 3u);
  // Entries without a location get their one-based place in the list as six digits, so the npu in
  // third place has #000003. An empty name still takes its number, which leaves " #2" with the
  // leading blank.
  EXPECT_EQ(list[0].location, "#000001");
  EXPECT_EQ(list[2].location, "#000003");
  EXPECT_EQ(list[1].name, " #2");
  EXPECT_EQ(list[2].key, "k-3");
}

}  // namespace
