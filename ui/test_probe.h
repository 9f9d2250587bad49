// Test-mode switches of the view layer, read from the environment once:
//   KSUI_TEST_MODE   present: the toolkit runs under a test driver (apps shorten their delays)
//   KSUI_DUMP=<path> after each changed frame, the node tree and window facts as JSON at <path>
//                    (replaced atomically), and one JSON line per window event appended to <path>.events,
//                    among them {"event":"text","key":…,"text":…} for each new text of a keyed line
//   KSUI_PNG=<path>  after each changed frame, the backing surface as PNG at <path>
#pragma once

#include <cairo.h>

#include <string>

namespace ksui {

bool testMode();
const std::string& dumpPath();  // empty when off
const std::string& pngPath();   // empty when off

// Appends {"event": name, ...fields} to the events file; fields is a JSON object body ("\"k\":1") or empty.
void testEvent(const std::string& name, const std::string& fields = "");
// Writes text to path through a temporary file and a rename, so readers never see half a file.
void writeAtomically(const std::string& path, const std::string& text);
void writePngAtomically(const std::string& path, cairo_surface_t* surface);

}  // namespace ksui
