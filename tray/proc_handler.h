// Runs one child program of the tray (the robot or the agent): starts it directly (no shell) with its
// arguments, reads its console lines into log entries and Status values, answers its prompts on its standard
// input, and stops it with the termination signal. The child's standard error goes to the debug output. The
// child is started as a ChildProcess: it ends with the tray and inherits no descriptor beyond 0-2.
//
// A child that ends, crashes or fails to start without Stop having been asked gives Status::Disconnected
// (a failed start also a log entry at level "error"), so the tray never shows a state of a child that is
// gone.
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "tray/console_reader.h"
#include "tray/prompter.h"
#include "tray/status.h"

namespace kv::tray {

class ProcHandler : public QObject {
  Q_OBJECT

 public:
  // `prompter` asks the user for answers the handler does not hold; it must outlive the handler.
  ProcHandler(QObject* parent, Owner owner, Prompter& prompter);
  // Gives a running child the termination signal and a few seconds to close its connections.
  ~ProcHandler() override;

  // Starts `program` with `args`; does nothing while the previous child still runs.
  void Run(const QString& program, const QStringList& args);
  void SetPassword(const QString& password);
  // Asks the child to end (SIGTERM) without waiting; nothing when no child runs.
  void Stop();
  void OnStop() { Stop(); }
  bool isRunning() const;
  Owner owner() const { return owner_; }
  QProcess& process() { return *process_; }

  static QJsonObject ObjectFromString(const QString& text) { return kv::tray::ObjectFromString(text); }

  // How long the destructor waits for a child that was asked to end.
  static constexpr int kEndGraceMs = 5000;
  // How long an answer line may take to reach the child's input pipe.
  static constexpr int kWriteWaitMs = 1000;

 signals:
  void receivedLog(QString time, QString level, QString msg);
  void statusChanged(kv::tray::Status status);

 public slots:
  void onStdoutAvailable();
  void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
  void onStarted();
  void onReadyReadStandardError();
  void onErrorOccurred(QProcess::ProcessError error);
  void onStateChanged(QProcess::ProcessState newState);
  void SetParameters(QStringList params);

 private:
  Owner owner_;
  QProcess* process_;
  QString program_;
  QStringList args_;
  ConsoleReader reader_;
  bool stopRequested_ = false;
};

}  // namespace kv::tray
