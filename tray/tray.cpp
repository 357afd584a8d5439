// The tray icon, its menu and the program's run.
#include "tray/tray.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QMenu>
#include <QMessageBox>

#include "tray/unix_signals.h"

namespace kv::tray {

// Puts the icon into the system tray, opens the connect form from it and runs the event loop.
// RunTray first checks that there is a system tray, then builds the Tray and ties the termination
// signals to the same quit() that the menu uses. The order in the constructor matters:
// createTrayIcon() puts the quit action into the menu, and setIcon() needs both the icon list and
// the tray icon. The connect form comes last; the slots that use it run once events are handled.
Tray::Tray(ChildPrograms programs, Prompter& prompter, StatusDialog::UrlOpener openUrl) {
  prepareIcons();
  createActions();
  createTrayIcon();
  connect(trayIcon_, &QSystemTrayIcon::messageClicked, this, &Tray::messageClicked);
  connect(trayIcon_, &QSystemTrayIcon::activated, this, &Tray::iconActivated);
  setIcon(0);
  trayIcon_->show();
  connectDialog_ = std::make_unique<ConnectDialog>(std::move(programs), prompter, std::move(openUrl));
}

Tray::~Tray() = default;

void Tray::prepareIcons() { icons_.push_back({QIcon(":/images/kelvardine.png"), "Kelvardine"}); }

void Tray::createActions() {
  quitAction_ = new QAction(tr("&Quit"), this);
  connect(quitAction_, &QAction::triggered, this, &Tray::quit);
}

// The menu has no parent widget (it is a top-level popup), so the tray owns it outright.
void Tray::createTrayIcon() {
  trayMenu_ = std::make_unique<QMenu>();
  trayMenu_->addSeparator();
  trayMenu_->addAction(quitAction_);
  trayIcon_ = new QSystemTrayIcon(this);
  trayIcon_->setContextMenu(trayMenu_.get());
}

void Tray::setIcon(int index) {
  // Keeps an index outside the list from reaching icons_[index]; the icon in place stays.
  if (index < 0 || index >= icons_.size()) return;
  const auto& [icon, text] = icons_[index];
  trayIcon_->setIcon(icon);
  setWindowIcon(icon);
  trayIcon_->setToolTip(text);
}

void Tray::iconActivated(QSystemTrayIcon::ActivationReason reason) {
  // A right click arrives as Context and opens the menu; without this filter the form would open
  // along with it.
  if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
  connectDialog_->show();
}

void Tray::showMessage(QString title, QString Content) {
  // The last argument is the display time in milliseconds, so three seconds; the desktop may treat
  // it as a hint.
  trayIcon_->showMessage(title, Content, QSystemTrayIcon::Information, 3000);
}

void Tray::ShowMessage(QString title, QString text) {
  qInfo() << "Show Message";
  showMessage(std::move(title), std::move(text));
}

void Tray::messageClicked() {
  QMessageBox::information(nullptr, "Kelvardine",
                           tr("New Flow Added.\nYou can run it through kelvardine flows"), QMessageBox::Ok);
}

void Tray::quit() {
  // The children are asked to stop before the loop is told to end; their actual end is not awaited
  // here.
  connectDialog_->disconnect();
  QCoreApplication::quit();
}

int RunTray(const ChildPrograms& programs, Prompter& prompter) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    QMessageBox::critical(nullptr, "Kelvardine",
                          QObject::tr("Kelvardine couldn't detect any system tray on this system."),
                          QMessageBox::Ok);
    return 1;
  }
  // The tray lives on with its windows closed. By default Qt would end the program with the last
  // window.
  QApplication::setQuitOnLastWindowClosed(false);
  // Made first and dropped last: a repeated signal while the children are stopped changes nothing.
  QuitSignals quitSignals;
  Tray tray(programs, prompter);
  QObject::connect(&quitSignals, &QuitSignals::received, &tray, &Tray::quit);
  tray.hide();
  return QApplication::exec();
}

}  // namespace kv::tray
