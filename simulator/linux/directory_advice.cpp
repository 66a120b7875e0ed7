// SPDX-License-Identifier: MIT
// The advice texts of directory_advice.h. They read the environment and the
// file system only to say what is there; they decide nothing.
#include "directory_advice.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "control.h"
#include "rq207_device_directory.h"

namespace rq207sim {
namespace {

// Why rq207sim fell back on the shared directory, or nothing when
// `directory` is the user's own choice ($XDG_RUNTIME_DIR/rq207).
std::optional<std::string> SharedDirectoryReason(const std::string& directory) {
  // An XDG_RUNTIME_DIR that is set but empty counts as unset, so both cases name the shared
  // directory.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] == '\0') {
    return "XDG_RUNTIME_DIR is not set, so " + directory + " is the lab's shared directory";
  }
  // The directory counts as the user's own only when it equals XDG_RUNTIME_DIR plus the device
  // directory name exactly. Any other directory while the variable is set is taken to mean the
  // variable was ignored.
  if (directory == std::string(runtime) + rq207::wire::kDeviceDirectoryName) return std::nullopt;
  // The directory rule takes only an absolute XDG_RUNTIME_DIR.
  return "XDG_RUNTIME_DIR (" + std::string(runtime) +
         ") is not an absolute path and is ignored, so " + directory +
         " is the lab's shared directory";
}

std::string GroupName(gid_t gid) {
  // getgrgid returns null when the gid has no group entry, and the name is copied at once into the
  // returned string. Otherwise the bare number is used, e.g. "1001".
  if (const group* entry = getgrgid(gid)) return entry->gr_name;
  return std::to_string(gid);
}

std::string OwnSimulatorHint() {
  return "\nTo run a simulator of your own, set XDG_RUNTIME_DIR to a directory only you may "
         "write (a login session sets /run/user/" +
         std::to_string(getuid()) + ").";
}

std::string SharedSimulatorHint() {
  // The first literal is wrapped in std::string so the following + operators join strings rather
  // than pointers.
  return std::string(
             "\nTo use the lab's simulator, root starts the system service (systemctl "
             "start ") +
         kSystemService + ") and adds you to the group " + kSharedGroup + " (adduser USER " +
         kSharedGroup + ", then log in again).";
}

}  // namespace

std::string CannotServeAdvice(const std::string& directory) {
  const auto reason = SharedDirectoryReason(directory);
  // Advice is given only for the shared directory; a failure in the user's own directory gets no
  // extra lines.
  if (!reason) return "";
  return "\n" + *reason + ", which only root may serve." + OwnSimulatorHint() +
         SharedSimulatorHint();
}

std::string NotRunningAdvice(const std::string& directory) {
  const auto reason = SharedDirectoryReason(directory);
  if (!reason) return "";
  return "\n" + *reason + "." + OwnSimulatorHint() + SharedSimulatorHint();
}

std::string NoAccessAdvice(const std::string& directory) {
  struct stat folder {};
  // lstat does not follow a symlink in the directory's place; if the directory cannot be examined
  // at all there is nothing to add.
  if (lstat(directory.c_str(), &folder) != 0) return "";
  // For example, an owner with uid 1000 reads "uid 1000", and uid 0 reads "root".
  const std::string owner = folder.st_uid == 0 ? "root" : "uid " + std::to_string(folder.st_uid);
  const std::string controlPath = directory + "/" + kControlSocketName;
  struct stat control {};
  // errno is read only when lstat failed. EACCES on the socket's path means this user cannot
  // search the directory itself, so the refusal lies with the directory and not with the socket.
  if (lstat(controlPath.c_str(), &control) != 0 && errno == EACCES) {
    // This matches only group bits of exactly r-x, as with mode 0750: members of that group may
    // enter. Mode 0770 or 0700 falls through to the owner-only text.
    if ((folder.st_mode & S_IRWXG) == (S_IRGRP | S_IXGRP)) {
      return "\n" + directory + " is open only to " + owner + " and the group " +
             GroupName(folder.st_gid) + ": join that group to use its devices.";
    }
    return "\n" + directory + " is open only to " + owner + ".";
  }
  // This is reached when the directory can be searched, so the refusal comes from the control
  // socket itself, which Listen leaves at 0600 even where device sockets get 0660.
  return "\nThe simulator serving " + directory + " takes commands only from " + owner +
         "; the members of its group " + GroupName(folder.st_gid) +
         " use its devices but cannot steer them. Run the command as " + owner + ".";
}

}  // namespace rq207sim
