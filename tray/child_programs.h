// Where the tray finds the two programs it runs, and the robot's log folder it opens.
#pragma once

#include <QString>
#include <QStringList>

namespace kv::tray {

struct ChildPrograms {
  QString robot;
  QString agent;
};

// Each program from its environment variable (KELVARDINE_ROBOT, KELVARDINE_AGENT) when set; else the
// executable of its name beside the tray's own (`appDir`); else its bare name, looked up on PATH at start.
ChildPrograms FindChildPrograms(const QString& appDir);

// The arguments both children get: connect -i <user> -w <workspace> --stdin. Each value is one argument,
// unchanged: nothing is quoted or split.
QStringList ConnectArguments(const QString& user, const QString& workspace);

// The robot's default log folder: $XDG_STATE_HOME/kelvardine/logs when XDG_STATE_HOME is set, else
// ~/.local/state/kelvardine/logs.
QString RobotLogFolder();

}  // namespace kv::tray
