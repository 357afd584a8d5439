// The QProcess the tray starts its children with. In the child, before its program is executed: the quit
// signals get their default actions back and the signal mask is emptied (the child starts as it would from
// a shell); the child is tied to the tray by a death signal (SIGTERM when the tray ends, even when the tray
// is killed), and a tray that is already gone ends the child at once; every descriptor beyond 0-2 is marked
// close-on-exec, so the program inherits none of the tray's files, sockets or pipes.
#pragma once

#include <QObject>
#include <QProcess>

namespace kv::tray {

class ChildProcess : public QProcess {
 public:
  explicit ChildProcess(QObject* parent = nullptr);

 protected:
  // Runs in the child between fork and exec: only calls that are safe there.
  void setupChildProcess() override;

 private:
  qint64 trayPid_;
};

}  // namespace kv::tray
