// The Google nodes against the fake Google services: the key from the vault, the OAuth exchange, each
// service's request as sent and its answer as written into the message, and every refusal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "lib/codec/codec.h"
#include "lib/http/client.h"
#include "nodes/cognitive/detect_intent.h"
#include "nodes/cognitive/speech_to_text.h"
#include "nodes/cognitive/text_analyze.h"
#include "nodes/cognitive/text_to_speech.h"
#include "nodes/cognitive/text_translate.h"
#include "runtime/runstate.h"
#include "runtime/testing/run_node.h"
#include "runtime/testing/test_nodes.h"
#include "session/vault_testing.h"
#include "testing/google/fake_process.h"
#include "testing/google/key_vault.h"

namespace kv::nodes::cognitive {
namespace {

using nlohmann::json;
using runtime::testing::Ref;

// Drives the five node types against one fake Google process and a fake vault that live as long as
// the suite. The creation test goes through the node factories and the vault; the others use Run,
// which builds the client straight from the key text and hands the node one message. A test then
// looks at both ends: the output through Msg and the recorded HTTP requests through Requests.
// SetUp empties that record, so counts and indexes refer to the current test, or to the current
// loop pass where a test clears it again.
[[maybe_unused]] ::testing::Environment* const bus =
    ::testing::AddGlobalTestEnvironment(new runtime::testing::BusEnvironment);

// Reads in binary mode so that contents compare byte for byte. A file that cannot be opened gives
// "", which then fails the caller's comparison.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One vault with three items: gkey holds the fake's working key, badkey is a document that reads
// well but is no service-account key, and login is an item of the wrong kind whose password must
// never turn up in an error.
json Fixtures(const std::string& key) {
  return session::testing::OneVaultFixtures(json::array(
      {kv::testing::DocumentItem("gkey", key), kv::testing::DocumentItem("badkey", "{\"type\":\"user\"}"),
       session::testing::LoginItemFixture("login", "u", "p4ssw0rd")}));
}

// Shares the slow parts, the fake process and the vault cloud, between all tests of the suite,
// while the vault session and the request record are renewed for each test.
class CognitiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto f = kv::testing::FakeProcess::Start("google/fake_google.py", kv::testing::PeerDir("fake-google"));
    ASSERT_TRUE(f) << f.error().text;
    fake_ = f->release();
    // The order matters: the key lies in the fake's folder, and the vault's fixtures below contain
    // its text, so the fake has to be started first and the cloud last.
    key_ = new std::string(ReadText(fake_->dir() + "/key.json"));
    auto c = session::testing::VaultCloud::Start("cognitive-cloud", Fixtures(*key_));
    ASSERT_TRUE(c) << c.error().text;
    cloud_ = c->release();
    // All five services point at the same fake, so the request path is what tells in a test which
    // service and method were called.
    for (Service s : {Service::kTranslation, Service::kDialogflow, Service::kLanguage, Service::kTextToSpeech,
                      Service::kSpeech}) {
      SetEndpoint(s, fake_->Base());
    }
  }
  static void TearDownTestSuite() {
    // A start that failed leaves its pointer null, and deleting null does nothing, so this also
    // works after a suite set-up that stopped halfway.
    delete cloud_;
    delete fake_;
    delete key_;
    cloud_ = nullptr;
    fake_ = nullptr;
  }
  void SetUp() override {
    // Stops the test here if the suite set-up failed, before anything dereferences the null
    // pointers.
    ASSERT_NE(fake_, nullptr);
    ASSERT_NE(cloud_, nullptr);
    auto ui = session::testing::OpenVaultSession(*cloud_);
    ASSERT_TRUE(ui) << ui.error().text;
    ui_ = *ui;
    // The fake outlives the single test, so its record is emptied here; otherwise Requests()[0]
    // could be a request of an earlier test.
    lib::http::HttpClient http;
    (void)http.Delete(fake_->Base() + "/_requests");
  }
  void TearDown() override {
    runtime::Stop();
    session::testing::CloseVaultSession();
  }

