// Reading the algorithm cache file: what a well-formed entry gives, and the files that give none.
#include <gtest/gtest.h>

#include <string>

#include "backends/cublaslt/algo_cache.h"
#include "core/results/temp_dir.h"

namespace ks_lt {
namespace {

TEST(CublasltAlgoCache, ReadsWellFormedEntriesOnly) {
  ks::test::TempDir dir;
  struct Case {
    const char* what;
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {"entry", R"({"path":"epilogue","algo_id":3,"algo":"0f","candidates":"[{\"id\":3}]"})", true},
      {"no candidates: an empty list", R"({"path":"host","algo":"0f"})", true},
      {"no algorithm", R"({"path":"host","candidates":"[]"})", false},
      {"candidates not a list", R"({"algo":"0f","candidates":"{\"id\":3}"})", false},
      {"candidates not JSON", R"({"algo":"0f","candidates":"[1,"})", false},
      // A NUL byte hid what follows it from the check, and would have cut the placement answer short.
      {"candidates with a NUL byte", R"({"algo":"0f","candidates":"[]\u0000,{\"x\":"})", false},
      // A backslash before a raw NUL byte is no escape.
      {"a NUL byte escaped", R"({"algo":"0f","candidates":"[\"\\\u0000\"]"})", false},
      {"an escaped slash", R"({"algo":"0f","candidates":"[\"\\/\"]"})", true},
      {"a fraction without digits", R"({"algo":"0f","candidates":"[1.]"})", false},
      {"an exponent without digits", R"({"algo":"0f","candidates":"[1e+]"})", false},
      {"numbers in every form", R"({"algo":"0f","candidates":"[-0.5,10,2.25e-3,1E+2]"})", true},
      {"not JSON", "{", false},
  };
  for (const Case& c : cases) {
    const std::string file = (dir / "cache.json").string();
    ks::test::writeFile(file, c.text);
    EXPECT_EQ(read_cache(file).has_value(), c.read) << c.what;
  }
  const auto e = read_cache((dir / "missing.json").string());
  EXPECT_FALSE(e.has_value());

  ks::test::writeFile((dir / "cache.json").string(), cases[0].text);
  const auto entry = read_cache((dir / "cache.json").string());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->path, "epilogue");
  EXPECT_EQ(entry->algo, "0f");
  EXPECT_EQ(entry->candidates, R"([{"id":3}])");
}

}  // namespace
}  // namespace ks_lt
