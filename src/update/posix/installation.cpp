// The installation kinds of Linux: the per-user archive behind its `current` link, and the
// system package that the package database lists.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "update/installation.hpp"

namespace tamvero::update {

namespace fs = std::filesystem;

std::string deb_file_list() {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char program[] = "/usr/bin/dpkg-query";
  char listfiles[] = "--listfiles";
  char package[] = "tamvero-desktop";
  char* argv[] = {program, listfiles, package, nullptr};
  char* envp[] = {nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, program, &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string list;
  if (spawned == 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(out[0], buffer, sizeof buffer);
      if (got > 0) {
        list.append(buffer, size_t(got));
      } else if (got == 0 || errno != EINTR) {
        break;
      }
    }
  }
  close(out[0]);
  if (spawned != 0) return {};
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? list : std::string();
}

Installation detect_installation(const fs::path& executable, const std::function<std::string()>& package_files) {
  Installation installation;
  std::error_code ec;
  for (fs::path folder = executable.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
    const fs::path link = folder.parent_path() / CURRENT_LINK;
    if (!fs::is_symlink(fs::symlink_status(link, ec))) continue;
    if (fs::equivalent(link, folder, ec) && !ec) {
      installation.kind = InstallKind::archive;
      installation.root = folder.parent_path();
      installation.version_folder = folder;
      installation.executable_in_version = executable.lexically_relative(folder);
      return installation;
    }
  }
  if (listed_by_package(package_files(), executable)) installation.kind = InstallKind::deb;
  return installation;
}

}  // namespace tamvero::update