  // The requests the fake received, in order.
  static json Requests() {
    // The token exchange is not part of this list: tests expect exactly one entry after one
    // service call. If the record cannot be fetched the expectation fails and the result stays
    // null, with size 0.
    lib::http::HttpClient http;
    json all;
    EXPECT_TRUE(http.Get(fake_->Base() + "/_requests", &all));
    return all;
  }
  static std::shared_ptr<ServiceClient> Client(Service s) {
    // Built from the key text directly, without the vault, so the tests of a node's behaviour do
    // not depend on credential lookup.
    auto c = ServiceClient::Create(*key_, s);
    EXPECT_TRUE(c) << c.error().text;
    return *c;
  }
  template <class N, class Config>
  static runtime::Outcome<runtime::Output> Run(Service s, json config, std::string_view msg) {
    // Fills in a guid only when the test gave none, so that configs need to name just the fields
    // they are about.
    if (!config.contains("guid")) config["guid"] = "g1";
    Config c;
    // Spelled kv::json because the using-declaration above makes plain json the nlohmann type in
    // this namespace.
    EXPECT_TRUE(kv::json::Decode(config, c)) << config.dump();
    N node(c, Client(s));
    return node.OnMessage({}, msg);
  }

  // Raw pointers with an explicit delete in TearDownTestSuite: the process and the cloud end at a
  // known moment, while gtest is still running, and not during static destruction.
  static kv::testing::FakeProcess* fake_;
  static session::testing::VaultCloud* cloud_;
  static std::string* key_;
  std::shared_ptr<session::testing::ScriptedUI::State> ui_;
};
kv::testing::FakeProcess* CognitiveTest::fake_ = nullptr;
session::testing::VaultCloud* CognitiveTest::cloud_ = nullptr;
std::string* CognitiveTest::key_ = nullptr;

// A failed run becomes null JSON, so a later lookup compares unequal instead of reading an output
// that is not there.
json Msg(const runtime::Outcome<runtime::Output>& out) {
  return out ? runtime::testing::OutputJson(*out) : json();
}

// --- creation -------------------------------------------------------------------------------------------

TEST_F(CognitiveTest, CreationNeedsADocumentKeyThatReads) {
  // Two stages can refuse. A reference that is missing, incomplete or leads to no document ends in
  // ErrCredentials; a document that was read but does not work as a key ends in ErrSession. The
  // vault id "_" counts as nothing chosen.
  struct Case {
    const char* name;
    json creds;
    const char* code;
    const char* message;
  } cases[] = {
      {"no reference", nullptr, "ErrCredentials", "Credentials error"},
      {"vault _", {{"vaultId", "_"}, {"itemId", "gkey"}}, "ErrCredentials", "Credentials error"},
      {"item empty", {{"vaultId", "v1"}, {"itemId", ""}}, "ErrCredentials", "Credentials error"},
      {"unknown item", {{"vaultId", "v1"}, {"itemId", "nope"}}, "ErrCredentials", "Credentials error"},
      {"a login item", {{"vaultId", "v1"}, {"itemId", "login"}}, "ErrCredentials", "Credentials error"},
      {"not a service-account key", {{"vaultId", "v1"}, {"itemId", "badkey"}}, "ErrSession", nullptr},
  };
  // Every type must refuse the same six cases with its own prefix, so a new cognitive node needs
  // only one more row here.
  struct Type {
    std::shared_ptr<runtime::NodeFactory> factory;
    const char* prefix;
  } types[] = {
      {runtime::MakeFactory<TextTranslateNode>(), "Core.Cognitive.TextTranslate."},
      {runtime::MakeFactory<DetectIntentNode>(), "Core.Cognitive.DetectIntent."},
      {runtime::MakeFactory<TextAnalyzeNode>(), "Core.Cognitive.TextAnalyze."},
      {runtime::MakeFactory<TextToSpeechNode>(), "Core.Cognitive.TextToSpeech."},
      {runtime::MakeFactory<SpeechToTextNode>(), "Core.Cognitive.SpeechToText."},
  };
  for (const Type& t : types) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(t.prefix) + c.name);
      json config = {{"guid", "c1"}, {"name", "n"}};
      // The null of the "no reference" case means that the member is left out of the config, not
      // that it is sent as null.
      if (!c.creds.is_null()) config["OptCredentials"] = c.creds;
      auto r = t.factory->OnCreate({}, config.dump());
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Code, std::string(t.prefix) + c.code);
      if (c.message) {
        EXPECT_EQ(r.error().Message, c.message);
      }
      // Matters most for the login item, whose password is p4ssw0rd: the error may say that the
      // credentials are wrong but must not quote them.
      EXPECT_EQ(r.error().Message.find("p4ssw0rd"), std::string::npos);
    }
    // Here OptCredentials is a string where an object belongs, so decoding the config fails, which
    // has a code and message different from those for a bad key.
    auto bad = t.factory->OnCreate({}, R"({"guid":"c1","OptCredentials":"v1"})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Code, std::string(t.prefix) + "ErrOnCreate");
    EXPECT_EQ(bad.error().Message, "Config parse error");
    // The counterpart to the refusals: with the working key the same factory succeeds, so the
    // failures above come from the credentials and not from the rest of the config.
    json good = {{"guid", "c2"}, {"OptCredentials", {{"vaultId", "v1"}, {"itemId", "gkey"}}}};
    EXPECT_TRUE(t.factory->OnCreate({}, good.dump()));
  }
}

