// The status window: the robot's current state and a log of its console lines, with Disconnect, Logs and
// Hide. It turns Status values into its state label and tells the connect form when the robot is connected
// (connected()) and when the connection is to end (disconnected()).
#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>
#include <functional>

#include "tray/status.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kv::tray {

class StatusDialog : public QDialog {
  Q_OBJECT

 public:
  using UrlOpener = std::function<void(const QUrl&)>;
  // Lines kept in the log view; older ones are dropped so a long session does not grow without end.
  static constexpr int kMaxLogLines = 5000;

  // `openUrl` opens the log folder; by default the desktop's handler.
  explicit StatusDialog(UrlOpener openUrl = {});

  // Empties the log and clears the connected flag; the state label keeps its text.
  void clear();
  bool isConnected() const { return connected_; }

 signals:
  void disconnected();
  void connected();

 public slots:
  // Appends "<time> <LEVEL> <msg>" as plain text (never as markup).
  void handleLog(QString time, QString level, QString msg);
  void handleStatusChange(kv::tray::Status status);
  void handleDisconnect();
  void handleHide();
  void handleOpenLogs();

 private:
  QLabel* statusLabel_;
  QPlainTextEdit* logs_;
  QPushButton* disconnectButton_;
  QPushButton* logsButton_;
  QPushButton* hideButton_;
  UrlOpener openUrl_;
  bool connected_ = false;
};

}  // namespace kv::tray
