/*
 * Checks that ks::scrubPaths shortens absolute file paths inside free text to their last part,
 * whether in Unix, home-folder, Windows drive or network share form, and leaves web addresses and
 * relative paths alone.
 */
#include "core/results/scrub_paths.h"

#include <gtest/gtest.h>

namespace {

// An input and its exact result: `/opt/k/x.bin` becomes `x.bin`, yet `/x.bin` stays because no
// folder precedes the name.
struct Case {
  const char* text;
  const char* want;
};

// Expected texts made with Python's re.sub over the same four patterns, in order:
//   /usr/bin/python3 tests/fixtures/make_scrub_cases.py
const Case kCases[] = {
    {"https://example.com/a/b/model.onnx", "https://example.com/a/b/model.onnx"},
    {"see http://host:8080/v1/x.bin for details", "see http://host:8080/v1/x.bin for details"},
    {"packs/x.onnx", "packs/x.onnx"},
    {"./packs/x.onnx", "./packs/x.onnx"},
    {"/opt/k/x.bin", "x.bin"},
    {"/x.bin", "/x.bin"},
    {"failed: /home/u/packs/net.onnx: no such file", "failed: net.onnx: no such file"},
    {"open '/home/u/My Models/net v2.onnx' failed", "open 'net v2.onnx' failed"},
    {"~/kestrum/cache/m.onnx missing", "m.onnx missing"},
    {"~/m.onnx", "m.onnx"},
    {"C:\\Users\\bob\\m.onnx", "m.onnx"},
    {"D:/data/models/m.onnx", "m.onnx"},
    {"\\\\srv\\share\\m.onnx", "m.onnx"},
    {"a=/tmp/a/b,c=/var/lib/x.so", "a=b,c=x.so"},
    {"(/usr/lib/libfoo.so.1)", "(libfoo.so.1)"},
    {"x/y/z and /a/b", "x/y/z and b"},
    {"file:///home/u/x.onnx", "file:///home/u/x.onnx"},
    {"C:\\x.onnx", "x.onnx"},
    {"ab:/usr/x/y", "ab:/usr/x/y"},
    {"/home/üser/ñet.onnx", "ñet.onnx"},
    {"path /srv/a/b\n/srv/c/d", "path b\nd"},
};

TEST(ScrubPaths, TableOfUnixWindowsAndWebTexts) {
  for (const Case& c : kCases) EXPECT_EQ(ks::scrubPaths(c.text), c.want) << c.text;
}

// The bytes 0xff and 0xfe never occur in valid UTF-8; they must come through unchanged while the
// path between them is still cut.
TEST(ScrubPaths, InvalidUtf8IsScrubbedAroundNotRefused) {
  EXPECT_EQ(ks::scrubPaths("\xff /opt/k/x.bin \xfe"), "\xff x.bin \xfe");
  EXPECT_EQ(ks::scrubPaths(""), "");
}

}  // namespace
