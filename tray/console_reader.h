// The tray's side of the console protocol for one child: turns the child's output into log entries and
// Status values, and answers its prompts ("waiting_input", "waiting_selection") with one line each.
//
// Lines are handled one at a time. A "connecting" line at level "error", and a prompt that gets no answer,
// end the pass ("stop reading for now"): lines already received wait until the child writes again. Feeding
// while a pass runs (a prompt dialog runs a nested event loop) only adds the bytes; the running pass reads
// them afterwards, in order.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "tray/console_line.h"
#include "tray/line_buffer.h"
#include "tray/prompter.h"
#include "tray/status.h"

namespace kv::tray {

class ConsoleReader {
 public:
  struct Sinks {
    std::function<void(const QString& time, const QString& level, const QString& msg)> log;
    std::function<void(Status status)> status;
    // One answer line, its line feed included, for the child's standard input.
    std::function<void(const QByteArray& line)> write;
  };

  ConsoleReader(Prompter& prompter, Sinks sinks) : prompter_(prompter), sinks_(std::move(sinks)) {}

  // The answer to the prompt "Password"; an empty password answers nothing.
  void SetPassword(const QString& password) { password_ = password; }
  const QString& Password() const { return password_; }

  // Adds the child's output and reads the whole lines it completes, unless a pass is already running.
  void Feed(const QByteArray& bytes);
  // Forgets what the previous child left unread.
  void Reset() { buffer_.Clear(); }
  int HeldBytes() const { return buffer_.HeldBytes(); }

 private:
  // Handles one line; false ends the pass.
  bool Handle(const ConsoleLine& line);
  bool AnswerPrompt(const ConsoleLine& line);
  bool AnswerSelection(const ConsoleLine& line);

  Prompter& prompter_;
  Sinks sinks_;
  QString password_;
  LineBuffer buffer_;
  bool reading_ = false;
};

// The last part of the user's home path, the starting text of a text prompt.
QString HomeFolderName();

}  // namespace kv::tray
