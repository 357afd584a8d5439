// The connect form and the connection it starts and ends.
#include "tray/connect_dialog.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace kv::tray {
namespace {

// Looks texts up under the fixed context "ConnectDialog", so the free functions and the class
// share one set of translations.
QString ConnectTr(const char* text) { return QCoreApplication::translate("ConnectDialog", text); }

QLineEdit* Edit(QWidget* parent, const char* name, const QString& placeholder) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setMinimumWidth(240);
  edit->setFrame(true);
  edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  edit->setPlaceholderText(placeholder);
  return edit;
}

QLabel* Label(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  return label;
}

}  // namespace

// Both handlers and the widgets are children of the dialog, so Qt deletes them with it; the status
// window is a separate top-level object held by status_.
ConnectDialog::ConnectDialog(ChildPrograms programs, Prompter& prompter, StatusDialog::UrlOpener openUrl)
    : status_(std::make_unique<StatusDialog>(std::move(openUrl))),
      programs_(std::move(programs)),
      agent_(new ProcHandler(this, Owner::OwnerAgent, prompter)),
      robot_(new ProcHandler(this, Owner::OwnerRobot, prompter)) {
  setObjectName("ConnectDialog");
  resize(533, 400);
  setWindowTitle(ConnectTr("Kelvardine Connect"));

  auto* grid = new QGridLayout(this);
  grid->setObjectName("gridLayout");
  auto* vertical = new QVBoxLayout;
  vertical->setObjectName("verticalLayout");
  auto* logo = new QLabel(this);
  logo->setObjectName("logo");
  logo->setPixmap(QPixmap(":/images/kelvardine.png"));
  logo->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  logo->setMargin(32);
  logo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  vertical->addWidget(logo);

  auto* form = new QFormLayout;
  form->setObjectName("formLayout");
  form->setHorizontalSpacing(12);
  form->setVerticalSpacing(24);
  form->setContentsMargins(72, 0, 72, 0);
  workspaceEdit_ = Edit(this, "workspaceEdit", ConnectTr("acme.kelvardine.io"));
  usernameEdit_ = Edit(this, "usernameEdit", ConnectTr("user@example.com"));
  passwordEdit_ = Edit(this, "passwordEdit", QString());
  passwordEdit_->setEchoMode(QLineEdit::Password);
  form->addRow(Label(this, "workspaceLabel", ConnectTr("Workspace:")), workspaceEdit_);
  form->addRow(Label(this, "usernameLabel", ConnectTr("Username:")), usernameEdit_);
  form->addRow(Label(this, "passwordLabel", ConnectTr("Password")), passwordEdit_);
  auto* buttons = new QHBoxLayout;
  buttons->setObjectName("horizontalLayout");
  int left = 0, right = 0;
  // Reads the side margins first so that they stay as they were and just the top and bottom
  // change.
  buttons->getContentsMargins(&left, nullptr, &right, nullptr);
  buttons->setContentsMargins(left, 16, right, 32);
  connectButton_ = new QPushButton(ConnectTr("Connect"), this);
  connectButton_->setObjectName("connectButton");
  connectButton_->setMinimumSize(172, 32);
  buttons->addWidget(connectButton_);
  // The three addRow calls fill rows 0 to 2, so the button goes into row 3, in the field column
  // below the edits.
  form->setLayout(3, QFormLayout::FieldRole, buttons);
  vertical->addLayout(form);
  grid->addLayout(vertical, 0, 0);

  QObject::connect(connectButton_, &QPushButton::clicked, this, &ConnectDialog::handleConnect);
  QObject::connect(status_.get(), &StatusDialog::disconnected, this, &ConnectDialog::handleDisconnect);
  // The agent is not started by the button: it waits for the status window to announce the
  // connection. Only the robot's status and log are wired to that window.
  QObject::connect(status_.get(), &StatusDialog::connected, this, &ConnectDialog::connectAgent);
  QObject::connect(robot_, &ProcHandler::statusChanged, status_.get(), &StatusDialog::handleStatusChange);
  QObject::connect(robot_, &ProcHandler::receivedLog, status_.get(), &StatusDialog::handleLog);
}

// The handlers (child objects) outlive the status window; nothing they announce may reach it then.
ConnectDialog::~ConnectDialog() { QObject::disconnect(robot_, nullptr, status_.get(), nullptr); }

// show() and hide() both arrive here, so this one place decides which window is seen. While
// connected, a request to show the form brings up the status window instead, and so does a request
// to hide it.
void ConnectDialog::setVisible(bool visible) {
  if (connected_) {
    QDialog::setVisible(false);
    status_->show();
    status_->raise();
    return;
  }
  QDialog::setVisible(visible);
  status_->hide();
}

void ConnectDialog::handleConnect() {
  QString workspace = workspaceEdit_->text();
  QString user = usernameEdit_->text();
  QString password = passwordEdit_->text();
  // With a field empty nothing happens and the form stays open, so neither program is started
  // without a user, workspace or password.
  if (workspace.isEmpty() || user.isEmpty() || password.isEmpty()) return;
  status_->clear();
  status_->setWindowTitle(ConnectTr("Kelvardine Connect ( ") + workspace + ConnectTr(" )"));
  status_->show();
  // Has to be set before hide(), which calls setVisible(false): with the flag still false that
  // call would hide the status window just shown.
  connected_ = true;
  hide();
  // Run takes no password, so the handler is given it before the program starts.
  robot_->SetPassword(password);
  robot_->Run(programs_.robot, ConnectArguments(user, workspace));
}

// Reads the fields again instead of keeping copies: the form is hidden while connected, so they
// still hold what handleConnect used.
void ConnectDialog::connectAgent() {
  agent_->SetPassword(passwordEdit_->text());
  agent_->Run(programs_.agent, ConnectArguments(usernameEdit_->text(), workspaceEdit_->text()));
}

// This is the class's own disconnect(), which hides QObject's functions of that name; those need
// the QObject:: prefix, as in the destructor.
void ConnectDialog::handleDisconnect() { disconnect(); }

void ConnectDialog::disconnect() {
  status_->hide();
  // Cleared before show(), which would otherwise bring back the status window instead of the form.
  connected_ = false;
  robot_->Stop();
  // Also called when the connection ends before connectAgent has run, so Stop has to cope with a
  // handler that was never started.
  agent_->Stop();
  // The fields were not cleared, so the user can connect again without typing them anew.
  show();
}

}  // namespace kv::tray
