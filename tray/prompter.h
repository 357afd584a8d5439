// How the tray asks the user for an answer that a child prompts for. The tray's own implementation opens
// modal dialogs (dialog_prompter.h); tests script the answers.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace kv::tray {

class Prompter {
 public:
  virtual ~Prompter() = default;
  // A masked text answer for `label`, starting from `initial`; nothing when the user cancels.
  virtual std::optional<QString> AskText(const QString& label, const QString& initial) = 0;
  // One of `names` (the first pre-selected); nothing when the user cancels.
  virtual std::optional<QString> AskSelection(const QString& label, const QStringList& names) = 0;
};

}  // namespace kv::tray
