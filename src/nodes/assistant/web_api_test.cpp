// chat-message and chat-upload against the fake Slack Web API, with tokens from the vault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/http/testing/stall_server.h"
#include "nodes/assistant/chat_message.h"
#include "nodes/assistant/chat_upload.h"
#include "nodes/assistant/slack_api.h"
#include "nodes/assistant/slack_peer_test.h"
#include "runtime/runstate.h"
#include "runtime/testing/run_node.h"
#include "runtime/testing/test_nodes.h"

namespace kv::nodes::assistant {
namespace {

using nlohmann::json;
using runtime::testing::Ref;

// Registered while the program's statics are initialised, so the environment is set up before the
// first test. GoogleTest owns the object, and the variable exists to make the registering call
// run.
[[maybe_unused]] ::testing::Environment* const bus =
    ::testing::AddGlobalTestEnvironment(new runtime::testing::BusEnvironment);

using testing::kToken;

class SlackWebApiTest : public testing::SlackPeerTest {};

// A valid configuration whose four inputs are read from the message. Keys in extra replace
// top-level keys whole, so a case that changes "OptCredentials" has to give both "vaultId" and
// "itemId".
json MessageConfig(json extra) {
  json c = {{"InText", Ref("text", "Message")},
            {"InChannelName", Ref("channel", "Message")},
            {"InUsername", Ref("user", "Message")},
            {"InIconUrl", Ref("icon", "Message")},
            {"OptApplication", "slack"},
            {"OptCredentials", {{"vaultId", "v1"}, {"itemId", "bot"}}}};
  // An empty {} arrives here as null, not as an object, and update throws on null.
  if (extra.is_object()) c.update(extra);
  return c;
}

// Runs the node once with the message as JSON text.
runtime::Outcome<runtime::Output> Post(json config, const json& msg) {
  return runtime::testing::RunNode<ChatMessageNode, ChatMessageNodeConfig>(std::move(config), msg.dump());
}

TEST_F(SlackWebApiTest, PostsWithTheValuesOfTheMessage) {
  // The text holds "%", "<", ">" and "&", which a wrong escaping step would change on the way to
  // the fake.
  json msg = {
      {"id", "m"}, {"text", "50% <done> & more"}, {"channel", "#ops"}, {"user", "robot"}, {"icon", ""}};
  auto out = Post(MessageConfig({}), msg);
  ASSERT_TRUE(out) << out.error().Message;
  EXPECT_TRUE(out->is_none());
  json reqs = Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "chat.postMessage");
  EXPECT_EQ(reqs[0]["auth"], std::string("Bearer ") + kToken);
  // The whole body is compared, so an extra key would fail as well. The token is expected in the
  // header and has no place here.
  EXPECT_EQ(
      reqs[0]["body"],
      (json{{"channel", "#ops"}, {"text", "50% <done> & more"}, {"username", "robot"}, {"icon_url", ""}}))
      << "the empty icon address is sent";
}

// Each case is run twice: strictly, for the exact code and message, and then with ContinueOnError.
TEST_F(SlackWebApiTest, MessageRefusals) {
  // Complete and valid, so that the cases using it can fail through their credentials alone.
  json good = {{"id", "m"}, {"text", "t"}, {"channel", "#ops"}, {"user", "robot"}, {"icon", "http://i"}};
  // An absent icon key is refused although an empty icon is accepted. The last two cases pass the
  // node's own checks and carry Slack's "error" text from the fake. The double space in "has to be
  // selected" is part of the text compared.
  struct Case {
    const char* name;
    json extra;
    json msg;
    const char* code;
    const char* message;
  } cases[] = {
      {"empty channel",
       {},
       {{"text", "t"}, {"channel", ""}, {"user", "u"}, {"icon", ""}},
       "Core.Assistant.ChatMessage.ErrChannelName",
       "Input channel name is empty"},
      {"empty user",
       {},
       {{"text", "t"}, {"channel", "c"}, {"user", ""}, {"icon", ""}},
       "Core.Assistant.ChatMessage.ErrUsername",
       "Input username is empty"},
      {"missing icon key",
       {},
       {{"text", "t"}, {"channel", "c"}, {"user", "u"}},
       "Core.ErrMsgObject",
       "Message object (msg.icon) does not exist"},
      {"empty text",
       {},
       {{"text", ""}, {"channel", "c"}, {"user", "u"}, {"icon", ""}},
       "Core.Assistant.ChatMessage.ErrText",
       "Input text is empty"},
      {"no vault",
       {{"OptCredentials", {{"vaultId", "_"}, {"itemId", "bot"}}}},
       good,
       "Core.Assistant.ChatMessage.ErrCredentials",
       "Vault has to be selected"},
      {"no item",
       {{"OptCredentials", {{"vaultId", "v1"}, {"itemId", ""}}}},
       good,
       "Core.Assistant.ChatMessage.ErrCredentials",
       "Vault item has to be  selected"},
      {"a login item",
       {{"OptCredentials", {{"vaultId", "v1"}, {"itemId", "login"}}}},
       good,
       "Core.Assistant.ChatMessage",
       "Credentials parse error"},
      {"unknown channel",
       {},
       {{"text", "t"}, {"channel", "nowhere"}, {"user", "u"}, {"icon", ""}},
       "Core.Assistant.ChatMessage.ErrMessage",
       "channel_not_found"},
      {"revoked token",
       {{"OptCredentials", {{"vaultId", "v1"}, {"itemId", "stale"}}}},
       good,
       "Core.Assistant.ChatMessage.ErrMessage",
       "invalid_auth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = Post(MessageConfig(c.extra), c.msg);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, c.code);
    EXPECT_EQ(out.error().Message, c.message);
    // With ContinueOnError the same failure turns into a success without output.
    json lenient = MessageConfig(c.extra);
    lenient["ContinueOnError"] = true;
    auto passed = Post(lenient, c.msg);
    ASSERT_TRUE(passed);
    EXPECT_TRUE(passed->is_none());
  }
  // The method is appended after the "#", giving ".../api/status500#/chat.postMessage". The part
  // from "#" on is a fragment and is not sent, so the fake is asked for /api/status500 whatever
  // the method is.
  SetSlackApiUrl(fake_->Base() + "/api/status500#");
  auto broken = Post(MessageConfig({}), good);
  // Restored before the assertion, because a failing ASSERT leaves the test at once and later
  // tests would keep the broken address.
  SetSlackApiUrl(fake_->Base() + "/api");
  ASSERT_FALSE(broken);
  // The status comes first, then the code and the description that PostJson took from the error
  // body.
  EXPECT_EQ(broken.error().Message, "500: [7] broken");
}

// The channel and the title are fixed values, and the path alone comes from the message. extra
// works as in MessageConfig.
json UploadConfig(json extra) {
  json c = {{"InChannelName", Ref("#files")},
            {"InTitle", Ref("Report")},
            {"InFilePath", Ref("path", "Message")},
            {"OptCredentials", {{"vaultId", "v1"}, {"itemId", "bot"}}}};
  if (extra.is_object()) c.update(extra);
  return c;
}

runtime::Outcome<runtime::Output> Upload(json config, const json& msg) {
  return runtime::testing::RunNode<ChatUploadNode, ChatUploadNodeConfig>(std::move(config), msg.dump());
}

TEST_F(SlackWebApiTest, UploadsARelativePathUnderItsBaseName) {
  auto dir = runtime::testing::FreshTestDir();
  std::filesystem::create_directories(dir / "sub");
  // The unnamed stream is closed at the end of the statement, so the content is on disk before the
  // node reads it.
  std::ofstream(dir / "sub" / "r.txt") << "rows 1..3";
  auto cwd = std::filesystem::current_path();
  // The path in the message is relative, so it is resolved against the process's working
  // directory. That directory is put back before the first assertion, which could leave the test
  // early.
  std::filesystem::current_path(dir);
  auto out = Upload(UploadConfig({}), {{"path", "sub/r.txt"}});
  auto untitled = Upload(UploadConfig({{"InTitle", Ref("")}}), {{"path", "sub/r.txt"}});
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(out) << out.error().Message;
  ASSERT_TRUE(untitled) << untitled.error().Message;
  json reqs = Requests();
  // Two uploads with two requests each: auth.test at 0 and 2, files.upload at 1 and 3.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0]["method"], "auth.test");
  EXPECT_EQ(reqs[1]["method"], "files.upload");
  // The name sent is "r.txt" without the folder "sub", and the token travels as a form field,
  // unlike in chat.postMessage.
  EXPECT_EQ(reqs[1]["body"], (json{{"token", kToken},
                                   {"title", "Report"},
                                   {"channels", "#files"},
                                   {"file", {{"filename", "r.txt"}, {"content", "rows 1..3"}}}}));
  EXPECT_FALSE(reqs[3]["body"].contains("title")) << "an empty title is not sent";
}

// The cases reach from the node's own checks, through a file that cannot be read, to refusals that
// come from the fake.
TEST_F(SlackWebApiTest, UploadRefusals) {
  auto dir = runtime::testing::FreshTestDir();
  std::string file = (dir / "f.bin").string();
  std::ofstream(file) << "x";
  struct Case {
    const char* name;
    json extra;
    json msg;
    const char* code;
    const char* message;  // null: only the code
  } cases[] = {
      {"empty path",
       {},
       {{"path", ""}},
       "Core.Assistant.ChatUpload.ErrFilePath",
       "File path could not be empty"},
      {"empty channel",
       {{"InChannelName", Ref("")}},
       {{"path", file}},
       "Core.Assistant.ChatUpload.ErrChannel",
       "Channel could not be empty"},
      {"no vault",
       {{"OptCredentials", nullptr}},
       {{"path", file}},
       "Core.Assistant.ChatUpload.ErrText",
       "Vault has to be selected"},
      {"no item",
       {{"OptCredentials", {{"vaultId", "v1"}, {"itemId", "_"}}}},
       {{"path", file}},
       "Core.Assistant.ChatUpload.ErrText",
       "Vault item has to be  selected"},
      {"a login item",
       {{"OptCredentials", {{"vaultId", "v1"}, {"itemId", "login"}}}},
       {{"path", file}},
       "Core.Assistant.ChatUpload",
       "Credentials parse error"},
      {"missing file",
       {},
       {{"path", (dir / "none").string()}},
       "Core.Assistant.ChatUpload.ErrMessage",
       nullptr},
      {"revoked token",
       {{"OptCredentials", {{"vaultId", "v1"}, {"itemId", "stale"}}}},
       {{"path", file}},
       "Core.Assistant.ChatUpload.ErrMessage",
       "invalid_auth"},
      {"unknown channel",
       {{"InChannelName", Ref("nowhere")}},
       {{"path", file}},
       "Core.Assistant.ChatUpload.ErrMessage",
       "channel_not_found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json config = UploadConfig(c.extra);
    // A null in the table stands for a missing key. update can store a null but not remove a key,
    // so it is erased here.
    if (config["OptCredentials"].is_null()) config.erase("OptCredentials");
    auto out = Upload(config, c.msg);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, c.code);
    // The missing file has no fixed text to compare, so its code is checked alone.
    if (c.message) {
      EXPECT_EQ(out.error().Message, c.message);
    }
    // Checked in each case: the bot's token must not show up in a failure text.
    EXPECT_EQ(out.error().Message.find(kToken), std::string::npos);
  }
}

// Every Web API call against a server that never answers (or trickles its answer) ends within a second of
// a flow stop, with the text each call gives for a call that got no answer.
TEST_F(SlackWebApiTest, AFlowStopEndsEveryCallAtOnce) {
  using lib::http::testing::StallServer;
  // Kept so that the fake's address can be put back after the loops have pointed the base at the
  // stall servers.
  std::string fake = SlackApiUrl();
  struct Case {
    const char* name;
    std::function<Result<json>()> call;
    std::string want;
  } cases[] = {
      {"json",
       [] {
         // PostJson hides why it got no answer, so a stop shows as "503: [0] " here and as
         // "cancelled" in the other three.
         return PostJson("chat.postMessage", kToken, lib::http::Body(json{{"text", "x"}}));
       },
       "503: [0] "},
      {"form",
       [] {
         return PostForm("chat.postMessage", {{"text", "a b"}});
       },
       "cancelled"},
      {"upload",
       [] {
         // PostForm takes a pointer to the file part, which lives on this stack until the call has
         // returned.
         FilePart f{"file", "a.txt", "abc"};
         return PostForm("files.upload", {{"channels", "c"}}, &f);
       },
       "cancelled"},
      {"get", [] { return GetMethod("rtm.connect", kToken); }, "cancelled"},
  };
  // Two modes and four calls make eight rounds, each with a server of its own.
  for (auto mode : {StallServer::Mode::kSilent, StallServer::Mode::kTrickle}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(static_cast<int>(mode)));
      StallServer server(mode);
      SetSlackApiUrl(server.Url() + "/api");
      // The round before ended with a stop, so the run is started again before the next call is
      // made.
      runtime::Start();
      Result<json> r;
      // The second function makes the call and leaves its result in r, the first one stops the
      // flow. The time measured runs from the stop to the return, and the limit of 1 s is far
      // below the 60 s that a request may take by itself.
      auto took = lib::http::testing::TimeFromStopToReturn(
          server, [] { runtime::Stop(); }, [&] { r = c.call(); });
      EXPECT_LT(took, std::chrono::seconds(1));
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, c.want);
    }
  }
  SetSlackApiUrl(fake);
}

}  // namespace
}  // namespace kv::nodes::assistant
