/*
 * Drives the session calls of the C interface (open, io spec, predict, close) on the "cpu" target
 * with small ONNX fixture models, and compares exact JSON, error texts and tensor bytes. open()
 * turns the raw handle and C error string into an OpenResult; the test or the Tiny fixture then
 * keeps the handle until ks_session_close. Predict tests hold their inputs in a HostList, which
 * has to stay alive during the call because the library is handed pointers into it. Error strings
 * and spec documents go back through ks_free, and the outputs of a successful predict through
 * ks_tensors_free.
 */
#include "backends/common/ks_backend.h"
#include "backends/ort/session.h"
#include "tensor_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

using ks_test::floats;
using ks_test::HostList;
using ks_test::HostTensor;

// A refused open shows as a null session with the text in err; err stays empty when the library
// sets no message.
struct OpenResult {
  void* session = nullptr;
  std::string err;
};

// Copies the message into a std::string and frees the C string at once, so the caller is left
// owning only the session.
OpenResult open(const char* key, const char* variant, const char* options) {
  char* err = nullptr;
  OpenResult r;
  r.session = ks_session_open(key, variant, options, &err);
  if (err) {
    r.err = err;
    ks_free(err);
  }
  return r;
}

// The rows also pin the order of the checks: target, then variant, then options. The first row has
// an unknown key, a null variant and broken options, yet expects the key message; the row with
// both JSON texts broken expects the variant message.
TEST(SessionOpen, Refusals) {
  const std::string good = ks_test::variantFor("tiny.onnx");
  struct Case {
    const char* key;
    const char* variant;
    const char* options;
    std::string err;
  } cases[] = {
      {"nope", nullptr, "{", "unknown target nope"},
      {nullptr, good.c_str(), "{}", "unknown target "},
      {"CPU", good.c_str(), "{}", "unknown target CPU"},
      {"cpu", nullptr, "{}", "malformed variant JSON"},
      {"cpu", "", "{}", "malformed variant JSON"},
      {"cpu", "{\"path\":\"x\"},", "{}", "malformed variant JSON"},
      {"cpu", "{\"path\":\"x\"} {}", "{}", "malformed variant JSON"},
      {"cpu", "{\"path\":", "{\"a\":[1,", "malformed variant JSON"},
      {"cpu", good.c_str(), "{\"a\":[1,", "malformed options JSON"},
  };
  for (const auto& c : cases) {
    OpenResult r = open(c.key, c.variant, c.options);
    EXPECT_EQ(r.session, nullptr) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // Model file missing, or not a model: the runtime's message, no session.
  std::string missing = "{\"path\":\"/nonexistent/model.onnx\"}";
  OpenResult r = open("cpu", missing.c_str(), nullptr);
  EXPECT_EQ(r.session, nullptr);
  EXPECT_FALSE(r.err.empty());
  // The process id keeps test processes that share the temp folder from using the same file.
  std::string junk_path = testing::TempDir() + "/junk_" + std::to_string(getpid()) + ".onnx";
  // The unnamed stream is destroyed at the end of this statement, so the text is on disk before
  // open() reads the path.
  std::ofstream(junk_path) << "this is not a model";
  std::string junk = "{\"path\":\"" + junk_path + "\"}";
  r = open("cpu", junk.c_str(), nullptr);
  EXPECT_EQ(r.session, nullptr);
  EXPECT_FALSE(r.err.empty());
  std::remove(junk_path.c_str());
}

// Blanks after the variant are accepted, while Refusals shows that a comma or a second value there
// is not. The session keeps the caller's variant text with its blanks and stores null options as
// "{}".
TEST(SessionOpen, TrailingBlanksAndNullOptions) {
  std::string variant = ks_test::variantFor("tiny.onnx") + " \n\t";
  OpenResult r = open("cpu", variant.c_str(), nullptr);
  ASSERT_NE(r.session, nullptr) << r.err;
  // The opaque handle is a ks_ort::Session, so the cast gives access to the fields that the C
  // interface does not return.
  auto* s = static_cast<ks_ort::Session*>(r.session);
  EXPECT_EQ(s->options_json, "{}");
  EXPECT_EQ(s->variant_json, variant);
  EXPECT_EQ(s->ep, "CPUExecutionProvider");
  EXPECT_EQ(s->role, "cpu");
  ks_session_close(r.session);
}

// Returns a copy of the document and frees the library's string. It uses EXPECT because
// googletest's ASSERT macros only compile in functions that return void.
std::string ioSpec(void* session) {
  char* out = nullptr;
  EXPECT_EQ(ks_session_io_spec(session, &out), 0);
  std::string s = out;
  ks_free(out);
  return s;
}

// For tiny.onnx the whole text is compared, which pins key order and spacing as well as values. A
// dimension left open by the model prints as -1 and a scalar as an empty shape. Element types such
// as bfloat16 print as "unsupported" without making the open fail.
TEST(SessionIoSpec, Documents) {
  OpenResult r = open("cpu", ks_test::variantFor("tiny.onnx").c_str(), "{}");
  ASSERT_NE(r.session, nullptr) << r.err;
  EXPECT_EQ(ioSpec(r.session),
            "{\"inputs\":[{\"name\":\"x\",\"dtype\":\"float32\",\"shape\":[-1,4]},"
            "{\"name\":\"y\",\"dtype\":\"float32\",\"shape\":[1,4]}],"
            "\"outputs\":[{\"name\":\"sum\",\"dtype\":\"float32\",\"shape\":[-1,4]},"
            "{\"name\":\"total\",\"dtype\":\"float32\",\"shape\":[]}],"
            "\"supports_batch\":false,\"supports_concurrency\":true,\"timer\":\"ort-iobinding\","
            "\"ep\":\"CPUExecutionProvider\"}");
  ks_session_close(r.session);

  r = open("cpu", ks_test::variantFor("types.onnx").c_str(), "{}");
  ASSERT_NE(r.session, nullptr) << r.err;
  const std::string spec = ioSpec(r.session);
  // Parts that end after the dtype leave the shape unchecked; the others pin it too.
  for (const char* part : {"{\"name\":\"f16\",\"dtype\":\"float16\",\"shape\":[2]}",
                           "{\"name\":\"bf16\",\"dtype\":\"unsupported\",\"shape\":[2]}",
                           "{\"name\":\"i64\",\"dtype\":\"int64\",", "{\"name\":\"b\",\"dtype\":\"bool\",",
                           "{\"name\":\"u8\",\"dtype\":\"uint8\",", "{\"name\":\"i8\",\"dtype\":\"int8\",",
                           "{\"name\":\"i16\",\"dtype\":\"int16\",", "{\"name\":\"i32\",\"dtype\":\"int32\","})
    EXPECT_NE(spec.find(part), std::string::npos) << part << " in " << spec;
  ks_session_close(r.session);

  // An output of an unsupported type can still be opened and described; the refusal comes at
  // predict, as OutputWithoutTypeCode shows.
  r = open("cpu", ks_test::variantFor("double_out.onnx").c_str(), "{}");
  ASSERT_NE(r.session, nullptr) << r.err;
  EXPECT_NE(ioSpec(r.session).find("{\"name\":\"d\",\"dtype\":\"unsupported\",\"shape\":[2]}"), std::string::npos);
  ks_session_close(r.session);
}

// Opens tiny.onnx anew for each test. The model gives sum = x + y, with the single row of y
// applied to each row of x, and total = all elements of x added up.
struct Tiny : testing::Test {
  void* session = nullptr;
  void SetUp() override {
    OpenResult r = open("cpu", ks_test::variantFor("tiny.onnx").c_str(), "{}");
    session = r.session;
    ASSERT_NE(session, nullptr) << r.err;
  }
  void TearDown() override { ks_session_close(session); }

  // Runs a prediction; returns the status and the error text.
  int predict(const HostList& in, ks_tensors& out, std::string& err) {
    char* e = nullptr;
    int rc = ks_session_predict(session, in.get(), &out, &e);
    // A null message becomes an empty string, since a std::string cannot be assigned from null.
    // The copy has to come before the free on the next line.
    err = e ? e : "";
    ks_free(e);
    return rc;
  }
};

// Row 0 of sum is 1+10, 2+20, 3+30, 4+40 and row 1 is 5+10 up to 8+40; total is 1+2+...+8 = 36.
// Had the first, all-zero "x" been used, total would be 0. The tensor named "unused" matches no
// model input and is ignored.
TEST_F(Tiny, PredictGivesTheExpectedTensors) {
  // Inputs in reverse order, and a duplicate "x" whose later item wins.
  HostList in({floats("y", {1, 4}, {10, 20, 30, 40}), floats("x", {2, 4}, {0, 0, 0, 0, 0, 0, 0, 0}),
               floats("unused", {1}, {7}), floats("x", {2, 4}, {1, 2, 3, 4, 5, 6, 7, 8})});
  ks_tensors out{nullptr, 0};
  std::string err;
  // Stops the test on failure, because the lines below read out.items.
  ASSERT_EQ(predict(in, out, err), 0) << err;
  ASSERT_EQ(out.count, 2);
  EXPECT_STREQ(out.items[0].name, "sum");
  EXPECT_EQ(out.items[0].dtype, KS_FLOAT32);
  ASSERT_EQ(out.items[0].ndim, 2);
  EXPECT_EQ(out.items[0].shape[0], 2);
  EXPECT_EQ(out.items[0].shape[1], 4);
  // 2 x 4 floats of 4 bytes each.
  EXPECT_EQ(out.items[0].nbytes, 32);
  EXPECT_EQ(ks_test::floatsOf(out.items[0]), (std::vector<float>{11, 22, 33, 44, 15, 26, 37, 48}));
  EXPECT_STREQ(out.items[1].name, "total");
  // A scalar has no dimensions but still holds one float, so floatsOf returns one element.
  EXPECT_EQ(out.items[1].ndim, 0);
  EXPECT_EQ(ks_test::floatsOf(out.items[1]), (std::vector<float>{36}));
  // Passes 0 because the ks_tensors itself is a local variable here; only its contents came from
  // the library.
  ks_tensors_free(&out, 0);
}

// A batch of zero rows is a valid request: sum comes back as [0,4] with 0 bytes and a non-null
// data pointer, and total over no elements is 0.
TEST_F(Tiny, ZeroElementOutput) {
  HostList in({floats("x", {0, 4}, {}), floats("y", {1, 4}, {1, 1, 1, 1})});
  float dummy = 0;
  // data() of an empty vector may be null, so the view gets a real address; nbytes stays 0.
  in.items[0].data = &dummy;  // an empty tensor still points somewhere
  ks_tensors out{nullptr, 0};
  std::string err;
  ASSERT_EQ(predict(in, out, err), 0) << err;
  EXPECT_EQ(out.items[0].nbytes, 0);
  EXPECT_NE(out.items[0].data, nullptr);
  ASSERT_EQ(out.items[0].ndim, 2);
  EXPECT_EQ(out.items[0].shape[0], 0);
  EXPECT_EQ(ks_test::floatsOf(out.items[1]), (std::vector<float>{0}));
  ks_tensors_free(&out, 0);
}

// All cases share one session, and the good prediction at the end shows that none of the failures
// before it spoiled that session.
TEST_F(Tiny, BadInputsFailAndLeaveTheSessionUsable) {
  // Builds a new valid pair on each call, so a case can change its own copy without touching the
  // others.
  auto good = [] { return std::vector<HostTensor>{floats("x", {2, 4}, std::vector<float>(8, 1)),
                                                  floats("y", {1, 4}, {1, 2, 3, 4})}; };
  struct Case {
    const char* what;
    std::vector<HostTensor> tensors;
    // Selects a defect that HostTensor cannot express, because HostList derives ndim and nbytes
    // from vector sizes: 0 sets ndim to -1, 1 clears the shape pointer, 2 sets nbytes to -8.
    int fix;  // -1 none; else index whose ks_tensor view gets changed below
    std::string err;  // expected exact text, or empty for "any runtime message"
  };
  std::vector<Case> cases;
  cases.push_back({"missing input", {floats("x", {2, 4}, std::vector<float>(8, 1))}, -1, "missing input y"});
  cases.push_back({"no inputs at all", {}, -1, "missing input x"});
  {
    auto t = good();
    // Eight int32 values also take 32 bytes, so the buffer size still fits and only the type is
    // wrong.
    t[0].dtype = KS_INT32;
    cases.push_back({"wrong element type", t, -1, ""});
  }
  {
    auto t = good();
    // The model fixes the second dimension of x at 4, so 3 cannot fit.
    t[0].shape = {2, 3};
    cases.push_back({"wrong shape", t, -1, ""});
  }
  {
    auto t = good();
    t[0].bytes.resize(16);  // shape says 32 bytes
    cases.push_back({"too-short buffer", t, -1, ""});
  }
  {
    auto t = good();
    t[0].dtype = 42;
    cases.push_back({"unknown type code", t, -1, ""});
  }
  cases.push_back({"negative ndim", good(), 0, "input x: malformed shape"});
  cases.push_back({"shape pointer missing", good(), 1, "input x: malformed shape"});
  cases.push_back({"negative byte length", good(), 2, "input x: malformed data"});
  for (auto& c : cases) {
    HostList in(c.tensors);
    // list.items points at the storage of in.items, so a change made here is what the library
    // sees.
    if (c.fix == 0) in.items[0].ndim = -1;
    if (c.fix == 1) in.items[0].shape = nullptr;
    if (c.fix == 2) in.items[0].nbytes = -8;
    // Starts from a junk pointer and count to show that a failed predict resets both to null and
    // 0, rather than leaving them as they were.
    ks_tensors out{reinterpret_cast<ks_tensor*>(0x1), 5};
    std::string err;
    EXPECT_EQ(predict(in, out, err), 1) << c.what;
    EXPECT_EQ(out.items, nullptr) << c.what;
    EXPECT_EQ(out.count, 0) << c.what;
    if (c.err.empty())
      EXPECT_FALSE(err.empty()) << c.what;
    else
      EXPECT_EQ(err, c.err) << c.what;
  }
  HostList in(good());
  ks_tensors out{nullptr, 0};
  std::string err;
  EXPECT_EQ(predict(in, out, err), 0) << err;
  ks_tensors_free(&out, 0);
}

// The input is valid and the model opens, so the failure can only come from the output, whose type
// has no code in the interface. It opens its own session because Tiny is tied to another model.
TEST(SessionPredict, OutputWithoutTypeCode) {
  OpenResult r = open("cpu", ks_test::variantFor("double_out.onnx").c_str(), "{}");
  ASSERT_NE(r.session, nullptr) << r.err;
  HostList in({floats("x", {2}, {1, 2})});
  ks_tensors out{nullptr, 0};
  char* err = nullptr;
  EXPECT_EQ(ks_session_predict(r.session, in.get(), &out, &err), 1);
  EXPECT_STREQ(err, "unsupported output type");
  EXPECT_EQ(out.items, nullptr);
  ks_free(err);
  ks_session_close(r.session);
}

}  // namespace
