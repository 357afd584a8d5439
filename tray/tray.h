// The tray object: the system-tray icon with its menu (Quit), and the connect form it opens. Never shown
// itself.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QPair>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>

#include "tray/child_programs.h"
#include "tray/connect_dialog.h"
#include "tray/prompter.h"

class QAction;
class QMenu;

namespace kv::tray {

class Tray : public QDialog {
  Q_OBJECT

 public:
  // `prompter` must outlive the tray.
  Tray(ChildPrograms programs, Prompter& prompter, StatusDialog::UrlOpener openUrl = {});
  ~Tray() override;

  ConnectDialog& connectDialog() { return *connectDialog_; }
  QSystemTrayIcon& trayIcon() { return *trayIcon_; }
  QMenu& trayMenu() { return *trayMenu_; }
  QAction& quitAction() { return *quitAction_; }

  void ShowMessage(QString title, QString text);

 public slots:
  // Only index 0 exists; another index changes nothing.
  void setIcon(int index);
  void iconActivated(QSystemTrayIcon::ActivationReason reason);
  void showMessage(QString title, QString Content);
  void messageClicked();
  // Stops both children (without waiting) and ends the event loop.
  void quit();

 private:
  void prepareIcons();
  void createActions();
  void createTrayIcon();

  QList<QPair<QIcon, QString>> icons_;
  QAction* quitAction_ = nullptr;
  QSystemTrayIcon* trayIcon_ = nullptr;
  std::unique_ptr<QMenu> trayMenu_;
  std::unique_ptr<ConnectDialog> connectDialog_;
};

// The program after its application object is made: without a system tray, a critical message box and 1;
// else the tray, hidden, and the event loop's result. SIGTERM, SIGINT and SIGHUP end it as Quit does.
int RunTray(const ChildPrograms& programs, Prompter& prompter);

}  // namespace kv::tray
