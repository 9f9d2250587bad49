/*
 * Checks the conversion of result data into values that plain JSON can hold. Non-finite numbers
 * turn into null, keys with a leading underscore are dropped, and tensors become flat lists. The
 * same rules apply to nested values and to whole maps or lists of named entries. Results are
 * compared as dumped text, which also shows whether a number stayed an integer.
 */
#include "core/results/json_safe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "core/json/py_json.h"

namespace {

using ks::Json;

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(Clean, NonFiniteBecomesNullAndPrivateKeysGoAtAnyDepth) {
  Json v = Json::object({{"a", kNan},
                         {"_raw_output", 1},
                         {"b", Json::array({kInf, -kInf, 1.5, Json::object({{"_x", 1}, {"y", 2}})})},
                         {"c", Json::object({{"_deep", Json::object({{"z", 1}})}, {"k", "v"}})},
                         {"d", nullptr},
                         {"e", true},
                         {"f", 3}});
  EXPECT_EQ(ks::pyJsonDumps(ks::clean(v)),
            R"({"a": null, "b": [null, null, 1.5, {"y": 2}], "c": {"k": "v"}, "d": null, "e": true, "f": 3})");
  // Integers stay integers, and the input is left alone.
  EXPECT_TRUE(ks::clean(Json(3)).isInt());
  EXPECT_TRUE(v.contains("_raw_output"));
}

TEST(Clean, TensorsBecomeFlatLists) {
  // The 2 by 2 shape is lost: elements come out in storage order as a single list.
  ks::NDArray f(ks::DType::float32, {2, 2}, std::vector<float>{1.5f, NAN, INFINITY, -2.0f});
  EXPECT_EQ(ks::pyJsonDumps(ks::clean(f)), "[1.5, null, null, -2.0]");
  // Half floats are given as raw bit patterns and have to be decoded; read as an integer, the
  // first would come out as 15360.
  ks::NDArray h(ks::DType::float16, {2}, std::vector<uint16_t>{0x3C00, 0x7E00});  // 1.0, NaN
  EXPECT_EQ(ks::pyJsonDumps(ks::clean(h)), "[1.0, null]");
  ks::NDArray i(ks::DType::int8, {1, 3}, std::vector<int8_t>{-1, 0, 7});
  EXPECT_EQ(ks::pyJsonDumps(ks::clean(i)), "[-1, 0, 7]");
  // Boolean tensors give 1 and 0, whereas a plain Json true stays true.
  ks::NDArray b(ks::DType::bool_, {2}, std::vector<uint8_t>{1, 0});
  EXPECT_EQ(ks::pyJsonDumps(ks::clean(b)), "[1, 0]");
  // A tensor without dimensions still gives a list, with one element, not a bare number.
  ks::NDArray s(ks::DType::float64, {}, std::vector<double>{0.25});
  EXPECT_EQ(ks::pyJsonDumps(ks::clean(s)), "[0.25]");
}

TEST(Clean, IntegerKeysBecomeTheirDecimalText) {
  // The map sorts its keys as integers, so 3 comes before 12; sorted as text, "12" would be first.
  std::map<int, Json> byStep{{12, Json(kNan)}, {3, Json::object({{"_p", 1}, {"q", 2}})}};
  EXPECT_EQ(ks::pyJsonDumps(ks::cleanEntries(byStep)), R"({"3": {"q": 2}, "12": null})");
  // Private names are dropped at the top level too, so the tensor under "_hidden" leaves no entry.
  std::vector<std::pair<std::string, ks::NDArray>> named{
      {"_hidden", ks::NDArray::zeros(ks::DType::int32, {1})},
      {"y", ks::NDArray(ks::DType::int64, {2}, std::vector<int64_t>{4, 5})}};
  EXPECT_EQ(ks::pyJsonDumps(ks::cleanEntries(named)), R"({"y": [4, 5]})");
}

}  // namespace
