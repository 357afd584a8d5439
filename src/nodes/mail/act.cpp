// "Core.Mail.Delete" and "mail-save-attachments".
#include "nodes/mail/act.h"

#include <filesystem>
#include <limits>

#include "nodes/mail/imap_node.h"
#include "nodes/mail/mime.h"
#include "platform/files.h"
#include "runtime/value.h"

namespace kv::nodes::mail {

// Marks one mail as deleted or saves its attachments over IMAP, with the mail named by folder and
// UID. Both nodes check credentials, folder and id before logging in, so a bad setting costs no
// connection, and then work through a Session that holds the client. DeleteMail looks up the
// message's sequence number and flags it; saveAttachments fetches the body, walks its leaves and
// writes those that are attachments. UidOf admits only numbers that fit IMAP's 32-bit UIDs, where
// a plain cast would wrap 4294967297 to 1.
std::optional<std::uint32_t> UidOf(std::int64_t v) {
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Reads the UID of each message in the folder to find the sequence number that Store is given: if
// UID 57 is the third message, the STORE goes to "3". An empty folder returns success before any
// lookup, while an unknown UID in a folder that has mail is an error.
runtime::Outcome<> DeleteMail(imap::Client& c, const std::string& folder, std::uint32_t uid) {
  if (auto r = c.List("", "*"); !r) return std::unexpected(CommandFailed("Core.Mail.Get.ErrList", r.error()));
  auto n = c.Select(folder, false);
  if (!n) return std::unexpected(CommandFailed("Core.Mail.Get.ErrSelect", n.error()));
  if (*n == 0) return {};
  // The whole answer is read before the STORE is sent.
  std::optional<std::uint32_t> seq;
  auto r =
      c.Fetch("1:" + std::to_string(*n), "(UID)", false, [&](const imap::FetchItem& item) -> Result<void> {
        // Returning success also after the match lets the fetch run to its end.
        if (!seq && item.uid == uid) seq = item.seq;
        return {};
      });
  if (!r) return std::unexpected(CommandFailed("Core.Mail.Get.ErrUidFetch", r.error()));
  if (!seq) {
    return runtime::Failed("Core.Mail.Get.InvalidMailId",
                           "the specified id '" + std::to_string(uid) + "' is not exist in the mail box");
  }
  // "+FLAGS" adds to the flags the message has instead of replacing them, and ".SILENT" asks the
  // server not to send the new flags back.
  if (auto s = c.Store(std::to_string(*seq), "+FLAGS.SILENT", "(\\Deleted)"); !s)
    return std::unexpected(CommandFailed("Core.Mail.Get.ErrStore", s.error()));
  return {};
}

runtime::Outcome<runtime::Reply> DeleteMailNode::Work(const runtime::Context&, std::string_view raw,
                                                      nlohmann::json&) {
  auto item = EmailCredentials(config_.OptCredentials, "Core.Mail.Get.ErrCredentials");
  if (!item) return std::unexpected(item.error());
  auto folder = runtime::GetStringValue(raw, config_.InMailFolder);
  if (!folder) return std::unexpected(folder.error());
  if (folder->empty()) return runtime::Failed("Core.Mail.Get.ErrFolder", "Folder could not be empty");
  auto id = runtime::GetIntValue(raw, config_.InUid);
  if (!id) return std::unexpected(id.error());
  auto uid = UidOf(*id);
  // Zero fits the 32-bit range, so UidOf lets it through, but IMAP UIDs start at 1.
  if (!uid || *uid == 0) return runtime::Failed("Core.Mail.Get.ErrTop", "Invalid Id");
  auto client = Login(item->Inbox, "Core.Mail.DeleteMail.ErrDialTLS", "Core.Mail.Get.ErrLogin");
  if (!client) return std::unexpected(client.error());
  Session session(std::move(*client));
  if (auto r = DeleteMail(session.client(), *folder, *uid); !r) return std::unexpected(r.error());
  return runtime::Reply::Encode();
}

// Keeps what follows the last slash, without control characters, and gives nothing if that is
// empty or names a directory: "a/b.txt" becomes "b.txt", while "docs/" and "x/.." are refused.
std::optional<std::string> SafeAttachmentName(const std::string& name) {
  auto slash = name.rfind('/');
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  // Runs before the test for "..", so a control character between two dots cannot hide that name.
  // The cast keeps UTF-8 bytes, which are negative where char is signed, from counting as below
  // 0x20.
  std::erase_if(last, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

// Returns the paths written, in the order of the walk. Files written before a failure stay on
// disk, though their paths are not returned.
runtime::Outcome<std::vector<std::string>> saveAttachments(imap::Client& c, const std::string& folder,
                                                           std::uint32_t uid, const std::string& download) {
  auto n = c.Select(folder, false);
  if (!n) return std::unexpected(CommandFailed("Core.Mail.SaveAttachments.ErrSelect", n.error()));
  std::vector<std::string> written;
  if (*n == 0) return written;
  // Carries a callback's full error, code included, past the walk and the fetch, whose own results
  // are read only for their text.
  std::optional<runtime::Error> failed;
  auto on_item = [&](const imap::FetchItem& item) -> Result<void> {
    auto fail = [&](runtime::Error e) -> Result<void> {
      std::string text = e.Message;
      failed = std::move(e);
      return Fail(text);
    };
    if (!item.body)
      return fail(runtime::NewError("Core.Mail.SaveAttachments.ErrBody", "Server did not return mail body"));
    auto walked = WalkLeaves(*item.body, [&](const Leaf& leaf) -> Result<void> {
      if (!leaf.attachment) return {};
      auto name = SafeAttachmentName(leaf.filename);
      if (!name) {
        return fail(runtime::NewError("Core.Mail.SaveAttachments.ErrWrite",
                                      "attachment file name \"" + leaf.filename + "\" cannot be used"));
      }
      // Normalising resolves dots in the configured path: "/tmp/in/../out" with "a.pdf" gives
      // "/tmp/out/a.pdf".
      std::string target = (std::filesystem::path(download) / *name).lexically_normal().string();
      if (auto w = platform::WriteFile(target, leaf.content(false), platform::WriteMode::kTruncateOrCreate);
          !w)
        return fail(runtime::NewError("Core.Mail.SaveAttachments.ErrWrite", w.error().text));
      written.push_back(target);
      return {};
    });
    // With failed unset the walk itself could not read the body; otherwise the leaf's more exact
    // error is kept.
    if (!walked && !failed)
      return fail(runtime::NewError("Core.Mail.SaveAttachments.ErrBody", walked.error().text));
    return walked;
  };
  auto r = c.Fetch(std::to_string(uid), "(ENVELOPE UID BODY[])", true, on_item);
  // Tested before r, or an error raised in the callback could be reported as a failed fetch.
  if (failed) return std::unexpected(*failed);
  if (!r) return std::unexpected(CommandFailed("Core.Mail.SaveAttachments.ErrUidFetch", r.error()));
  return written;
}

runtime::Outcome<runtime::Reply> SaveAttachmentsNode::Work(const runtime::Context&, std::string_view raw,
                                                           nlohmann::json& msg) {
  auto item = EmailCredentials(config_.OptCredentials, "Core.Mail.SaveAttachments.ErrCredentials");
  if (!item) return std::unexpected(item.error());
  auto download = runtime::GetStringValue(raw, config_.InDownloadPath);
  if (!download) return std::unexpected(download.error());
  if (download->empty())
    return runtime::Failed("Core.Mail.SaveAttachments.ErrPath", "Download path could not be empty");
  auto folder = runtime::GetStringValue(raw, config_.InMailFolder);
  if (!folder) return std::unexpected(folder.error());
  if (folder->empty())
    return runtime::Failed("Core.Mail.SaveAttachments.ErrFolder", "Mail folder could not be empty");
  auto id = runtime::GetIntValue(raw, config_.InUid);
  if (!id) return std::unexpected(id.error());
  auto uid = UidOf(*id);
  if (!uid) return runtime::Failed("Core.Mail.SaveAttachments.ErrUidFetch", "Invalid Id");
  auto client =
      Login(item->Inbox, "Core.Mail.SaveAttachments.ErrDialTLS", "Core.Mail.SaveAttachments.ErrLogin");
  if (!client) return std::unexpected(client.error());
  Session session(std::move(*client));
  auto paths = saveAttachments(session.client(), *folder, *uid, *download);
  if (!paths) return std::unexpected(paths.error());
  // A mail without attachments stores null, not an empty list.
  nlohmann::json out = nullptr;
  if (!paths->empty()) out = *paths;
  if (auto w = runtime::SetInterfaceValue(msg, config_.OutAttachments, std::move(out)); !w)
    return std::unexpected(w.error());
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::mail
