// `report <record.json> [--open]`: writes the HTML report of a saved record.
#include <ostream>

#include "cli/commands/commands.h"
#include "cli/commands/record_args.h"
#include "cli/commands/report_output.h"
#include "report/page.h"

namespace ks {

int reportCommand(const ParsedArgs& options, Io& io) {
  return _onRecord(options, io, [&](const Json& record) {
    // A record the page cannot show fails here, as not a result record.
    (void)report::renderHtml(record);
    const Json id = record.get("id");
    std::optional<report::UploadState> upload;
    if (id.isString()) upload = report::uploadStateOf(id.asString(), io.data());
    // Unlike the report after a run, a report that could not be written is this command's failure.
    return writeAndOpenReport(record, io, options.flag("open"), upload) ? 0 : 1;
  });
}

}  // namespace ks
