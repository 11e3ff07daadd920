#pragma once
// What a mount needs before FUSE is asked: a free directory to mount on, and
// the `-o` options split into those the file system applies itself (owner,
// modes) and those passed on to FUSE.

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "vandrel/dat/archive/archive.hpp"
#include "vandrel/dat/io/error.hpp"

namespace vandrel::mount {

// Output "mount point \"{path}\" is not a directory" (also for "" and a
// missing path) or "mount point \"{path}\" is already a mount point".
dat::DatResult<void> check_mount_point(const std::filesystem::path& mountpoint);

struct MountPolicy {
  uid_t uid = 0;  // shown as every node's owner
  gid_t gid = 0;
  mode_t umask = 0;  // taken from every node's mode
  std::string passed;  // the options left for FUSE, comma-separated
};

// The caller's ids, then uid=N, gid=N and umask=OCTAL of the options
// (Output for a value that is not a number).
dat::DatResult<MountPolicy> mount_policy(const std::string& options);

// The arguments of the FUSE session: read-only, the kernel's permission
// checks, the archives' paths as the name in the mount table, the options.
std::vector<std::string> fuse_arguments(std::span<const dat::Archive* const> archives,
                                        const MountPolicy& policy);

}  // namespace vandrel::mount
