// The connect form: workspace, user name and password. Connect starts the robot; each time the robot reports
// that it is connected the agent is started (a running agent is left alone); Disconnect, a failure of the
// robot and the tray's Quit stop both. While a connection is under way the status window stands in for the
// form: showing the form shows the status window instead.
#pragma once

#include <QDialog>
#include <memory>

#include "tray/child_programs.h"
#include "tray/proc_handler.h"
#include "tray/prompter.h"
#include "tray/status_dialog.h"

class QLineEdit;
class QPushButton;

namespace kv::tray {

class ConnectDialog : public QDialog {
  Q_OBJECT

 public:
  // `prompter` answers the children's prompts that need the user; it must outlive the form.
  ConnectDialog(ChildPrograms programs, Prompter& prompter, StatusDialog::UrlOpener openUrl = {});
  ~ConnectDialog() override;

  void setVisible(bool visible) override;
  // Ends the connection: hides the status window, stops the robot and then the agent (the termination
  // signal, no waiting) and shows the form again. Harmless when nothing runs.
  void disconnect();

  bool isConnecting() const { return connected_; }
  StatusDialog& statusDialog() { return *status_; }
  ProcHandler& robotHandler() { return *robot_; }
  ProcHandler& agentHandler() { return *agent_; }

 public slots:
  // Does nothing while a field is empty.
  void handleConnect();
  void connectAgent();
  void handleDisconnect();

 private:
  QLineEdit* workspaceEdit_;
  QLineEdit* usernameEdit_;
  QLineEdit* passwordEdit_;
  QPushButton* connectButton_;
  std::unique_ptr<StatusDialog> status_;
  ChildPrograms programs_;
  ProcHandler* agent_;
  ProcHandler* robot_;
  bool connected_ = false;
};

}  // namespace kv::tray
