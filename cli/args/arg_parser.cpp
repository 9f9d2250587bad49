/*
 * Turns an argument list into ParsedArgs in one pass from left to right, against the tables filled
 * by addGlobal and addCommand. Until a command is found only the global options are known; after
 * it, the command's own are searched first. Values go through store, which checks them against the
 * allowed list, and an error leaves parse as an exception, so no partial result gets out.
 * optionList builds its help from the same specs.
 */
#include "cli/args/arg_parser.h"

#include <algorithm>

#include "core/encoding/ascii_text.h"

namespace ks {

bool ParsedArgs::flag(const std::string& name) const {
  auto it = flags.find(name);
  return it != flags.end() && it->second;
}

// A misspelt name looks the same as an option that was not given.
std::optional<std::string> ParsedArgs::value(const std::string& name) const {
  auto it = singles.find(name);
  if (it == singles.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> ParsedArgs::list(const std::string& name) const {
  auto it = lists.find(name);
  if (it == lists.end()) return {};
  return it->second;
}

void ArgParser::addGlobal(OptionSpec option) { globals_.push_back(std::move(option)); }
void ArgParser::addCommand(CommandSpec command) { commands_.push_back(std::move(command)); }

std::vector<std::string> ArgParser::commandNames() const {
  std::vector<std::string> names;
  for (const auto& c : commands_) names.push_back(c.name);
  return names;
}

// The pointer leads into commands_, so a later addCommand may invalidate it.
const CommandSpec* ArgParser::command(const std::string& name) const {
  for (const auto& c : commands_)
    if (c.name == name) return &c;
  return nullptr;
}

namespace {

const OptionSpec* findByName(const std::vector<const std::vector<OptionSpec>*>& scopes, const std::string& name) {
  for (const auto* scope : scopes)
    for (const auto& o : *scope)
      if (o.name == name) return &o;
  return nullptr;
}

const OptionSpec* findByAbbr(const std::vector<const std::vector<OptionSpec>*>& scopes, const std::string& abbr) {
  for (const auto* scope : scopes)
    for (const auto& o : *scope)
      if (!o.abbr.empty() && o.abbr == abbr) return &o;
  return nullptr;
}

void checkAllowed(const OptionSpec& o, const std::string& value) {
  if (o.allowed.empty()) return;
  if (std::find(o.allowed.begin(), o.allowed.end(), value) != o.allowed.end()) return;
  throw ArgParseError("\"" + value + "\" is not an allowed value for option \"--" + o.name + "\".");
}

// Repeatable values add up: "--backend=mlx,litert" and then "--backend coreml" leave three
// entries, each part checked alone. A single option keeps the last value given.
void store(ParsedArgs& parsed, const OptionSpec& o, const std::string& value) {
  if (o.kind == OptionSpec::Kind::repeatable) {
    auto& list = parsed.lists[o.name];
    for (const auto& part : split(value, ',')) {
      checkAllowed(o, part);
      list.push_back(part);
    }
  } else {
    checkAllowed(o, value);
    parsed.singles[o.name] = value;
  }
}

}  // namespace

ParsedArgs ArgParser::parse(const std::vector<std::string>& args) const {
  ParsedArgs parsed;
  std::vector<const std::vector<OptionSpec>*> scopes{&globals_};
  bool optionsDone = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" counts as a plain word. The empty test comes before the look at the first
    // character, and after "--" even words with dashes land here.
    if (optionsDone || arg == "-" || arg.empty() || arg[0] != '-') {
      // Only the first plain word can be the command. In "foo run", "foo" becomes a positional, so
      // "run" does too and command stays unset.
      if (!parsed.command && parsed.positionals.empty() && !optionsDone) {
        if (const CommandSpec* c = command(arg)) {
          parsed.command = c->name;
          scopes = {&c->options, &globals_};
          continue;
        }
      }
      parsed.positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsDone = true;
      continue;
    }
    const OptionSpec* option = nullptr;
    // Kept optional to tell "--json=", which gives an empty value, from "--json", which takes the
    // next argument.
    std::optional<std::string> inlineValue;
    std::string shown;
    if (arg.rfind("--", 0) == 0) {
      std::string name = arg.substr(2);
      // Cuts at the first equals sign only, so "--backend-lib=fake=/tmp/a.so" keeps
      // "fake=/tmp/a.so" as its value.
      size_t eq = name.find('=');
      if (eq != std::string::npos) {
        inlineValue = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      option = findByName(scopes, name);
      shown = "--" + name;
      if (!option) throw ArgParseError("Could not find an option named \"" + shown + "\".");
    } else {
      // "-q", or a run of one-letter flags such as "-qy"; "-xVALUE" is not supported.
      std::string letters = arg.substr(1);
      // A run such as "-qy" is settled here letter by letter and may hold flags only. A single
      // letter goes on below, where it may also take a value.
      if (letters.size() > 1) {
        for (char ch : letters) {
          const OptionSpec* o = findByAbbr(scopes, std::string(1, ch));
          if (!o) throw ArgParseError("Could not find an option or flag \"-" + std::string(1, ch) + "\".");
          if (o->kind != OptionSpec::Kind::flag)
            throw ArgParseError("Option \"-" + std::string(1, ch) + "\" needs a value and cannot be combined.");
          parsed.flags[o->name] = true;
        }
        continue;
      }
      option = findByAbbr(scopes, letters);
      shown = arg;
      if (!option) throw ArgParseError("Could not find an option or flag \"" + shown + "\".");
    }
    if (option->kind == OptionSpec::Kind::flag) {
      if (inlineValue) throw ArgParseError("Flag \"" + shown + "\" does not take a value.");
      parsed.flags[option->name] = true;
      continue;
    }
    std::string value;
    if (inlineValue) {
      value = *inlineValue;
    } else {
      if (i + 1 >= args.size()) throw ArgParseError("Missing argument for \"" + shown + "\".");
      // Takes the next argument as it stands, even one with a leading dash, and moves the index so
      // that it is not parsed again.
      value = args[++i];
    }
    store(parsed, *option, value);
  }
  return parsed;
}

std::string ArgParser::optionList(const std::string& commandName) const {
  const CommandSpec* c = command(commandName);
  if (!c) return "";
  struct Row {
    std::string left;
    std::vector<std::string> right;
  };
  std::vector<Row> rows;
  for (const auto& o : c->options) {
    if (o.hidden) continue;
    Row row;
    // Four spaces stand in for "-x, ", which keeps the long names in line.
    row.left = (o.abbr.empty() ? "    " : "-" + o.abbr + ", ") + "--" + o.name;
    if (o.kind != OptionSpec::Kind::flag) row.left += "=<value>";
    if (!o.help.empty()) row.right.push_back(o.help);
    if (!o.allowed.empty()) {
      std::string a = "[";
      for (size_t k = 0; k < o.allowed.size(); ++k) a += (k ? ", " : "") + o.allowed[k];
      row.right.push_back(a + "]");
    }
    if (o.kind == OptionSpec::Kind::repeatable) row.right.push_back("(repeatable, comma-separated)");
    rows.push_back(std::move(row));
  }
  // The widest left part sets the help column. With "-q, --quiet" (11) and "    --json=<value>"
  // (18), help starts after 22 characters, so the first row gets 11 spaces of padding.
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.left.size());
  std::string text;
  for (const auto& r : rows) {
    std::string line = r.left;
    if (r.right.empty()) {
      text += line + "\n";
      continue;
    }
    line += std::string(width - r.left.size() + 4, ' ') + r.right[0];
    text += line + "\n";
    // Further lines have no left part, so they are padded by the full width plus the gap.
    for (size_t k = 1; k < r.right.size(); ++k) text += std::string(width + 4, ' ') + r.right[k] + "\n";
  }
  return text;
}

}  // namespace ks
