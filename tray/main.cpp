// kelvardine-tray: the desktop's tray icon for the robot and the agent. Reads no arguments of its own.
#include <QApplication>

#include "tray/child_programs.h"
#include "tray/dialog_prompter.h"
#include "tray/tray.h"

int main(int argc, char** argv) {
  Q_INIT_RESOURCE(kelvardine);
  QApplication app(argc, argv);
  kv::tray::DialogPrompter prompter;
  return kv::tray::RunTray(kv::tray::FindChildPrograms(QCoreApplication::applicationDirPath()), prompter);
}
