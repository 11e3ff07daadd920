/*
 * Checks a mount point and turns mount options into the policy and argument list the FUSE session
 * is set up with. check_mount_point requires an existing directory that is not already a mount
 * target in /proc/self/mounts. mount_policy splits the comma-separated options, keeping uid=, gid=
 * and umask= for the attributes shown and collecting the rest in passed. fuse_arguments then
 * builds an argv from the archives' paths and that policy.
 */
#include "mount_point.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>

#include <fmt/format.h>

#include "vandrel/dat/io/path_text.hpp"

namespace vandrel::mount {
namespace {

// The text of a /proc/self/mounts field, whose blanks and backslashes are
// written as octal escapes.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash with three characters after it is read as three octal digits: \040 gives 4 * 8 =
    // 32, a space; one with fewer after it is copied as is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

bool is_mount_target(const std::filesystem::path& directory) {
  std::error_code error;
  // The canonical path matches the table's absolute targets whatever relative path or links the
  // caller gave; a path that cannot be resolved counts as not mounted.
  const auto canonical = std::filesystem::canonical(directory, error);
  if (error) return false;
  std::ifstream mounts("/proc/self/mounts");
  std::string source, target, rest;
  // Each line is read as source, target and the rest of the line; only the target is compared.
  while (mounts >> source >> target && std::getline(mounts, rest)) {
    if (unescape_mount_field(target) == canonical.string()) return true;
  }
  return false;
}

template <class T>
dat::DatResult<T> option_number(std::string_view name, std::string_view text, int base) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Empty text, a character that is no digit in the base, anything left over, or a value beyond
  // T's range fails: "uid=" and "uid=12x" are refused.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(dat::DatError::output(
        fmt::format("The mount option {} takes a number, not {}", name, dat::quote(std::string(text)))));
  }
  return value;
}

}  // namespace

dat::DatResult<void> check_mount_point(const std::filesystem::path& mountpoint) {
  const std::string shown = dat::quote(mountpoint.string());
  struct stat point {};
  // stat follows links, so a link to a directory is accepted as one.
  if (mountpoint.empty() || ::stat(mountpoint.c_str(), &point) != 0 || !S_ISDIR(point.st_mode)) {
    return std::unexpected(dat::DatError::output(fmt::format("mount point {} is not a directory", shown)));
  }
  if (is_mount_target(mountpoint)) {
    return std::unexpected(
        dat::DatError::output(fmt::format("mount point {} is already a mount point", shown)));
  }
  return {};
}

dat::DatResult<MountPolicy> mount_policy(const std::string& options) {
  MountPolicy policy;
  // The owner shown defaults to the running process's user and group.
  policy.uid = ::getuid();
  policy.gid = ::getgid();
  std::string_view rest = options;
  while (!rest.empty()) {
    const auto cut = rest.find(',');
    const std::string_view option = rest.substr(0, cut);
    // The last option has no comma after it; an empty option from ",," or a trailing comma is
    // skipped below.
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    if (option.starts_with("uid=")) {
      auto value = option_number<uid_t>("uid", option.substr(4), 10);
      if (!value) return std::unexpected(value.error());
      policy.uid = *value;
    } else if (option.starts_with("gid=")) {
      auto value = option_number<gid_t>("gid", option.substr(4), 10);
      if (!value) return std::unexpected(value.error());
      policy.gid = *value;
    } else if (option.starts_with("umask=")) {
      auto value = option_number<mode_t>("umask", option.substr(6), 8);
      if (!value) return std::unexpected(value.error());
      // Only permission bits are kept: umask=7777 acts as 0777.
      policy.umask = *value & 0777;
    } else if (!option.empty()) {
      // Kept in the order given, rejoined with commas, for fuse_arguments to pass as one -o.
      if (!policy.passed.empty()) policy.passed += ',';
      policy.passed += option;
    }
  }
  return policy;
}

std::vector<std::string> fuse_arguments(std::span<const dat::Archive* const> archives,
                                        const MountPolicy& policy) {
  // The archives' paths name the file system in the mount table; a comma
  // would end the option.
  std::string source;
  for (const dat::Archive* archive : archives) {
    std::error_code error;
    if (!source.empty()) source += ':';
    // Each archive's absolute path, joined with ':' in archive order.
    source += std::filesystem::absolute(archive->path(), error).string();
  }
  for (char& c : source) {
    if (c == ',') c = '_';
  }
  // ro and default_permissions make the kernel refuse writes and check the modes attr_from shows,
  // so uid, gid and umask govern access; the caller's own options follow in a separate -o.
  std::vector<std::string> args = {"dravik", "-o", "ro,default_permissions,subtype=dravik", "-o",
                                   "fsname=" + source};
  if (!policy.passed.empty()) {
    args.push_back("-o");
    args.push_back(policy.passed);
  }
  return args;
}

}  // namespace vandrel::mount
