// Dialogs that ask the user something: a modal alert and a text-input box. Each is shown by our dialog
// helper program (kelvardine-dialog), started as a child, so no thread of the robot needs an event loop.
#pragma once

#include <optional>
#include <string>

#include "platform/result.h"

namespace kv::platform {

enum class AlertKind { Info, Error, YesNo };

// Shows a modal alert and waits until the user closes it: Info with an information icon and "OK", Error
// with a caution icon and "OK", YesNo with no icon and "Yes", then "No". An empty title leaves the
// window's default title. Gives true for Info and Error once closed; for YesNo true only when "Yes" was
// chosen (closing the window is "No"). Fails when the helper cannot be started or dies, or when
// CloseAllDialogs ended it.
Result<bool> ShowAlert(AlertKind kind, const std::string& title, const std::string& text);

// Shows a text-input box with "Cancel" and "OK" ("OK" the default, so Enter answers) and waits: the text
// typed, exactly as typed, or nullopt when the user cancelled or closed it. Fails like ShowAlert.
Result<std::optional<std::string>> ShowInputBox(const std::string& title, const std::string& message,
                                                const std::string& default_answer);

// Ends every dialog shown at this moment; their callers get a failure. Safe from any thread.
void CloseAllDialogs();

// Where the helper program is: `path` when set (empty: back to the default), else
// "kelvardine-dialog" next to the running program, else "kelvardine-dialog" in PATH.
void SetDialogHelper(std::string path);

// The helper's full path, chosen as SetDialogHelper says. Fails with the system's reason when there is no
// such program ("... executable file not found in $PATH").
Result<std::string> FindDialogHelper();

}  // namespace kv::platform
