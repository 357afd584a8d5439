// The child-process handler over QProcess.
#include "tray/proc_handler.h"

#include <QDateTime>
#include <QDebug>

#include "tray/child_process.h"

namespace kv::tray {

// Runs one child process and ties its console to signals: standard output goes to reader_, whose
// callbacks come back as receivedLog, statusChanged and writes to the child's input. Run does not
// start a second child while one is up; otherwise it clears the stop flag and the reader's
// leftovers before starting. The password has to be set before the child asks for it and is kept
// across runs. Stop, onFinished and onErrorOccurred share stopRequested_, so an end that Stop
// asked for raises no Disconnected, while an unasked end does.
ProcHandler::ProcHandler(QObject* parent, Owner owner, Prompter& prompter)
    : QObject(parent),
      owner_(owner),
      process_(new ChildProcess(this)),
      reader_(prompter, {
                            .log = [this](const QString& time, const QString& level,
                                          const QString& msg) { emit receivedLog(time, level, msg); },
                            .status = [this](Status status) { emit statusChanged(status); },
                            .write =
                                [this](const QByteArray& line) {
                                  // The child may have ended while the user answered (its output can
                                  // also come in before the start is reported). The answer goes out at
                                  // once, ahead of a termination that may follow it.
                                  if (process_->state() == QProcess::NotRunning) return;
                                  process_->write(line);
                                  process_->waitForBytesWritten(kWriteWaitMs);
                                },
                        }) {
  // Keeps error text out of standard output, where it would mix with the JSON lines.
  process_->setProcessChannelMode(QProcess::SeparateChannels);
  connect(process_, &QProcess::readyReadStandardOutput, this, &ProcHandler::onStdoutAvailable,
          Qt::DirectConnection);
  connect(process_, &QProcess::readyReadStandardError, this, &ProcHandler::onReadyReadStandardError,
          Qt::DirectConnection);
  connect(process_, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, &ProcHandler::onFinished,
          Qt::DirectConnection);
  connect(process_, &QProcess::started, this, &ProcHandler::onStarted, Qt::DirectConnection);
  connect(process_, &QProcess::stateChanged, this, &ProcHandler::onStateChanged, Qt::DirectConnection);
  connect(process_, &QProcess::errorOccurred, this, &ProcHandler::onErrorOccurred, Qt::DirectConnection);
}

ProcHandler::~ProcHandler() {
  // Waiting below can still deliver output and the child's end. Unhooked first, they cannot open a
  // prompt or emit signals from an object that is being destroyed.
  QObject::disconnect(process_, nullptr, this, nullptr);
  if (process_->state() == QProcess::NotRunning) return;
  process_->terminate();
  // QProcess kills a child that still runs when it is destroyed.
  process_->waitForFinished(kEndGraceMs);
}

void ProcHandler::Run(const QString& program, const QStringList& args) {
  program_ = program;
  args_ = args;
  if (process_->state() != QProcess::NotRunning) return;
  stopRequested_ = false;
  reader_.Reset();
  process_->start(program_, args_, QIODevice::ReadWrite);
}

void ProcHandler::SetPassword(const QString& password) { reader_.SetPassword(password); }

void ProcHandler::SetParameters(QStringList params) { args_ = std::move(params); }

void ProcHandler::Stop() {
  if (process_->state() == QProcess::NotRunning) return;
  // Set before terminate, so the flag is already there when onFinished looks at it.
  stopRequested_ = true;
  process_->terminate();
}

// False while the child is still starting, although Run and Stop already treat it as present.
bool ProcHandler::isRunning() const { return process_->state() == QProcess::Running; }

void ProcHandler::onStdoutAvailable() { reader_.Feed(process_->readAllStandardOutput()); }

void ProcHandler::onReadyReadStandardError() {
  QByteArray bytes = process_->readAllStandardError();
  int nul = bytes.indexOf('\0');
  qDebug().noquote() << "Error:" << QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

void ProcHandler::onFinished(int, QProcess::ExitStatus) {
  if (!stopRequested_) emit statusChanged(Status::Disconnected);
}

void ProcHandler::onStarted() {}

void ProcHandler::onErrorOccurred(QProcess::ProcessError error) {
  // QProcess emits no finished after a failed start, so it is reported here; a crash does reach
  // onFinished and would otherwise be reported twice.
  if (error != QProcess::FailedToStart || stopRequested_) return;
  QDateTime now = QDateTime::currentDateTime();
  // Qt's ISO format leaves the offset out for plain local time; with a fixed offset the text ends
  // in, say, "+01:00".
  QString time = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
  emit receivedLog(time, "error", QString("Could not start %1: %2").arg(program_, process_->errorString()));
  emit statusChanged(Status::Disconnected);
}

void ProcHandler::onStateChanged(QProcess::ProcessState) {}

}  // namespace kv::tray
