// The status window's form and its reactions.
#include "tray/status_dialog.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "tray/child_programs.h"

namespace kv::tray {
namespace {

// Builds the status window and turns each Status into the text of its state label.
// handleStatusChange also announces Connected and Failed by signals, and it reads connected_ to
// tell a prompt during login from a later one. That flag is set by Connected and cleared only by
// clear() and handleDisconnect(), so it survives a Failed. Log lines take a separate way into a
// bounded plain-text view. Texts are looked up in the "StatusDialog" translation context.
QString StatusTr(const char* text) { return QCoreApplication::translate("StatusDialog", text); }

}  // namespace

StatusDialog::StatusDialog(UrlOpener openUrl) : openUrl_(std::move(openUrl)) {
  // Calling an empty std::function throws, so a missing opener is replaced here and handleOpenLogs
  // can call it unchecked.
  if (!openUrl_) openUrl_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  setObjectName("StatusDialog");
  resize(963, 537);

  auto* grid = new QGridLayout(this);
  grid->setObjectName("gridLayout");
  auto* vertical = new QVBoxLayout;
  vertical->setObjectName("verticalLayout");
  auto* top = new QHBoxLayout;
  top->setObjectName("horizontalLayout");
  top->setSpacing(12);
  auto* label = new QLabel(StatusTr("Current State:"), this);
  label->setObjectName("label");
  label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
  statusLabel_ = new QLabel(StatusTr("Connecting"), this);
  // The object names are part of the contract with the UI tests, which find the label, the log and
  // the buttons by them.
  statusLabel_->setObjectName("statusLabel");
  statusLabel_->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
  top->addWidget(label);
  top->addWidget(statusLabel_);
  vertical->addLayout(top);
  grid->addLayout(vertical, 0, 0);

  logs_ = new QPlainTextEdit(this);
  logs_->setObjectName("logs");
  logs_->setReadOnly(true);
  // Each appended line is one block; past the limit the view drops blocks from the top.
  logs_->setMaximumBlockCount(kMaxLogLines);
  grid->addWidget(logs_, 1, 0);

  auto* bottom = new QHBoxLayout;
  bottom->setObjectName("horizontalLayout_2");
  disconnectButton_ = new QPushButton(StatusTr("Disconnect"), this);
  disconnectButton_->setObjectName("disconnectButton");
  disconnectButton_->setMaximumWidth(128);
  logsButton_ = new QPushButton(StatusTr("Logs"), this);
  logsButton_->setObjectName("logsButton");
  hideButton_ = new QPushButton(StatusTr("Hide"), this);
  hideButton_->setObjectName("hideButton");
  bottom->addWidget(disconnectButton_);
  bottom->addWidget(logsButton_);
  bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  bottom->addWidget(hideButton_);
  grid->addLayout(bottom, 2, 0);

  connect(disconnectButton_, &QPushButton::clicked, this, &StatusDialog::handleDisconnect);
  connect(hideButton_, &QPushButton::clicked, this, &StatusDialog::handleHide);
  connect(logsButton_, &QPushButton::clicked, this, &StatusDialog::handleOpenLogs);
}

void StatusDialog::clear() {
  logs_->clear();
  // Prompts of the next login show as "Connecting" again.
  connected_ = false;
}

void StatusDialog::handleLog(QString time, QString level, QString msg) {
  // Empty fields still leave their separators: three empty strings give a line of two spaces.
  logs_->appendPlainText(time + ' ' + level.toUpper() + ' ' + msg);
}

void StatusDialog::handleStatusChange(Status status) {
  switch (status) {
    case Status::Connecting:
      statusLabel_->setText(StatusTr("Connecting"));
      return;
    case Status::Disconnected:
      // Only the label changes: no signal is sent and connected_ stays as it was, unlike after a
      // click on Disconnect.
      statusLabel_->setText(StatusTr("Disconnected"));
      return;
    case Status::Connected:
      statusLabel_->setText(StatusTr("Connected"));
      // Sent before the flag is set, so a directly connected slot sees isConnected() false on the
      // first Connected and true on a repeated one. Swapping the two lines would take that
      // difference away.
      emit connected();
      connected_ = true;
      return;
    case Status::Failed:
      statusLabel_->setText(StatusTr("Failed"));
      emit disconnected();
      return;
    case Status::Started:
      statusLabel_->setText(StatusTr("Running flow"));
      return;
    case Status::Stopped:
      // What stopped is the flow, not the connection, so the label goes back to "Connected".
      statusLabel_->setText(StatusTr("Connected"));
      return;
    case Status::WaitingInput:
      // Before the first Connected a prompt belongs to the login, and the label keeps saying
      // "Connecting".
      statusLabel_->setText(connected_ ? StatusTr("Waiting Input") : StatusTr("Connecting"));
      return;
    case Status::WaitingSelection:
      statusLabel_->setText(connected_ ? StatusTr("Waiting Selection") : StatusTr("Connecting"));
      return;
  }
}

void StatusDialog::handleDisconnect() {
  // Flag and label are reset before the signal, so its receivers already see the ended state.
  connected_ = false;
  statusLabel_->setText(QString());
  emit disconnected();
}

void StatusDialog::handleHide() { hide(); }

// The folder is made first, so the file browser has something to open before the robot's first log.
void StatusDialog::handleOpenLogs() {
  QString folder = RobotLogFolder();
  QDir().mkpath(folder);
  openUrl_(QUrl::fromLocalFile(folder));
}

}  // namespace kv::tray
