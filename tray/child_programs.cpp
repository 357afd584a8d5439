// Locating the children and their folders.
#include "tray/child_programs.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

namespace kv::tray {
namespace {

QString Locate(const char* variable, const QString& name, const QString& appDir) {
  QString given = qEnvironmentVariable(variable);
  // An override is returned as given, without a look at whether the file exists. Set but empty
  // counts as unset.
  if (!given.isEmpty()) return given;
  QFileInfo beside(QDir(appDir), name);
  // QDir of an empty path means the current directory, so without the first test a program lying
  // there would be chosen.
  if (!appDir.isEmpty() && beside.isFile() && beside.isExecutable()) return beside.absoluteFilePath();
  return name;
}

}  // namespace

ChildPrograms FindChildPrograms(const QString& appDir) {
  return {Locate("KELVARDINE_ROBOT", "kelvardine-vantrel", appDir),
          Locate("KELVARDINE_AGENT", "kelvardine-agent", appDir)};
}

QStringList ConnectArguments(const QString& user, const QString& workspace) {
  return {"connect", "-i", user, "-w", workspace, "--stdin"};
}

QString RobotLogFolder() {
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  // An empty XDG_STATE_HOME counts as unset; otherwise the path would start at the root as
  // /kelvardine/logs.
  if (state.isEmpty()) state = QDir::homePath() + "/.local/state";
  return state + "/kelvardine/logs";
}

}  // namespace kv::tray