// --- text-translate -------------------------------------------------------------------------------------

json TranslateConfig(json extra) {
  // Ref takes the name first and then the scope; with the name alone, as in Ref("Oslo") further
  // down, it gives the literal text itself.
  json c = {{"InText", Ref("text", "Message")},
            {"OutText", Ref("out", "Message")},
            {"OutSourceLanguage", Ref("src", "Message")},
            {"OutTargetLanguage", Ref("dst", "Message")}};
  // An argument of {} arrives as null, and update() would throw on it, hence the check. Members of
  // extra win over the defaults.
  if (extra.is_object()) c.update(extra);
  return c;
}

TEST_F(CognitiveTest, TranslatesIntoTheParsedTarget) {
  auto out = Run<TextTranslateNode, TextTranslateNodeConfig>(
      Service::kTranslation, TranslateConfig({{"OptTargetLanguage", "de-ch"}}),
      R"({"id":"m","text":"50% & more"})");
  ASSERT_TRUE(out) << out.error().Message;
  json msg = Msg(out);
  // The fake answers with the target it received, a colon and the text, so this shows that the
  // configured de-ch was sent in its canonical form de-CH.
  EXPECT_EQ(msg["out"], "de-CH:50% & more");
  EXPECT_EQ(msg["src"], "en");
  EXPECT_EQ(msg["dst"], "de-ch") << "the target as configured";
  json reqs = Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["path"], "/language/translate/v2");
  // The inner braces make q an array with one string, which is the form the request must have even
  // for a single text. The percent sign and ampersand arrive unescaped because they travel in a
  // JSON body.
  EXPECT_EQ(reqs[0]["body"], (json{{"q", {"50% & more"}}, {"target", "de-CH"}}));
  EXPECT_TRUE(reqs[0]["auth"].get<bool>()) << "the bearer token came from the key's token exchange";
}

// With detection only, the target is neither needed nor parsed: an empty one passes here although
// it is refused when translating. It is still copied to the target output, and the text output is
// written as "" and not left out.
TEST_F(CognitiveTest, DetectOnlyWritesTheLanguageAndAnEmptyText) {
  for (const char* target : {"", "fr"}) {
    SCOPED_TRACE(target);
    auto out = Run<TextTranslateNode, TextTranslateNodeConfig>(
        Service::kTranslation, TranslateConfig({{"OptDetectOnly", true}, {"OptTargetLanguage", target}}),
        R"({"text":"Hallo Welt"})");
    ASSERT_TRUE(out) << out.error().Message;
    json msg = Msg(out);
    EXPECT_EQ(msg["out"], "");
    EXPECT_EQ(msg["src"], "de");
    EXPECT_EQ(msg["dst"], target);
  }
  // Both passes of the loop are on record, as nothing clears it in between; index 0 is the pass
  // with the empty target.
  EXPECT_EQ(Requests()[0]["path"], "/language/translate/v2/detect");
}

