// A small command-line parser: global options, one command with its options, positional arguments.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ks {

struct ArgParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct OptionSpec {
  enum class Kind { flag, single, repeatable };
  std::string name;  // without the leading "--"
  std::string abbr;  // one letter, or empty
  Kind kind = Kind::flag;
  std::vector<std::string> allowed;  // empty: any value
  std::string help;
  bool hidden = false;
};

struct CommandSpec {
  std::string name;
  std::vector<OptionSpec> options;
};

// What one command line said. Flags are off unless given; a single option is absent unless given;
// a repeatable option is the list of every value given, each split at commas.
struct ParsedArgs {
  std::optional<std::string> command;
  std::map<std::string, bool> flags;
  std::map<std::string, std::string> singles;
  std::map<std::string, std::vector<std::string>> lists;
  std::vector<std::string> positionals;

  bool flag(const std::string& name) const;
  std::optional<std::string> value(const std::string& name) const;
  std::vector<std::string> list(const std::string& name) const;
};

class ArgParser {
 public:
  void addGlobal(OptionSpec option);
  void addCommand(CommandSpec command);

  // Throws ArgParseError for an unknown option, a value not allowed, or a missing value.
  ParsedArgs parse(const std::vector<std::string>& args) const;

  // Command names in the order they were added.
  std::vector<std::string> commandNames() const;
  const CommandSpec* command(const std::string& name) const;
  // One entry per visible option of the command: abbreviation, name, value form, help, allowed values.
  std::string optionList(const std::string& commandName) const;

 private:
  std::vector<OptionSpec> globals_;
  std::vector<CommandSpec> commands_;
};

}  // namespace ks
