// One console line of a child program, as the tray reads it: a JSON object with "level", "msg", "status",
// "time" and, for a selection, "items". Any other line (plain text, broken JSON) reads as an empty object.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

namespace kv::tray {

struct SelectionItem {
  QString id;    // empty when the entry's "id" is missing or not a text
  QString name;  // empty when the entry's "name" is missing or not a text
};

struct ConsoleLine {
  QString level;
  QString msg;
  QString status;
  QString time;
  QVector<SelectionItem> items;  // from "items"; empty unless it is an array
};

// Parses `text` as a JSON document and returns its object. Text that is not valid JSON, or JSON that is
// not an object, gives an empty object and a note on the debug output.
QJsonObject ObjectFromString(const QString& text);

// Decodes one raw line (line end included or not) as UTF-8, up to its first NUL byte, and reads its keys.
// A key that is missing or holds no text reads as the empty text.
ConsoleLine ParseConsoleLine(const QByteArray& raw);

}  // namespace kv::tray
