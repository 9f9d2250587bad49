/*
 * Checks that ksc::text_or turns a text-making callable into a C string, and gives the fallback,
 * or null when there is none, if the callable throws.
 */
#include "backends/common/c_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Matches the malloc'd result, so each returned text is freed even when an assertion leaves the
// test early.
struct Free {
  void operator()(char* p) const { std::free(p); }
};

// Whatever the text maker does, the boundary answers a malloc'd text or null, never an exception.
TEST(TextOr, AnswersTheTextOrTheFallbackAndNeverThrows) {
  // The empty row keeps "" apart from null: an empty text is a result, not a failure.
  const struct {
    const char* what;
    const char* fallback;
    std::function<std::string()> make;
    const char* want;  // null: no text
  } cases[] = {
      {"made", "[]", [] { return std::string("[1]"); }, "[1]"},
      {"made, empty", nullptr, [] { return std::string(); }, ""},
      {"std::exception", "[]", []() -> std::string { throw std::runtime_error("no"); }, "[]"},
      {"other exception", "{}", []() -> std::string { throw 7; }, "{}"},
      {"no fallback", nullptr, []() -> std::string { throw std::runtime_error("no"); }, nullptr},
  };
  for (const auto& c : cases) {
    std::unique_ptr<char, Free> got(ksc::text_or(c.fallback, c.make));
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << c.what;
    } else {
      ASSERT_NE(got, nullptr) << c.what;
      EXPECT_STREQ(got.get(), c.want) << c.what;
    }
  }
}

}  // namespace
