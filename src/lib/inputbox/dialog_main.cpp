// kelvardine-dialog: the robot's dialog helper. Reads one request from standard input,
//   {"kind": "info" | "error" | "yesno" | "input", "title": "...", "text": "...", "default": "..."},
// shows the dialog on top of the other windows, and once the user has answered writes one line,
//   {"button": "ok" | "yes" | "no" | "cancel", "text": "..."}   ("text" only for an answered input box),
// and ends with status 0. A request it cannot read ends with status 2 and a note on standard error.
// All texts are shown as plain text, never as markup.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

namespace {

// Ends at once after the answer is out: the robot only waits for the answer, and nothing is left to
// clean up that the system does not take back.
[[noreturn]] void Finish(const QJsonObject& answer) {
  std::string line = QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString();
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  std::_Exit(0);
}

void Present(QWidget& w, const QString& title) {
  if (!title.isEmpty()) w.setWindowTitle(title);
  w.setWindowFlags(w.windowFlags() | Qt::WindowStaysOnTopHint);
}

[[noreturn]] void Alert(const QString& kind, const QString& title, const QString& text) {
  QMessageBox box;
  Present(box, title);
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  if (kind != "yesno") {
    box.setIcon(kind == "error" ? QMessageBox::Warning : QMessageBox::Information);
    box.addButton("OK", QMessageBox::AcceptRole);
    box.exec();
    Finish({{"button", "ok"}});
  }
  box.setIcon(QMessageBox::NoIcon);
  QPushButton* yes = box.addButton("Yes", QMessageBox::YesRole);
  QPushButton* no = box.addButton("No", QMessageBox::NoRole);
  box.setDefaultButton(yes);
  box.setEscapeButton(no);
  box.exec();
  Finish({{"button", box.clickedButton() == yes ? "yes" : "no"}});
}

[[noreturn]] void Input(const QString& title, const QString& text, const QString& answer) {
  QDialog dialog;
  Present(dialog, title);
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  auto* edit = new QLineEdit(answer);
  edit->selectAll();
  auto* buttons = new QDialogButtonBox;
  buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  layout->addWidget(label);
  layout->addWidget(edit);
  layout->addWidget(buttons);
  ok->setDefault(true);  // only once the button is inside the dialog, or Enter would press another one
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  edit->setFocus();
  if (dialog.exec() != QDialog::Accepted) Finish({{"button", "cancel"}});
  Finish({{"button", "ok"}, {"text", edit->text()}});
}

}  // namespace

int main(int argc, char** argv) {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  QJsonParseError error{};
  QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(input), &error);
  if (!doc.isObject()) {
    std::cerr << "kelvardine-dialog: unreadable request: " << error.errorString().toStdString() << "\n";
    return 2;
  }
  QJsonObject req = doc.object();
  QString kind = req.value("kind").toString();
  if (kind != "info" && kind != "error" && kind != "yesno" && kind != "input") {
    std::cerr << "kelvardine-dialog: unknown dialog kind\n";
    return 2;
  }
  QApplication app(argc, argv);
  QString title = req.value("title").toString();
  QString text = req.value("text").toString();
  if (kind == "input") Input(title, text, req.value("default").toString());
  Alert(kind, title, text);
}