TEST_F(CognitiveTest, TranslationRefusals) {
  // The target is refused at three depths: "_" by the node's own check, "" by the language tag
  // parser, and "xx", which is well-formed, by the service, whose status and message are then
  // passed through.
  struct Case {
    const char* name;
    json extra;
    // Some texts are cues for the fake: "nothing" gets an answer without a translation and "zzz"
    // one without a detection. Both have to become an error and not an empty result.
    const char* text;
    const char* code;
    const char* message;
  } cases[] = {
      {"empty text",
       {{"OptTargetLanguage", "de"}},
       "",
       "Core.Cognitive.TextTranslate.ErrText",
       "Text can not be empty"},
      {"target _",
       {{"OptTargetLanguage", "_"}},
       "hi",
       "Core.Cognitive.TextTranslate.ErrTargetLanguage",
       "Target Language can not be empty"},
      {"empty target",
       {{"OptTargetLanguage", ""}},
       "hi",
       "Core.Cognitive.TextTranslate.ErrTranslate",
       "language: tag is not well-formed"},
      {"refused target",
       {{"OptTargetLanguage", "xx"}},
       "hi",
       "Core.Cognitive.TextTranslate.ErrTranslate",
       "400 INVALID_ARGUMENT: Invalid Value"},
      {"no translation",
       {{"OptTargetLanguage", "de"}},
       "nothing",
       "Core.Cognitive.TextTranslate.ErrTranslate",
       "Language could not be detected"},
      {"no detection",
       {{"OptDetectOnly", true}},
       "zzz",
       "Core.Cognitive.TextTranslate.ErrTranslate",
       "Language could not be detected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built as JSON and dumped, so any text in the table is escaped correctly.
    json msg = {{"text", c.text}};
    auto out = Run<TextTranslateNode, TextTranslateNodeConfig>(Service::kTranslation,
                                                               TranslateConfig(c.extra), msg.dump());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, c.code);
    EXPECT_EQ(out.error().Message, c.message);
  }
  // Broken JSON is reported as a parse error even though this config names no target either: the
  // message is parsed before the settings are judged.
  auto bad =
      Run<TextTranslateNode, TextTranslateNodeConfig>(Service::kTranslation, TranslateConfig({}), "[1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Code, "Core.Cognitive.TextTranslate.ErrOnMessage");
  EXPECT_EQ(bad.error().Message, "Message parse error");
}

// --- detect-intent --------------------------------------------------------------------------------------

json IntentConfig(json extra) {
  // The session reference is an empty literal, which makes the node fall back to the message's id.
  // The project has a space in it so that the escaping of the request path is exercised.
  json c = {{"InText", Ref("text", "Message")},
            {"OutIntent", Ref("intent", "Message")},
            {"OptProjectId", "fake project"},
            {"OptSessionId", Ref("", "Custom")},
            {"OptLanguage", "en"}};
  if (extra.is_object()) c.update(extra);
  return c;
}

TEST_F(CognitiveTest, DetectIntentUsesTheMessageIdAsSessionAndWritesTheRecordForm) {
  auto out = Run<DetectIntentNode, DetectIntentNodeConfig>(Service::kDialogflow, IntentConfig({}),
                                                           R"({"id":"msg/1","text":"hello"})");
  ASSERT_TRUE(out) << out.error().Message;
  json intent = Msg(out)["intent"];
  // The record form uses snake_case names and wraps each parameter in Kind with the name of its
  // type. The session parameter echoes the unescaped session path, so it shows that the id msg/1
  // arrived whole. The comparison is exact, so an extra member fails too.
  json want = json::parse(R"({
    "query_text": "hello", "language_code": "en",
    "parameters": {"fields": {"session": {"Kind": {"StringValue": "projects/fake project/agent/sessions/msg/1"}},
                              "count": {"Kind": {"NumberValue": 3.0}}}},
    "all_required_params_present": true, "fulfillment_text": "Sure",
    "fulfillment_messages": [{"Message": {"Text": {"text": ["Sure"]}}}],
    "intent": {"name": "projects/fake-project/agent/intents/7", "display_name": "greet"},
    "intent_detection_confidence": 0.5})");
  EXPECT_EQ(intent, want);
  json reqs = Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The space becomes %20 and the slash of the id %2F; left as it is, the slash would split the id
  // into two path segments.
  EXPECT_EQ(reqs[0]["path"], "/v2/projects/fake%20project/agent/sessions/msg%2F1:detectIntent")
      << "flow data cannot change the request path";
  EXPECT_EQ(reqs[0]["body"], json::parse(R"({"queryInput":{"text":{"text":"hello","languageCode":"en"}}})"));

  // A session reference that yields text wins over the message's id: the path ends in abc and not
  // in m.
  auto named = Run<DetectIntentNode, DetectIntentNodeConfig>(
      Service::kDialogflow, IntentConfig({{"OptSessionId", Ref("s", "Message")}}),
      R"({"id":"m","s":"abc","text":"x"})");
  ASSERT_TRUE(named) << named.error().Message;
  EXPECT_EQ(Msg(named)["intent"]["parameters"]["fields"]["session"]["Kind"]["StringValue"],
            "projects/fake project/agent/sessions/abc");
}

