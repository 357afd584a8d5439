// The library's full registration list, in order.
#include "nodes/init.h"

#include <gtest/gtest.h>

#include "runtime/node.h"

namespace kv::nodes {
namespace {

// Runs the whole library's registration once and compares the runtime's list of type names with a
// literal copy. The literal follows the call order of Init, with one package's names after
// another's and "vault-get-item" at the end. It therefore guards both the set of names and their
// order. A node type that is added, renamed or moved in a package needs the same change at the
// matching place here.
TEST(NodesInitTest, RegistersEveryBuiltTypeInLibraryOrder) {
  // Init returns nothing; its effect is read back from the runtime's shared list. Types registered
  // earlier in the same process would show up there too, so this check relies on being the first
  // to register.
  Init();
  // Comparing whole vectors makes a missing, extra, doubled or misplaced name fail. With "timer"
  // before "inject", for example, the set of names would be the same and the test would still
  // fail.
  EXPECT_EQ(runtime::RegisteredNodeTypes(), (std::vector<std::string>{
                "inject", "timer", "catch",
                "chat-in", "chat-out", "chat-message", "Core.Assistant.ChatUpload",
                "application-start-process", "application-kill-process", "application-get-processes",
                "desktop-set-text", "desktop-get-text", "desktop-set-selection", "desktop-get-selection",
                "desktop-click-element", "desktop-get-label", "desktop-set-checkbox", "desktop-get-checkbox",
                "desktop-screenshot",
                "csv-read", "csv-write", "csv-append",
                "keyboard-sendkeys", "keyboard-typetext",
                "mouse-click", "mouse-drag", "mouse-hover", "mouse-scroll",
                "image-capture", "image-find", "image-wait", "image-click", "image-select-copy", "image-click-type",
                "image-actions",
                "browser-open", "browser-open-url", "browser-close", "browser-type-text", "browser-wait-element",
                "browser-send-keys", "browser-click", "browser-select", "browser-set-value", "browser-get-value",
                "browser-switch-window", "browser-go-back", "browser-go-forward", "browser-refresh",
                "browser-screenshot", "browser-run-script", "Core.Browser.SaveImage", "Core.Browser.Alert",
                "Core.Browser.SwitchFrame",
                "fs-list", "fs-create", "fs-exists", "fs-copy", "fs-delete", "fs-read", "fs-write",
                "Core.FileSystem.Move", "Core.FileSystem.WaitFile",
                "clipboard-get", "clipboard-set", "dialog-message-box", "dialog-input-box",
                "flow-log", "flow-stop", "flow-subflow", "Core.Flow.Begin", "Core.Flow.End", "Core.Flow.GoTo",
                "Core.Flow.Label",
                "debug", "sleep", "function", "switch", "loop", "Core.Programming.XmlToJson",
                "http-request", "http-in", "http-out", "Core.Net.HttpTemplate",
                "excel-open", "excel-save", "excel-switch-sheet", "excel-set-active-cell", "excel-set-cell-value",
                "excel-get-cell-value", "excel-delete-row", "excel-delete-column", "excel-get-row",
                "excel-get-column", "excel-delete-cell", "excel-get-range", "excel-set-range",
                "Core.Excel.CreateSheet", "Core.Excel.Create", "Core.Excel.Close", "Core.Excel.InsertRow",
                "Core.Excel.SetFormula", "Core.Excel.SetStyle",
                "ftp-connect", "ftp-disconnect", "ftp-fileexists", "ftp-createdir", "ftp-listdir", "ftp-removedir",
                "ftp-removefile", "ftp-upload", "ftp-download",
                "mail-send", "mail-get", "mail-search", "mail-save-attachments", "Core.Mail.Delete",
                "text-translate", "detect-intent", "text-analyze", "text-to-speech", "speech-to-text",
                "ocr-detect-text", "ocr-get-text", "ocr-click-text", "ocr-text-exists", "ocr-actions",
                "vault-get-item"}));
}

}  // namespace
}  // namespace kv::nodes
