/*
 * Takes an argument list to an exit code. runCli removes --accept-terms, parses the rest, answers
 * version and help, and asks for consent unless the command is exempt; dispatch then picks the
 * handler by name. Bad usage and refused consent both give 2, while a handler's own code is passed
 * on as it is.
 */
#include "cli/run_cli.h"

#include <algorithm>
#include <ostream>

#include "cli/app/consent.h"
#include "cli/args/cli_parser.h"
#include "cli/commands/commands.h"
#include "core/config/build_config.h"
#include "core/config/legal_texts.h"
#include "core/config/settings.h"
#include "core/encoding/ascii_text.h"
#include "core/json/py_json.h"
#include "engine/platform/machine_identity.h"
#include "engine/platform/system_facts.h"

namespace ks {

std::string versionLine() {
  // Any build environment other than prod is shown as dev.
  return std::string("kestrum-cli 3.3.0 (score 3.3, ") +
         (BuildConfig::current().env() == BuildEnv::prod ? "prod" : "dev") + " build)";
}

namespace {

// Strips blanks and tabs from the end of each line, then empty lines from the end of the text: "a
// \nb\n\n" becomes "a\nb".
std::string rstripLines(const std::string& text) {
  std::string out;
  size_t start = 0;
  // The <= lets the empty piece after a final line end pass through once; the break then ends the
  // loop.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // On a line of blanks alone find_last_not_of gives npos, and npos + 1 is 0, so the whole line
    // is erased.
    line.erase(line.find_last_not_of(" \t") + 1);
    out += line;
    if (nl == std::string::npos) break;
    out += "\n";
    start = nl + 1;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

std::string usageText(const ArgParser& parser, const std::string& command) {
  if (command.empty()) {
    return std::string(kUsageHead) + "\n\ncommands: " + join(parser.commandNames(), ", ") + "\n";
  }
  std::string head = kUsageHead;
  // 9 is the length of "<command>". kUsageHead has to contain that text, or replace() throws on
  // npos.
  head.replace(head.find("<command>"), 9, command);
  return rstripLines(head + "\n\n" + parser.optionList(command)) + "\n";
}

namespace {

// run and diagnose share one handler and differ only in its boolean argument. A command the parser
// accepts but no line here names ends in the message at the bottom with code 1.
int dispatch(const std::string& command, const ParsedArgs& options, Io& io, const MeasureFunction& measure) {
  if (command == "legal") {
    io.out << legalTexts() << std::flush;
    return 0;
  }
  if (command == "accept") {
    io.out << acceptAndDescribe(io.data()) << "\n" << std::flush;
    return 0;
  }
  if (command == "info") {
    io.out << pyJsonDumps(collectSystem(), 2) << "\n" << std::flush;
    io.err << "install key store: " << describeInstallKeyStore(platformInstallKeyStore(io.data())) << "\n"
           << std::flush;
    return 0;
  }
  if (command == "devices") return devicesCommand(options, io);
  if (command == "workloads") return workloadsCommand(io);
  if (command == "run") return runCommand(options, io, false, measure);
  if (command == "diagnose") return runCommand(options, io, true, measure);
  if (command == "worker") return workerCommand(options, io);
  if (command == "fetch") return fetchCommand(options, io);
  if (command == "update") return updateCommand(options, io);
  if (command == "report") return reportCommand(options, io);
  if (command == "verify") return verifyCommand(io);
  if (command == "show") return showCommand(options, io);
  if (command == "share") return shareCommand(options, io);
  if (command == "upload") return uploadCommand(io);
  if (command == "sign-check") return signCheckCommand(options, io);
  // Handlers that come with later work.
  io.err << "kestrum-cli " << command << ": not available in this build\n" << std::flush;
  return 1;
}

}  // namespace

int runCli(const std::vector<std::string>& arguments, const MeasureFunction& measure) {
  Io io;
  return runCli(arguments, io, measure);
}

int runCli(const std::vector<std::string>& arguments, Io& io, const MeasureFunction& measure) {
  bool acceptFlag = false;
  std::vector<std::string> rest;
  // The flag is taken out wherever it stands, so it works before and after the command and the
  // parser never meets it.
  for (const auto& a : arguments) {
    if (a == "--accept-terms")
      acceptFlag = true;
    else
      rest.push_back(a);
  }
  const ArgParser parser = buildParser();
  ParsedArgs parsed;
  try {
    parsed = parser.parse(rest);
  } catch (const ArgParseError& e) {
    io.err << "kestrum-cli: " << e.what() << "\n" << std::flush;
    return 2;
  }
  // Answered before the command is looked at, so --version works alone and needs no consent.
  if (parsed.flag("version")) {
    io.out << versionLine() << "\n" << std::flush;
    return 0;
  }
  if (!parsed.command) {
    io.out << usageText(parser, "") << std::flush;
    // The same usage text is a success when asked for and an error when the command was forgotten.
    return parsed.flag("help") ? 0 : 2;
  }
  const std::string& command = *parsed.command;
  if (parsed.flag("help")) {
    io.out << usageText(parser, command) << std::flush;
    return 0;
  }
  // Only these commands run without consent; a newly added one is gated until its name is put
  // here.
  static const std::vector<std::string> ungated{"legal", "accept", "worker", "verify"};
  if (std::find(ungated.begin(), ungated.end(), command) == ungated.end()) {
    if (!consent(io, acceptFlag)) return 2;
  }
  return dispatch(command, parsed, io, measure);
}

}  // namespace ks
