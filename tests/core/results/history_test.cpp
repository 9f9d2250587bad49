/*
 * Checks that loading the history gives an empty list for unusable files and otherwise keeps the
 * usable rows in file order.
 */
#include "core/results/history.h"

#include <gtest/gtest.h>

#include "tests/core/results/temp_dir.h"

using ks::Json;
using ks::test::TempDir;
using ks::test::writeFile;

TEST(LoadHistory, BadFilesGiveNoRows) {
  // The third and fourth texts are valid JSON but not a list; the last is a list cut short.
  for (const char* text : {"", "not json", "{\"a\": 1}", "\"rows\"", "[1, 2"}) {
    TempDir dir;
    writeFile(dir / "history_v2.json", text);
    EXPECT_TRUE(ks::loadHistory(dir.path()).empty()) << text;
  }
  TempDir empty;
  EXPECT_TRUE(ks::loadHistory(empty.path()).empty());
  EXPECT_TRUE(ks::loadHistory(empty / "no such folder").empty());
}

TEST(LoadHistory, KeepsRowsWithUsableFiguresInOrder) {
  TempDir dir;
  writeFile(dir / "history_v2.json", R"([
    {"id": "a", "npu": null, "path": "/r/a.json"},
    {"id": "b", "npu": "12.5"},
    {"id": "c", "gpu": true},
    5,
    {"id": "d"},
    {"id": "e", "cpu": NaN},
    {"id": "f", "cpu": 3, "gpu": 2.5, "npu": 0},
    {"id": "g", "gpu": Infinity},
    ["h"],
    {"id": "i", "npu": {"tops": 1}}
  ])");
  std::vector<std::string> ids;
  for (const Json& row : ks::loadHistory(dir.path())) ids.push_back(row.at("id").asString());
  // A null figure (a) or none at all (d) is fine. A string, boolean, NaN, infinity or object as a
  // figure drops the whole row, and so does an element that is not an object, such as 5 or ["h"].
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "d", "f"}));
  EXPECT_EQ(ks::loadHistory(dir.path())[0].at("path"), Json("/r/a.json"));
}
