// The child side of ChildProcess on Linux: the tray is a program of its own that links none of the tree's
// libraries, so it makes these few calls itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>

#include "tray/child_process.h"
#include "tray/unix_signals.h"

namespace kv::tray {
namespace {

// close_range marks them all in one call; kernels before 5.11 refuse it, and then each possible descriptor
// up to the limit is marked on its own.
void MarkDescriptorsCloseOnExec() {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  rlimit limit{};
  rlim_t end =
      getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
  for (rlim_t fd = 3; fd < end; ++fd) {
    int flags = fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace

ChildProcess::ChildProcess(QObject* parent)
    : QProcess(parent), trayPid_(QCoreApplication::applicationPid()) {}

void ChildProcess::setupChildProcess() {
  for (int signal : kQuitSignals) ::signal(signal, SIG_DFL);
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The tray may have ended before the death signal was tied to it: the child then belongs to another
  // process already and would never get the signal.
  if (getppid() != trayPid_) _exit(127);
  MarkDescriptorsCloseOnExec();
}

}  // namespace kv::tray
