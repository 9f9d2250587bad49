/*
 * Builds the table that ArgParser parses against and prints help from. Small helpers fill the
 * OptionSpec fields, so a row states only its name, help and limits. Commands come back from
 * commandNames, and options appear in the help, in the order they are added here. An empty option
 * list means the command takes only the global flags.
 */
#include "cli/args/cli_parser.h"

namespace ks {

namespace {

using Kind = OptionSpec::Kind;

// The braces fill OptionSpec by position, so its fields must keep their order; name and abbr are
// both strings, and a swap would still compile. The help text comes before the abbreviation here,
// hence the empty help in the "help" flag.
OptionSpec flag(std::string name, std::string help = "", std::string abbr = "") {
  return {std::move(name), std::move(abbr), Kind::flag, {}, std::move(help), false};
}
OptionSpec single(std::string name, std::string help = "", std::vector<std::string> allowed = {}) {
  return {std::move(name), "", Kind::single, std::move(allowed), std::move(help), false};
}
OptionSpec repeatable(std::string name, std::string help = "", std::vector<std::string> allowed = {}) {
  return {std::move(name), "", Kind::repeatable, std::move(allowed), std::move(help), false};
}
// Hiding affects only optionList; parse still accepts the option.
OptionSpec hidden(OptionSpec o) {
  o.hidden = true;
  return o;
}

}  // namespace

ArgParser buildParser() {
  ArgParser p;
  p.addGlobal(flag("version", "print the version"));
  p.addGlobal(flag("help", "", "h"));

  // The backend names are help text only. With no allowed list, parse takes any name.
  p.addCommand({"devices", {repeatable("backend", "coreml | mlx | onnxruntime | litert")}});
  p.addCommand({"workloads", {}});
  p.addCommand({"update", {flag("yes", "install without asking (scripts)", "y")}});
  p.addCommand({"info", {}});
  p.addCommand({"verify", {}});
  p.addCommand({"fetch",
                {flag("yes", "download without asking (scripts)", "y"),
                 flag("remove", "delete everything downloaded; results and settings stay")}});
  p.addCommand({"report", {flag("open")}});
  p.addCommand({"show", {}});
  p.addCommand({"share", {}});
  p.addCommand({"upload", {}});
  p.addCommand({"legal", {}});
  p.addCommand({"accept", {}});
  // The "64 hex" form is not checked by the parser. "--build-key-file -" works because a value is
  // taken even when it is a dash.
  p.addCommand({"sign-check",
                {single("build-key", "production build key (64 hex) to check build_hmac"),
                 single("build-key-file", "read the build key from this file (- for standard input)"),
                 single("pubkey", "registered install public key (base64)")}});
  // Each comma part of a role is checked, so "cpu,gpu" passes and "cpu,tpu" throws. Probes is a
  // single option and is not split, so "none,deep" is refused. Seconds and repeats stay text here,
  // and both --ladder and --all-variants may be set at once.
  p.addCommand({"run",
                {flag("quick", "~1 s per measurement, no probes"),
                 flag("deep", "all diagnostic probes on NPU targets (default: none; see diagnose)"),
                 single("probes", "diagnostic probes (default: none)", {"none", "standard", "deep"}),
                 single("seconds", "timed-loop seconds per measurement"),
                 repeatable("backend"),
                 repeatable("workload"),
                 repeatable("role", "", {"cpu", "gpu", "npu"}),
                 repeatable("target"),
                 single("json", "also write the full record here"),
                 flag("no-save"),
                 flag("no-report"),
                 flag("open"),
                 flag("dry-run"),
                 flag("extras"),
                 flag("include-known-crashes"),
                 single("repeats"),
                 flag("no-peak"),
                 single("ladder", "variants per network: all, or the default ladder (lever 5)", {"all", "default"}),
                 flag("all-variants", "every variant a target supports (overrides --ladder)"),
                 flag("quiet", "", "q"),
                 flag("json-progress", "one JSON object per event on stdout (scripts)"),
                 hidden(flag("in-process", "dev builds: measure without a worker"))}});
  // runCommand takes the options of both run and diagnose, so an option they share needs the same
  // name and kind in both. One that is listed only under run reads as not given here.
  p.addCommand({"diagnose",
                {flag("deep", "also contention, auto-scheduler and reload probes on NPU targets"),
                 repeatable("backend"),
                 single("json", "also write the full record here"),
                 flag("no-save"),
                 flag("no-report"),
                 flag("open"),
                 flag("dry-run"),
                 flag("quiet", "", "q"),
                 flag("json-progress", "one JSON object per event on stdout (scripts)"),
                 hidden(flag("in-process", "dev builds: measure without a worker"))}});
  // A backend-lib value is split at commas like other repeatable options, so the path must hold
  // none.
  p.addCommand({"worker",
                {single("workloads", "workload pack (default: the bundled pack)"),
                 single("data", "data directory (default: the user data dir)"),
                 repeatable("backend-lib", "dev builds: extra C ABI backend, name=path")}});
  return p;
}

}  // namespace ks
