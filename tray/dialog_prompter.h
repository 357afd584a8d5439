// The tray's prompts: application-modal input dialogs with no parent window, titled "Kelvardine".
#pragma once

#include "tray/prompter.h"

namespace kv::tray {

class DialogPrompter : public Prompter {
 public:
  std::optional<QString> AskText(const QString& label, const QString& initial) override;
  std::optional<QString> AskSelection(const QString& label, const QStringList& names) override;
};

}  // namespace kv::tray
