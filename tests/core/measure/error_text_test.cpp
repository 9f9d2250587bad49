/*
 * Checks how describeError turns a failure into one line of the form "Kind: message". The kind
 * comes from the exception's type, and paths inside the message are then cut to their last
 * component. The cases cover library errors, standard ones and a thrown value that is no exception
 * at all.
 */
#include "core/measure/error_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/json/json.h"
#include "core/measure/failures.h"
#include "core/model/manifest_error.h"

namespace ks {
namespace {

// A named kind whose text form already carries its name, as the binding's error does.
class SampleBackendError : public std::runtime_error {
 public:
  // The name goes into what() itself, so the test can show that it is not put in front a second
  // time.
  explicit SampleBackendError(const std::string& m) : std::runtime_error("SampleBackendError: " + m) {}
};

}  // namespace
}  // namespace ks

namespace {

TEST(DescribeError, KindNamesAndPrefixes) {
  struct Case {
    // An exception_ptr can hold unrelated types, even the int 42, so one table serves them all.
    std::exception_ptr failure;
    const char* want;
  };
  const Case cases[] = {
      {std::make_exception_ptr(ks::SampleBackendError("open failed")), "SampleBackendError: open failed"},
      {std::make_exception_ptr(std::invalid_argument("dtype float64 cannot cross the C ABI")),
       "ArgumentError: dtype float64 cannot cross the C ABI"},
      {std::make_exception_ptr(ks::StateError("session closed")), "StateError: session closed"},
      {std::make_exception_ptr(ks::UnsupportedOperation("no batched path")),
       "UnsupportedOperation: no batched path"},
      {std::make_exception_ptr(std::runtime_error("RuntimeError: already named")), "RuntimeError: already named"},
      {std::make_exception_ptr(ks::JsonTypeError("\"k\" must be a text")), "TypeError: \"k\" must be a text"},
      {std::make_exception_ptr(std::system_error(ENOENT, std::generic_category(), "cannot open /home/u/x.npz")),
       "FileSystemError: cannot open x.npz: No such file or directory"},
      {std::make_exception_ptr(42), "RuntimeError: unknown failure"},
  };
  for (const Case& c : cases) EXPECT_EQ(ks::describeError(c.failure), c.want);
}

TEST(DescribeError, PathsAreCutToTheirLastComponent) {
  // An exception object can be passed directly as well as through an exception_ptr.
  EXPECT_EQ(ks::describeError(std::runtime_error("cannot read /home/u/packs/net.onnx")),
            "RuntimeError: cannot read net.onnx");
  // The scrub also covers what a kind's own text brings along.
  EXPECT_EQ(ks::describeError(ks::ManifestError("/home/u/packs/manifest.json: not JSON")),
            "ManifestError: manifest.json: not JSON");
}

}  // namespace
