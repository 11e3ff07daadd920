/*
 * Defines the CLI11 validators for argument text and the helpers that attach the options several
 * subcommands share, all bound to fields of Storage. A validator returns an empty string to accept
 * a value and a message to reject it; CLI11 turns that message into a parse error. The *_of
 * helpers read a bound field only when sub->count shows the option appeared on the command line.
 * Because of this, Storage's initial values never reach a command as if the user had supplied
 * them.
 */
#include "cli/arguments.hpp"

#include "support/text.hpp"

namespace vandrel::tools {

const CLI::Validator kUtf8(
    [](std::string& value) -> std::string {
      return is_valid_utf8(value) ? std::string() : std::string("invalid UTF-8 in argument");
    },
    "", "UTF-8");

const CLI::Validator kHexU32(
    [](std::string& value) -> std::string {
      auto parsed = parse_u32(value, 16);
      if (parsed) return {};
      return "invalid value '" + value + "': " + std::string(parse_error_message(parsed.error()));
    },
    "", "hex u32");

const CLI::Validator kDecimalU32(
    [](std::string& value) -> std::string {
      auto parsed = parse_u32(value, 10);
      if (parsed) return {};
      return "invalid value '" + value + "': " + std::string(parse_error_message(parsed.error()));
    },
    "", "u32");

const CLI::Validator kIdValue(
    [](std::string& value) -> std::string {
      if (parse_id_auto(value)) return {};
      return "invalid value '" + value +
             "': expected a decimal number or 0x followed by up to 8 hex digits";
    },
    "", "u32");

// A failed parse is reported first with the parser's own message. A well-formed 0 gets its own
// message, so `--threads 0` reads as "at least 1 thread is needed".
const CLI::Validator kThreadCount(
    [](std::string& value) -> std::string {
      auto parsed = parse_u32(value, 10);
      if (!parsed) {
        return "invalid value '" + value + "': " + std::string(parse_error_message(parsed.error()));
      }
      if (*parsed == 0) return "invalid value '0': at least 1 thread is needed";
      return {};
    },
    "", "threads");

// Both checks run. kThreadCount reports malformed text and 0, and Range caps the value at
// kMaxThreads, so 300 is rejected. The empty description keeps the range out of the help text.
CLI::Option* add_threads(CLI::App* sub, Storage& s) {
  return sub->add_option("--threads", s.threads, "Worker threads (default: the online CPUs)")
      ->type_name("N")
      ->check(kThreadCount)
      ->check(CLI::Range(1u, kMaxThreads).description(""));
}
// nullopt when --threads was absent, so Storage's 0 is never passed on; `--threads 4` gives 4.
std::optional<unsigned> threads_of(CLI::App* sub, const Storage& s) {
  if (sub->count("--threads") == 0) return std::nullopt;
  return s.threads;
}


CLI::Option* add_path(CLI::App* sub, Storage& s) {
  return sub->add_option("PATH", s.path, kPathHelp)->required()->type_name("");
}
CLI::Option* add_id(CLI::App* sub, Storage& s) {
  return sub->add_option("ID", s.id)->required()->type_name("")->check(kUtf8);
}
CLI::Option* add_namespace(CLI::App* sub, Storage& s) {
  return sub->add_option("--namespace", s.namespace_label, kNamespaceHelp)
      ->type_name("NAMESPACE")
      ->check(kUtf8);
}
CLI::Option* add_json(CLI::App* sub, Storage& s, const char* name, const char* help) {
  return sub->add_flag(name, s.json, help);
}
CLI::Option* add_output(CLI::App* sub, Storage& s, const char* help) {
  return sub->add_option("-o,--output", s.output, help)->type_name("OUT");
}
// The delimiter splits "a,b" into two values, each checked by the validator. TakeAll accumulates
// repeated uses of the option, and allow_extra_args(false) keeps a following positional from being
// taken as another value.
CLI::Option* add_list(CLI::App* sub, const char* name, std::vector<std::string>& values,
                      const char* value_name, const char* help, const CLI::Validator& check) {
  return sub->add_option(name, values, help)
      ->type_name(value_name)
      ->delimiter(',')
      ->allow_extra_args(false)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(check);
}

// The name must match one registered on sub, such as "--namespace" or "--wcid"; count is zero for
// an option that was not given.
std::optional<std::string> optional_text(CLI::App* sub, const char* name, const std::string& v) {
  if (sub->count(name) == 0) return std::nullopt;
  return v;
}

// The "!" makes --no-progress part of the same option, setting the field to false. Both spellings
// therefore raise this option's count, which is what parsed() checks.
CLI::Option* add_progress(CLI::App* sub, Storage& s) {
  return sub->add_flag("--progress,!--no-progress", s.progress,
                       "Show the progress line, or not (default: when standard error is a "
                       "terminal)");
}

std::optional<std::string> namespace_of(CLI::App* sub, const Storage& s) {
  return optional_text(sub, "--namespace", s.namespace_label);
}
// "--output" names the "-o,--output" option from add_output, so a short -o also counts as given.
std::optional<std::filesystem::path> output_of(CLI::App* sub, const Storage& s) {
  if (sub->count("--output") == 0) return std::nullopt;
  return std::filesystem::path(s.output);
}

}  // namespace vandrel::tools
