// Prompt dialogs over QInputDialog.
#include "tray/dialog_prompter.h"

#include <QInputDialog>
#include <QLineEdit>

namespace kv::tray {

// Shows each prompt as a QInputDialog and waits for it to close. A dismissed dialog becomes
// nullopt, which keeps a cancel apart from an accepted empty text.
std::optional<QString> DialogPrompter::AskText(const QString& label, const QString& initial) {
  bool ok = false;
  QString text = QInputDialog::getText(nullptr, "Kelvardine", label, QLineEdit::Password, initial, &ok);
  if (!ok) return std::nullopt;
  return text;
}

std::optional<QString> DialogPrompter::AskSelection(const QString& label, const QStringList& names) {
  bool ok = false;
  // The first name is preselected and the list is not editable.
  QString name = QInputDialog::getItem(nullptr, "Kelvardine", label, names, 0, false, &ok);
  if (!ok) return std::nullopt;
  return name;
}

}  // namespace kv::tray
