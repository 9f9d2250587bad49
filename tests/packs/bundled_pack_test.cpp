// The bundled default pack as the program reads it: the manifest loads, every file a step needs is there
// with its digest, the peak tests' FLOP counts follow from their shapes, every evaluation set cuts
// into samples shaped like the workload's own inputs, a classifier's main input has a settled answer,
// and the desktop's licence list is the pack's own.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/eval/eval_set.h"
#include "core/measure/eval_metrics.h"
#include "core/model/suite.h"
#include "core/tensor/npz.h"

namespace fs = std::filesystem;

namespace {

fs::path packDir() { return fs::path(KS_BIN_DIR) / ".." / "share" / "kestrum" / "workloads"; }

std::string sha256Of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    s += hex[md[i] >> 4];
    s += hex[md[i] & 15];
  }
  return s;
}

class BundledPack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(packDir() / "manifest.json")) GTEST_SKIP() << "no pack built in " << packDir();
    suite = ks::loadSuite(packDir());
  }
  ks::Suite suite;
};

TEST_F(BundledPack, LoadsWithEveryWorkloadAndTier) {
  EXPECT_EQ(suite.name, "kestrum-3.3");
  std::vector<std::string> ids;
  for (const auto& w : suite.workloads) ids.push_back(w->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"peak_1024x1024x4", "peak_512x512x8", "peak_4096x1024x4", "text_encoder",
                                           "tiny_lm", "ocr_det", "ocr_rec", "ocr_cls", "silero_vad"}));
  EXPECT_EQ(suite.peak().size(), 2u);
  ASSERT_EQ(suite.largePeak().size(), 1u);
  EXPECT_EQ(suite.largePeak()[0]->id, "peak_4096x1024x4");
  EXPECT_EQ(suite.scored().size(), 6u);  // the networks; peak tests score on their own
  EXPECT_EQ(suite.get("tiny_lm").tokensPerInference, 64);
  EXPECT_EQ(suite.get("tiny_lm").outputKind, "lm_logits");
  EXPECT_EQ(suite.get("text_encoder").outputKind, "embedding");
}

TEST_F(BundledPack, PeakFlopsAreTwoPerMultiplyAccumulateOfTheChain) {
  for (const auto& w : suite.workloads) {
    if (!w->isPeak()) continue;
    ASSERT_TRUE(w->shape && w->shape->size() == 3) << w->id;
    double m = (*w->shape)[0], k = (*w->shape)[1], layers = (*w->shape)[2];
    EXPECT_EQ(w->flops, 2 * m * k * k * layers) << w->id;
    EXPECT_EQ(w->id, "peak_" + std::to_string((*w->shape)[0]) + "x" + std::to_string((*w->shape)[1]) + "x" +
                         std::to_string((*w->shape)[2]));
    EXPECT_FALSE(w->scored) << w->id;
  }
}

TEST_F(BundledPack, EveryFileOfEveryStepIsThereWithItsDigest) {
  std::map<std::string, std::set<std::string>> labels;
  for (const auto& w : suite.workloads) {
    ASSERT_FALSE(w->variantsFor("onnx").empty()) << w->id;
    EXPECT_EQ(w->variantsFor("onnx").front().precision, "fp32") << w->id;
    EXPECT_EQ(w->variantsFor("cublaslt").empty(), !w->isPeak()) << w->id;  // GEMM chains are peak tests only
    for (const auto& v : w->variants) {
      labels[v.format].insert(v.precision);
      EXPECT_EQ(v.id, w->id + "." + v.format + "." + v.precision);
      for (const auto& f : w->files(v)) {
        ASSERT_TRUE(fs::is_regular_file(f.path)) << f.path;
        ASSERT_TRUE(f.sha256.has_value()) << f.path << " has no digest";
        EXPECT_EQ(sha256Of(f.path), *f.sha256) << f.path;
      }
    }
  }
  EXPECT_EQ(labels["onnx"], (std::set<std::string>{"fp32", "fp16", "a8w8"}));
  EXPECT_EQ(labels["cublaslt"], (std::set<std::string>{"fp16", "bf16", "tf32", "fp8", "a8w8"}));
  EXPECT_EQ(labels.size(), 2u);
}

// A variant of our own making that fails its gate is shown as failed to every user: the generator marks
// it "validated": false, and no ONNX variant may need that mark.
TEST_F(BundledPack, EveryOnnxVariantPassesItsGateOnTheCpu) {
  for (const auto& w : suite.workloads)
    for (const auto& v : w->variantsFor("onnx")) EXPECT_TRUE(v.validated) << v.id << " fails its gate";
}

TEST_F(BundledPack, EvaluationSetsCutIntoSamplesShapedLikeTheInputs) {
  int withEval = 0;
  for (const auto& w : suite.workloads) {
    ks::NDArrayMap inputs = ks::readNpz(w->inputsPath);
    ASSERT_FALSE(inputs.empty()) << w->id;
    if (w->referencePath) {
      EXPECT_FALSE(ks::readNpz(*w->referencePath).empty()) << w->id;
    }
    if (!w->eval) continue;
    ++withEval;
    auto set = ks::evalSet(*w, &inputs);
    ASSERT_TRUE(set) << w->id;
    ASSERT_EQ(static_cast<int64_t>(set->samples.size()), w->eval->n) << w->id;
    EXPECT_GE(w->eval->n, 6) << w->id;
    for (const auto& sample : set->samples) {
      ASSERT_EQ(sample.names(), inputs.names()) << w->id;
      for (const auto& [name, array] : inputs) {
        EXPECT_EQ(sample.at(name).shape(), array.shape()) << w->id << " " << name;
        EXPECT_EQ(sample.at(name).dtype().name(), array.dtype().name()) << w->id << " " << name;
      }
    }
    // The first sample is the workload's main input.
    for (const auto& [name, array] : inputs) {
      auto a = set->samples[0].at(name).bytes();
      auto b = array.bytes();
      EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << w->id << " " << name;
    }
  }
  if (suite.workloads.front()->referencePath) {
    EXPECT_EQ(withEval, 6);
  }
}

// The cold check compares one inference of the main input with its reference: on a sample whose top two
// classes are near a tie (by the bound the eval set uses) it reads a coin toss, not the variant.
TEST_F(BundledPack, EveryClassifiersMainInputHasADecisiveReference) {
  int checked = 0;
  for (const auto& w : suite.workloads) {
    if ((w->outputKind != "logits" && w->outputKind != "lm_logits") || !w->referencePath) continue;
    ks::NDArrayMap ref = ks::readNpz(*w->referencePath);
    const auto names = ref.names();
    auto scored = std::find_if(names.begin(), names.end(),
                               [](const std::string& n) { return n.find("__") == std::string::npos; });
    ASSERT_NE(scored, names.end()) << w->id;
    const std::vector<double> logits = ks::stackOutputs({ref}, *scored, ref.at(*scored).size());
    EXPECT_TRUE(ks::decisiveMask(logits, 1)[0]) << w->id << ": the main input's next class is undecided";
    ++checked;
  }
  if (suite.workloads.front()->referencePath) {
    EXPECT_EQ(checked, 2);  // tiny_lm and ocr_cls
  }
}

TEST_F(BundledPack, TheDesktopsLicenceListIsThePacksOwn) {
  const fs::path listed = fs::path(KS_SOURCE_DIR) / "app" / "assets" / "licenses" / "workload-pack.txt";
  EXPECT_EQ(sha256Of(listed), sha256Of(packDir() / "LICENSES"))
      << listed << " differs from the pack's LICENSES: copy it over after changing the pack's names";
}

}  // namespace
