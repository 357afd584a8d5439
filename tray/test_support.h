// Shared by the tray's tests: waiting on the event loop for a condition, and the stand-in child program.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTimer>
#include <QUuid>
#include <functional>
#include <vector>

namespace kv::tray::testing {

// Runs the event loop until `done` holds or `ms` have passed; returns whether it holds.
inline bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
  QTimer tick;
  tick.start(10);
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// A fresh path in the test's own TMPDIR.
inline QString TempPath(const QString& name) {
  return QDir::tempPath() + "/" + name + "-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// What the stand-in child recorded, one object per entry.
inline std::vector<QJsonObject> ReadRecord(const QString& path) {
  std::vector<QJsonObject> entries;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return entries;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (!line.isEmpty()) entries.push_back(QJsonDocument::fromJson(line).object());
  }
  return entries;
}

inline bool RecordHas(const QString& path, const QString& key, const QString& value) {
  for (const QJsonObject& e : ReadRecord(path)) {
    if (e.contains(key) && e.value(key).toString() == value) return true;
  }
  return false;
}

// The recorded answer lines, in order.
inline QStringList RecordedReads(const QString& path) {
  QStringList reads;
  for (const QJsonObject& e : ReadRecord(path)) {
    if (e.contains("read")) reads.push_back(e.value("read").toString());
  }
  return reads;
}

inline bool Terminated(const QString& path) { return RecordHas(path, "signal", "TERM"); }

// The python arguments that run the stand-in with `steps`, and `args` as its own arguments.
inline QStringList StandInArgs(const QString& record, const QStringList& steps,
                               const QStringList& args = {}) {
  return QStringList{KV_STAND_IN, record} + steps + QStringList{"--"} + args;
}

// An executable script that runs the stand-in with `steps` and passes on its own arguments, for code that
// is given a program path only.
inline QString StandInProgram(const QString& record, const QStringList& steps) {
  QString path = TempPath("stand-in") + ".sh";
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  auto quote = [](QString s) { return "'" + s.replace("'", "'\\''") + "'"; };
  QString script = "#!/bin/sh\nexec /usr/bin/python3 " + quote(KV_STAND_IN) + " " + quote(record);
  for (const QString& step : steps) script += " " + quote(step);
  script += " -- \"$@\"\n";
  file.write(script.toUtf8());
  file.close();
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

}  // namespace kv::tray::testing