TEST_F(CognitiveTest, DetectIntentRefusals) {
  // Two of the cases look alike but differ. Without a session reference in the config the lookup
  // itself fails with Core.ErrMsgObject; with a reference that yields "" and a message without an
  // id, the node finds no session and reports ErrSessionID.
  struct Case {
    const char* name;
    json extra;
    const char* msg;
    const char* code;
    const char* message;
  } cases[] = {
      {"language _",
       {{"OptLanguage", "_"}},
       R"({"id":"m","text":"x"})",
       "Core.Cognitive.DetectIntent.ErrLanguage",
       "Language could not be empty"},
      {"empty text",
       {},
       R"({"id":"m","text":""})",
       "Core.Cognitive.DetectIntent.ErrText",
       "Text can not be empty"},
      {"no session reference",
       {{"OptSessionId", nullptr}},
       R"({"id":"m","text":"x"})",
       "Core.ErrMsgObject",
       "Empty message object"},
      {"no session at all",
       {},
       R"({"text":"x"})",
       "Core.Cognitive.DetectIntent.ErrSessionID",
       "Session ID could not be empty"},
      {"no project",
       {{"OptProjectId", ""}},
       R"({"id":"m","text":"x"})",
       "Core.Cognitive.DetectIntent.ErrProjectID",
       "Project ID could not be empty"},
      {"refused",
       {},
       R"({"id":"m","text":"fail"})",
       "Core.Cognitive.DetectIntent.ErrRequest",
       "400 INVALID_ARGUMENT: Request contains an invalid argument."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json config = IntentConfig(c.extra);
    // update() stores the null from the table as a value, so the member is erased here to get a
    // config that does not have it at all.
    if (config["OptSessionId"].is_null()) config.erase("OptSessionId");
    auto out = Run<DetectIntentNode, DetectIntentNodeConfig>(Service::kDialogflow, config, c.msg);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, c.code);
    EXPECT_EQ(out.error().Message, c.message);
  }
}

// --- text-analyze ---------------------------------------------------------------------------------------

