// Reading the keys of a console line.
#include "tray/console_line.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

namespace kv::tray {

// Turns one raw console line into a ConsoleLine: the bytes are cut and decoded, parsed as JSON,
// then read key by key. A parse failure travels on as an empty object, whose lookups all convert
// to empty texts and an empty list, so the caller gets no separate error.
QJsonObject ObjectFromString(const QString& text) {
  QJsonParseError error{};
  QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    qDebug().noquote() << "Invalid JSON...\n" << text;
    return {};
  }
  if (!doc.isObject()) {
    qDebug() << "Document is not an object";
    return {};
  }
  return doc.object();
}

ConsoleLine ParseConsoleLine(const QByteArray& raw) {
  int nul = raw.indexOf('\0');
  QString text = QString::fromUtf8(nul < 0 ? raw : raw.left(nul));
  QJsonObject object = ObjectFromString(text);
  ConsoleLine line;
  line.level = object.value("level").toString();
  line.msg = object.value("msg").toString();
  line.status = object.value("status").toString();
  line.time = object.value("time").toString();
  // An entry that is not an object still adds an item with empty texts, so positions match the
  // array.
  const QJsonArray items = object.value("items").toArray();
  for (const QJsonValue& item : items) {
    QJsonObject entry = item.toObject();
    line.items.push_back({entry.value("id").toString(), entry.value("name").toString()});
  }
  return line;
}

}  // namespace kv::tray
