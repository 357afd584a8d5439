// The status machine and prompt answering of one child's console.
#include "tray/console_reader.h"

#include <QDir>
#include <QStringList>

namespace kv::tray {

QString HomeFolderName() { return QDir(QDir::homePath()).dirName(); }

namespace {

// An answer is one line: whatever follows a line break in it would reach the child as a further answer.
QString FirstLine(const QString& text) {
  int end = 0;
  while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
  return text.left(end);
}

QByteArray AnswerLine(const QString& text) { return text.toUtf8() + '\n'; }

}  // namespace

void ConsoleReader::Feed(const QByteArray& bytes) {
  buffer_.Append(bytes);
  if (reading_) return;
  reading_ = true;
  while (auto raw = buffer_.Take()) {
    if (!Handle(ParseConsoleLine(*raw))) break;
  }
  reading_ = false;
}

bool ConsoleReader::Handle(const ConsoleLine& line) {
  const QString& status = line.status;
  if (status != "waiting_input" && status != "waiting_selection") sinks_.log(line.time, line.level, line.msg);
  if (status == "connected") {
    sinks_.status(Status::Connected);
    return true;
  }
  if (status == "connecting") {
    sinks_.status(Status::Connecting);
    if (line.level != "error") return true;
    sinks_.status(Status::Failed);
    return false;
  }
  if (status == "started") {
    sinks_.status(Status::Started);
    return true;
  }
  if (status == "stopped") {
    sinks_.status(Status::Stopped);
    return true;
  }
  if (status == "waiting_input") {
    sinks_.status(Status::WaitingInput);
    return AnswerPrompt(line);
  }
  if (status == "waiting_selection") {
    sinks_.status(Status::WaitingSelection);
    return AnswerSelection(line);
  }
  return true;
}

// The stored password answers "Password" (an empty one answers nothing: the user can still disconnect).
// Any other prompt asks the user; a cancelled or empty answer would leave the child waiting on its input for
// good, so it is treated as a cancelled selection: an empty line ends the child's read and Failed follows.
bool ConsoleReader::AnswerPrompt(const ConsoleLine& line) {
  if (line.msg == "Password") {
    QString password = FirstLine(password_);
    if (!password.isEmpty()) sinks_.write(AnswerLine(password));
    return true;
  }
  std::optional<QString> asked = prompter_.AskText(line.msg, HomeFolderName());
  QString answer = asked ? FirstLine(*asked) : QString();
  if (!answer.isEmpty()) {
    sinks_.write(AnswerLine(answer));
    return true;
  }
  sinks_.write("\n");
  sinks_.status(Status::Failed);
  return false;
}

// Entries are told apart by name: two entries of the same name resolve to the first.
bool ConsoleReader::AnswerSelection(const ConsoleLine& line) {
  QStringList names;
  for (const SelectionItem& item : line.items) names.push_back(item.name);
  std::optional<QString> chosen = prompter_.AskSelection(line.msg, names);
  int at = chosen && !chosen->isEmpty() ? names.indexOf(*chosen) : -1;
  if (at >= 0) {
    sinks_.write(AnswerLine(FirstLine(line.items[at].id)));
    return true;
  }
  sinks_.write("\n");
  sinks_.status(Status::Failed);
  return false;
}

}  // namespace kv::tray