TEST_F(CognitiveTest, AnalysesByTypeWithTheRightMethodAndEncoding) {
  struct Case {
    const char* type;
    const char* path;
    // Whether the request must carry encodingType. Only entities and syntax do; the comparison
    // below also fails when another type sends one.
    bool utf8;
    const char* key;  // a key of the written result
  } cases[] = {
      {"entities", "/v1/documents:analyzeEntities", true, "entities"},
      {"sentiment", "/v1/documents:analyzeSentiment", false, "document_sentiment"},
      {"syntax", "/v1/documents:annotateText", true, "tokens"},
      {"classify", "/v1/documents:classifyText", false, "categories"},
      {"entitysentiment", "/v1/documents:analyzeEntitySentiment", false, "entities"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Cleared on every pass, so that the count of one and index 0 belong to the type being tested.
    lib::http::HttpClient http;
    (void)http.Delete(fake_->Base() + "/_requests");
    json config = {{"InText", Ref("Oslo")}, {"OutResult", Ref("r", "Message")}, {"OptAnalyzeType", c.type}};
    auto out = Run<TextAnalyzeNode, TextAnalyzeNodeConfig>(Service::kLanguage, config, R"({"id":"m"})");
    ASSERT_TRUE(out) << out.error().Message;
    EXPECT_TRUE(Msg(out)["r"].contains(c.key)) << Msg(out).dump();
    json reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["path"], c.path);
    EXPECT_EQ(reqs[0]["body"]["document"], (json{{"type", "PLAIN_TEXT"}, {"content", "Oslo"}}));
    EXPECT_EQ(reqs[0]["body"].contains("encodingType"), c.utf8);
    if (c.utf8) {
      EXPECT_EQ(reqs[0]["body"]["encodingType"], "UTF8");
    }
    // Syntax goes through the general annotateText method, which has to be told what to analyse;
    // the other methods say it by their path and send no features.
    EXPECT_EQ(reqs[0]["body"].contains("features"), std::string(c.type) == "syntax");
  }
  json config = {{"InText", Ref("Oslo")}, {"OutResult", Ref("r", "Message")}, {"OptAnalyzeType", "entities"}};
  auto out = Run<TextAnalyzeNode, TextAnalyzeNodeConfig>(Service::kLanguage, config, R"({"id":"m"})");
  // In the written record the types are numbers, 2 for the entity and 1 for its mention, and not
  // the names of enum values.
  EXPECT_EQ(Msg(out)["r"]["entities"][0], json::parse(R"({"name":"Oslo","type":2,"salience":1,
             "mentions":[{"text":{"content":"Oslo"},"type":1}]})"));
}

TEST_F(CognitiveTest, AnalysisRefusals) {
  // The analyze type is matched exactly, so "Entities" is refused although "entities" works. The
  // text "fail" is the cue on which the fake answers with a 400.
  struct Case {
    const char* name;
    const char* type;
    const char* text;
    const char* code;
    const char* message;
  } cases[] = {
      {"capital type", "Entities", "x", "Core.Cognitive.TextAnalyze.ErrAnalyzeType", "Invalid analyze type"},
      {"empty text", "entities", "", "Core.Cognitive.TextAnalyze.ErrText", "Text can not be empty"},
      {"refused", "sentiment", "fail", "Core.Cognitive.TextAnalyze.ErrRequest",
       "400 INVALID_ARGUMENT: Request contains an invalid argument."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json config = {{"InText", Ref(c.text)}, {"OutResult", Ref("r", "Message")}, {"OptAnalyzeType", c.type}};
    auto out = Run<TextAnalyzeNode, TextAnalyzeNodeConfig>(Service::kLanguage, config, R"({"id":"m"})");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, c.code);
    EXPECT_EQ(out.error().Message, c.message);
  }
}

// --- text-to-speech -------------------------------------------------------------------------------------

json SpeechOutConfig(json extra) {
  // The empty save path asks for a new temporary file, and the empty frequency is allowed, unlike
  // "_", which counts as not chosen and is refused.
  json c = {{"InText", Ref("Hello")}, {"InSaveFilePath", Ref("")}, {"OutPath", Ref("path", "Message")},
            {"OptLanguage", "en-US"}, {"OptAudioFormat", "wav"},   {"OptFrequency", ""}};
  if (extra.is_object()) c.update(extra);
  return c;
}

