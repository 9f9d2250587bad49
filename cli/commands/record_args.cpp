/*
 * Turns a command's single file argument into a JSON object and hands it to the command's action.
 * _loadJsonArg reports its own failures and returns none, while _onRecord adds the check for an
 * entries list and turns exceptions from the action into one message.
 */
#include "cli/commands/record_args.h"

#include <filesystem>
#include <ostream>

#include "cli/console/terminal_text.h"
#include "core/files/whole_file.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

std::string prefix(const ParsedArgs& options) { return "kestrum-cli " + options.command.value_or("") + ": "; }

// The file's text; throws filesystem_error with the system's reason.
std::string readArgument(const std::string& file) {
  std::error_code ec;
  // A directory gets its own error here, so the caller can print a clear reason. A failed query is
  // ignored, and the read that follows reports the problem.
  if (fs::is_directory(file, ec)) {
    throw fs::filesystem_error("cannot read", file, std::make_error_code(std::errc::is_a_directory));
  }
  return readTextFile(file);
}

}  // namespace

std::optional<Json> _loadJsonArg(const ParsedArgs& options, Io& io) {
  if (options.positionals.size() != 1) {
    io.err << prefix(options) << "expected one file\n" << std::flush;
    return std::nullopt;
  }
  const std::string& file = options.positionals[0];
  std::string text;
  try {
    text = readArgument(file);
  } catch (const fs::filesystem_error& e) {
    io.err << prefix(options) << "cannot read " << file << " (" << e.code().message() << ")\n" << std::flush;
    return std::nullopt;
  }
  Json value;
  try {
    value = Json::parse(text);
  } catch (const JsonParseError& e) {
    io.err << prefix(options) << file << " is not JSON (" << e.what() << ")\n" << std::flush;
    return std::nullopt;
  }
  if (!value.isObject()) {
    io.err << prefix(options) << file << " is not a JSON object\n" << std::flush;
    return std::nullopt;
  }
  return value;
}

int _onRecord(const ParsedArgs& options, Io& io, const std::function<int(const Json& record)>& action) {
  std::optional<Json> record = _loadJsonArg(options, io);
  // No message here, as _loadJsonArg has already printed one.
  if (!record) return 2;
  std::string failure;
  try {
    // Thrown inside the try so that a missing list takes the same path as a failing action.
    if (!record->get("entries").isArray()) throw std::runtime_error("no entries list");
    return action(*record);
  } catch (const std::exception& e) {
    // Copied because the exception is gone once the catch block ends, and the message is printed
    // after it.
    failure = e.what();
  }
  // A failure may quote the document's own text.
  io.err << prefix(options) << options.positionals[0] << " is not a result record (" << terminalText(failure) << ")\n"
         << std::flush;
  return 2;
}

}  // namespace ks
