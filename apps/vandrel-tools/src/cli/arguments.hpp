#pragma once
// The pieces every subcommand's declaration is built from: the shared
// storage its arguments bind to, the validators of argument values, and the
// options that several subcommands take alike.

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/cli.hpp"

namespace vandrel::tools {

inline constexpr const char* kPathHelp = "Path to the DAT or VRA file";
inline constexpr const char* kNamespaceHelp = "Namespace label for multi-namespace VRA archives";

// Text arguments must be UTF-8; paths take any bytes.
extern const CLI::Validator kUtf8;
// Hexadecimal and decimal u32 values, and a thread count from 1.
extern const CLI::Validator kHexU32;
extern const CLI::Validator kDecimalU32;
extern const CLI::Validator kThreadCount;
// A number written as ids are: decimal, or hexadecimal after "0x".
extern const CLI::Validator kIdValue;

// One of the names; the error lists them all.
template <std::size_t N>
inline CLI::Validator one_of(const std::array<std::string_view, N>& names) {
  std::string description = "{";
  for (std::size_t i = 0; i < N; ++i) description += (i ? "," : "") + std::string(names[i]);
  description += "}";
  return CLI::Validator(
      [names](std::string& value) -> std::string {
        for (auto name : names) {
          if (value == name) return {};
        }
        std::string allowed;
        for (std::size_t i = 0; i < N; ++i) allowed += (i ? ", " : "") + std::string(names[i]);
        return "invalid value '" + value + "' [possible values: " + allowed + "]";
      },
      description, "one of");
}

// The position of a name the validator has accepted.
template <std::size_t N>
inline std::size_t index_of(const std::array<std::string_view, N>& names, std::string_view value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == value) return i;
  }
  return 0;
}

// Every subcommand's bound storage; converted into Commands after parsing.
struct Storage {
  std::string path, id, wcid, namespace_label, output, input, dir, other_path, table;
  std::vector<std::string> schools, categories, fields, types;
  unsigned threads = 0;
  bool native = false;
  bool progress = false;
  bool keep = false;
  std::string preset = "base";
  std::vector<std::string> inputs;
  bool objects_jsonl = false, compress = false, json = false, objects = false;
  int scale = 1;
  bool foreground = false;
  bool records = false;
  bool append = false;
  unsigned cache_mb = 256;
  std::vector<std::string> mount_options;  // mount -o, each as given
  std::string bind = "127.0.0.1";
  unsigned port = 8080;
};

// A declared subcommand and how its bound storage becomes the parsed command.
struct Subcommand {
  CLI::App* app;
  std::function<Commands(CLI::App*)> make;
};

// The most threads a command starts.
inline constexpr unsigned kMaxThreads = 256;

CLI::Option* add_threads(CLI::App* sub, Storage& s);
// --progress and --no-progress, for the commands that draw a progress line.
CLI::Option* add_progress(CLI::App* sub, Storage& s);
std::optional<unsigned> threads_of(CLI::App* sub, const Storage& s);
CLI::Option* add_path(CLI::App* sub, Storage& s);
CLI::Option* add_id(CLI::App* sub, Storage& s);
CLI::Option* add_namespace(CLI::App* sub, Storage& s);
CLI::Option* add_json(CLI::App* sub, Storage& s, const char* name, const char* help);
CLI::Option* add_output(CLI::App* sub, Storage& s, const char* help = "");
CLI::Option* add_list(CLI::App* sub, const char* name, std::vector<std::string>& values,
                      const char* value_name, const char* help, const CLI::Validator& check);
std::optional<std::string> optional_text(CLI::App* sub, const char* name, const std::string& v);
std::optional<std::string> namespace_of(CLI::App* sub, const Storage& s);
std::optional<std::filesystem::path> output_of(CLI::App* sub, const Storage& s);

}  // namespace vandrel::tools
