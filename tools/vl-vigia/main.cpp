// The game client's waiter: stays its parent so that its whole exit code is kept where a launcher finds it,
// also a launcher started after the one that started the client (the code of a process that is not one's
// child cannot be read on Linux). Runs PROGRAM with this process's folder, environment and signals, waits
// for it, and writes its code as decimal text to CODE_FILE, unless PROGRAM (the starter of a Windows client)
// wrote the client's code there itself. A death by a signal is written as 0xC0000000 plus the signal number.
// Whether PROGRAM could be started is told on descriptor 3, when the starter of this waiter passes one: four
// bytes, the system's error number or 0.
//
//   vl-vigia CODE_FILE PROGRAM [ARGS...]
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vl-vigia CODE_FILE PROGRAM [ARGS...]\n");
    return 64;
  }
  // Wine starts a Windows program in a process it lets go of at once: as a subreaper this process becomes the
  // client's parent all the same, and the launcher finds it among this process's children.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const bool told = ::fcntl(3, F_GETFD) >= 0;
  if (told) ::fcntl(3, F_SETFD, FD_CLOEXEC);
  pid_t child = -1;
  int rc = posix_spawn(&child, argv[2], nullptr, nullptr, argv + 2, environ);
  if (told) {
    int32_t e = rc;
    (void)!::write(3, &e, sizeof e);
    ::close(3);
  }
  if (rc != 0) return 127;

  int status = 0;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(-1, &st, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return 1;
    if (r == child) {
      status = st;
      break;
    }
  }
  const std::string file = argv[1];
  struct stat sb {};
  if (::stat(file.c_str(), &sb) == 0 && sb.st_size > 0) return 0;
  uint32_t code = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status))
                                    : 0xC0000000u + static_cast<uint32_t>(WTERMSIG(status));
  const std::string tmp = file + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return 1;
  const std::string text = std::to_string(code);
  // No flush to the disk: the client's end is told at once, and a code lost with the machine is lost with
  // the client anyway.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) return 1;
  return 0;
}