TEST_F(CognitiveTest, SynthesisWritesANewTemporaryFile) {
  auto out = Run<TextToSpeechNode, TextToSpeechNodeConfig>(Service::kTextToSpeech, SpeechOutConfig({}),
                                                           R"({"id":"m"})");
  ASSERT_TRUE(out) << out.error().Message;
  std::filesystem::path path = Msg(out)["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), std::filesystem::path(std::getenv("TMPDIR")));
  EXPECT_EQ(path.filename().string().rfind("speech-", 0), 0u);
  EXPECT_EQ(path.extension(), ".wav");
  // The fake's audio spells out the request: encoding, sample rate and text. So wav was sent as
  // LINEAR16, and the 0 stands for a rate that was not in the request.
  EXPECT_EQ(ReadText(path), "AUDIO LINEAR16 0 Hello") << "an empty frequency leaves the rate to the service";
  EXPECT_EQ(Requests()[0]["body"], json::parse(R"({"input":{"text":"Hello"},
      "voice":{"languageCode":"en-US","ssmlGender":"FEMALE"},"audioConfig":{"audioEncoding":"LINEAR16"}})"));
  // The first file still exists at this point, so a fixed name would be seen as the same path.
  auto again =
      Run<TextToSpeechNode, TextToSpeechNodeConfig>(Service::kTextToSpeech, SpeechOutConfig({}), "{}");
  ASSERT_TRUE(again);
  EXPECT_NE(Msg(again)["path"], path.string()) << "each synthesis gets a file of its own";
}

TEST_F(CognitiveTest, SynthesisOverwritesTheGivenFile) {
  auto dir = runtime::testing::FreshTestDir();
  std::string target = (dir / "out.mp3").string();
  // The temporary stream is closed at the end of this statement, so the content is on disk before
  // the node runs. It has 32 characters and the new audio 21; a write without truncation would
  // leave the last 11 behind it.
  std::ofstream(target) << "an older and much longer content";
  auto out = Run<TextToSpeechNode, TextToSpeechNodeConfig>(
      Service::kTextToSpeech,
      SpeechOutConfig(
          {{"InSaveFilePath", Ref(target)}, {"OptAudioFormat", "mp3"}, {"OptFrequency", "22050"}}),
      "{}");
  ASSERT_TRUE(out) << out.error().Message;
  EXPECT_EQ(Msg(out)["path"], target);
  EXPECT_EQ(ReadText(target), "AUDIO MP3 22050 Hello");
}

TEST_F(CognitiveTest, SynthesisRefusals) {
  // The node checks the format, frequency, language and text itself, before any request. Format
  // names are case-sensitive: mp3 works and MP3 does not. An unknown format shares the code
  // ErrConvert with a refusal by the service, so only the message tells them apart.
  struct Case {
    const char* name;
    json extra;
    const char* code;
    const char* message;
  } cases[] = {
      {"flac",
       {{"OptAudioFormat", "flac"}},
       "Core.Cognitive.TextToSpeech.ErrConvert",
       "Invalid audio format"},
      {"MP3 in capitals",
       {{"OptAudioFormat", "MP3"}},
       "Core.Cognitive.TextToSpeech.ErrConvert",
       "Invalid audio format"},
      {"frequency _",
       {{"OptFrequency", "_"}},
       "Core.Cognitive.TextToSpeech.ErrFrequency",
       "Frequency can not be empty"},
      {"language _",
       {{"OptLanguage", "_"}},
       "Core.Cognitive.TextToSpeech.ErrLanguage",
       "Language can not be empty"},
      {"empty text", {{"InText", Ref("")}}, "Core.Cognitive.TextToSpeech.ErrText", "Text can not be empty"},
      {"refused",
       {{"InText", Ref("fail")}},
       "Core.Cognitive.TextToSpeech.ErrConvert",
       "400 INVALID_ARGUMENT: Request contains an invalid argument."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out =
        Run<TextToSpeechNode, TextToSpeechNodeConfig>(Service::kTextToSpeech, SpeechOutConfig(c.extra), "{}");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, c.code);
    EXPECT_EQ(out.error().Message, c.message);
  }
  // Counts over the whole loop, since the record is not cleared between the cases: five of the six
  // must end without a request.
  EXPECT_EQ(Requests().size(), 1u) << "only the refused text reached the service";
  auto bad = Run<TextToSpeechNode, TextToSpeechNodeConfig>(Service::kTextToSpeech, SpeechOutConfig({}), "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Code, "Core.Core.TextToSpeech.ErrOnMessage");
}

// --- speech-to-text -------------------------------------------------------------------------------------

TEST_F(CognitiveTest, RecognitionJoinsEveryTranscript) {
  auto dir = runtime::testing::FreshTestDir();
  std::string audio = (dir / "a.raw").string();
  // The fake takes the bar as the border between two results, and the node joins their transcripts
  // with nothing in between, hence "first partsecond part".
  std::ofstream(audio) << "first part|second part";
  struct Case {
    const char* frequency;
    // A frequency that is not a number is no error: for "abc" the rate is left out of the request.
    // This differs from "_", which the node refuses.
    json rate;  // the sampleRateHertz sent, null for none
  } cases[] = {{"16000", 16000}, {"abc", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frequency);
    lib::http::HttpClient http;
    (void)http.Delete(fake_->Base() + "/_requests");
    json config = {{"InPath", Ref(audio)},
                   {"OutText", Ref("t", "Message")},
                   {"OptLanguage", "en-US"},
                   {"OptFrequency", c.frequency}};
    auto out = Run<SpeechToTextNode, SpeechToTextNodeConfig>(Service::kSpeech, config, R"({"id":"m"})");
    ASSERT_TRUE(out) << out.error().Message;
    EXPECT_EQ(Msg(out)["t"], "first partsecond part");
    json cfg = Requests()[0]["body"]["config"];
    EXPECT_EQ(cfg["encoding"], "LINEAR16");
    EXPECT_EQ(cfg["languageCode"], "en-US");
    // A missing member is turned into null, so that one comparison covers both a rate that must be
    // sent and one that must not be.
    EXPECT_EQ(cfg.contains("sampleRateHertz") ? cfg["sampleRateHertz"] : json(), c.rate);
  }
}

TEST_F(CognitiveTest, RecognitionRefusals) {
  auto dir = runtime::testing::FreshTestDir();
  std::string audio = (dir / "a.raw").string();
  std::ofstream(audio) << "x";
  struct Case {
    const char* name;
    json extra;
    // The node's own checks have a suffix such as ErrPath, while an unreadable file and a refusal
    // by the service both come back under the bare prefix.
    const char* code;
    const char* message;  // null: only the code is checked
  } cases[] = {
      {"empty path",
       {{"InPath", Ref("")}},
       "Core.Cognitive.SpeechToText.ErrPath",
       "File path can not be empty"},
      {"empty language",
       {{"OptLanguage", ""}},
       "Core.Cognitive.SpeechToText.ErrLanguage",
       "Language can not be empty"},
      {"frequency _",
       {{"OptFrequency", "_"}},
       "Core.Cognitive.SpeechToText.ErrFrequency",
       "Frequency can not be empty"},
      {"missing file",
       {{"InPath", Ref((dir / "none.raw").string())}},
       "Core.Cognitive.SpeechToText",
       nullptr},
      {"refused",
       {{"OptLanguage", "fail"}},
       "Core.Cognitive.SpeechToText",
       "400 INVALID_ARGUMENT: Request contains an invalid argument."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json config = {{"InPath", Ref(audio)},
                   {"OutText", Ref("t", "Message")},
                   {"OptLanguage", "en-US"},
                   {"OptFrequency", "8000"}};
    // The base config is complete and valid, so each case fails only for the member it replaces.
    // For a refusal by the service that member is the language, "fail" being the fake's cue here.
    if (c.extra.is_object()) config.update(c.extra);
    auto out = Run<SpeechToTextNode, SpeechToTextNodeConfig>(Service::kSpeech, config, "{}");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, c.code);
    if (c.message) {
      EXPECT_EQ(out.error().Message, c.message);
    }
  }
}

TEST_F(CognitiveTest, AClosedClientMakesNoMoreCalls) {
  // Built by hand instead of through Run, which makes a new node for each call: this test needs
  // one node before and after its closing. For the same reason the guid is given below.
  auto client = Client(Service::kTranslation);
  TextTranslateNodeConfig c;
  ASSERT_TRUE(kv::json::Decode(TranslateConfig({{"OptTargetLanguage", "de"}, {"guid", "g"}}), c));
  TextTranslateNode node(c, client);
  ASSERT_TRUE(node.OnMessage({}, R"({"text":"a"})"));
  ASSERT_TRUE(node.OnClose({}));
  // The same message worked before OnClose, so the closing alone accounts for the failure. The
  // node object may still be called afterwards and has to answer with an error.
  auto out = node.OnMessage({}, R"({"text":"a"})");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message, "the client is closed");
}

}  // namespace
}  // namespace kv::nodes::cognitive
