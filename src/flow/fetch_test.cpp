// The flow download against the test cloud: the merge of images and nested subflows, the ETag cache and its
// md5sums file, where the token goes, and the paths that are refused.
#include "flow/fetch.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <set>

#include "flow/document.h"
#include "flow/test_cloud.h"
#include "lib/codec/codec.h"
#include "lib/http/testing/stall_server.h"
#include "runtime/runstate.h"
#include "runtime/testing/test_nodes.h"
#include "runtime/variables.h"
#include "session/workspace.h"

namespace kv::flow {
namespace {

namespace fs = std::filesystem;
using testing::CacheRoot;
using testing::CloudEnvironment;
using testing::ReadFileText;

// Registered while statics are initialised, before the tests run; GoogleTest takes ownership of
// the environment.
const auto* const kCloud = ::testing::AddGlobalTestEnvironment(new CloudEnvironment);

const fs::path kFixtures = fs::path(KV_FIXTURES);

nlohmann::json RunMessage(const std::string& flow_id) {
  return {{"userID", "u1"}, {"workspaceID", "w1"}, {"flowID", flow_id}};
}

// The ETag these tests expect for a served file: the 16 digest bytes as 32 hex digits.
std::string Md5Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_md5(), nullptr);
  return lib::codec::HexEncode(std::string(reinterpret_cast<char*>(md), n));
}

// The md5sums file as key -> etag.
std::map<std::string, std::string> SumsFile(const std::string& flow_id) {
  // Parses the file on its own instead of through readSums, so that a mistake shared by reader and
  // writer would still show.
  std::map<std::string, std::string> out;
  std::istringstream in(ReadFileText(CacheRoot() / "flows" / flow_id / "md5sums"));
  std::string line;
  while (std::getline(in, line)) {
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    out[line.substr(tab + 1)] = line.substr(0, tab);
  }
  return out;
}

// The first value of key in a raw query text.
std::string QueryParam(const std::string& query, const std::string& key) {
  std::istringstream in(query);
  std::string pair;
  while (std::getline(in, pair, '&'))
    if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
  return "<none>";
}

int Count(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<int>(std::count(v.begin(), v.end(), s));
}

// Gives each test an empty cache folder, no served overrides and an empty request log. The ETag
// table and flow id in the process are not reset, but getFlow reloads the table and no ETag is
// sent for a file that is gone.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(CacheRoot());
    CloudEnvironment::ClearServed();
    CloudEnvironment::ClearRequests();
  }
  void TearDown() override { CloudEnvironment::ClearServed(); }
};

TEST_F(DownloadTest, MergesImagesIntoTheirOwnNodesAndSubflowsWithTheirScopes) {
  auto merged = getFlow(RunMessage("flow-merge"));
  ASSERT_TRUE(merged.has_value()) << merged.error().text;
  EXPECT_EQ(FlowID(), "flow-merge");
  EXPECT_EQ(runtime::FlowID(), "flow-merge");
  // Copied into the plain json type, whose objects compare without regard to member order.
  nlohmann::json doc = merged->doc;

  std::vector<std::string> ids;
  std::map<std::string, nlohmann::json> by_id;
  for (const auto& n : doc["nodes"]) {
    ids.push_back(n["id"]);
    by_id[n["id"]] = n;
  }
  // The main flow's five nodes keep their places. Then come the nodes of sf1 as it stood after its
  // own merge: its four nodes, followed by s2a, which sf2 had appended to it.
  EXPECT_EQ(ids,
            (std::vector<std::string>{"n1", "n2", "n3", "sf1", "c1", "s1a", "s1b", "sf2", "s1c", "s2a"}));

  std::string n2_png = ReadFileText(kFixtures / "flow-merge/images/n2.png");
  std::string s1b_png = ReadFileText(kFixtures / "flow-merge/images/s1b.png");
  // One image hangs on a main flow node and the other on a subflow node, so both levels of the
  // recursion are covered.
  EXPECT_EQ(by_id["n2"]["image"], lib::codec::Base64Encode(n2_png));
  EXPECT_EQ(by_id["s1b"]["image"], lib::codec::Base64Encode(s1b_png));
  // The same link text elsewhere in the flow is not touched, nor a value that is no link.
  EXPECT_TRUE(by_id["n1"]["note"].get<std::string>().starts_with("https://"));
  EXPECT_EQ(by_id["n3"]["image"], "data:already-inlined");

  // An empty scope means that the node must have no "scope" member, as for nodes of the main flow.
  // s1c brings its own scope and keeps it, and s2a keeps the one from the inner merge.
  struct Want {
    std::string id;
    std::optional<std::string> scope;
  } scopes[] = {{"n1", {}},     {"n2", {}},     {"sf1", {}},    {"s1a", "sf1"},
                {"s1b", "sf1"}, {"sf2", "sf1"}, {"s1c", "own"}, {"s2a", "sf2"}};
  for (const auto& w : scopes) {
    SCOPED_TRACE(w.id);
    if (!w.scope) {
      EXPECT_FALSE(by_id[w.id].contains("scope"));
      continue;
    }
    EXPECT_EQ(by_id[w.id]["scope"], *w.scope);
  }
  // Top-level value references of "Flow" and "JS" get the subflow's scope; others and deeper ones stay.
  EXPECT_EQ(by_id["s1a"]["InValue"]["scope"], "Flow.sf1");
  EXPECT_EQ(by_id["s1a"]["OutValue"]["scope"], "JS.sf1");
  EXPECT_EQ(by_id["s1a"]["Other"]["scope"], "Global");
  // "List" is an array, so the merge does not look inside it, although its element has a "Flow"
  // scope.
  EXPECT_EQ(by_id["s1a"]["List"][0]["scope"], "Flow");
  // s2a passes through two appends, first into sf1 and then into the main flow. The second must
  // not turn the value into "Flow.sf1" or add another suffix.
  EXPECT_EQ(by_id["s2a"]["InValue"]["scope"], "Flow.sf2");
  // Only the main flow's variables.
  ASSERT_EQ(doc["variables"].size(), 2u);

  // Every file is cached, and md5sums names each with the ETag of its bytes.
  fs::path dir = CacheRoot() / "flows/flow-merge";
  auto sums = SumsFile("flow-merge");
  std::set<std::string> keys;
  for (const auto& [k, v] : sums) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"main.flow", "images/n2.png", "images/s1b.png", "subflows/sf1.flow",
                                         "subflows/sf2.flow"}));
  for (const auto& [key, etag] : sums) {
    SCOPED_TRACE(key);
    // Ties the stored ETag to the bytes in the cache, so a file saved under the wrong key would
    // fail here.
    EXPECT_EQ(etag, Md5Hex(ReadFileText(dir / key)));
  }
  EXPECT_EQ(ReadFileText(dir / "images/n2.png"), n2_png);
  // The table in memory and the file on disk must agree once the merge has ended.
  EXPECT_EQ(Sums(), sums);
  // The mask drops any file type information and leaves the mode bits, which must be exactly 0700
  // as MakeDirs sets them.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(DownloadTest, TheTokenGoesOnlyToTheApiHost) {
  ASSERT_TRUE(getFlow(RunMessage("flow-merge")).has_value());
  int api = 0, other = 0;
  for (const auto& r : CloudEnvironment::Requests()) {
    std::string auth = r["headers"].value("Authorization", "");
    std::string host = r["headers"].value("Host", "");
    SCOPED_TRACE(r["path"].get<std::string>() + " " + host);
    // One file of the fixture is linked through another host name. Its request must arrive without
    // the token, while the other requests carry it.
    if (r["path"] == "/ext/files.get") {
      ++other;
      EXPECT_TRUE(host.starts_with("localhost:"));
      EXPECT_EQ(auth, "");
      continue;
    }
    ++api;
    EXPECT_EQ(auth, "Bearer " + CloudEnvironment::Token());
  }
  // Five files in all: main.flow, two subflows and two images. Four come from the API and one from
  // the other host.
  EXPECT_EQ(api, 4);
  EXPECT_EQ(other, 1);
}

TEST_F(DownloadTest, TheSecondRunRevalidatesEveryFileAndReusesTheCache) {
  auto first = getFlow(RunMessage("flow-merge"));
  ASSERT_TRUE(first.has_value());
  auto sums = SumsFile("flow-merge");
  auto main_time = fs::last_write_time(CacheRoot() / "flows/flow-merge/main.flow");
  // Drops the first run's requests, so that the counts below cover the second run alone. The log
  // capture starts after the first run for the same reason.
  CloudEnvironment::ClearRequests();

  runtime::testing::LogCapture log;
  auto second = getFlow(RunMessage("flow-merge"));
  ASSERT_TRUE(second.has_value()) << second.error().text;
  EXPECT_EQ(second->doc, first->doc);
  auto msgs = log.Messages();
  // One message for each of the five files, with nothing fetched in full.
  EXPECT_EQ(Count(msgs, "Already downloaded."), 5);
  EXPECT_EQ(Count(msgs, "Downloaded."), 0);
  EXPECT_EQ(SumsFile("flow-merge"), sums);
  // An unchanged write time shows that the cached file was left in place and not rewritten with
  // the same bytes.
  EXPECT_EQ(fs::last_write_time(CacheRoot() / "flows/flow-merge/main.flow"), main_time);

  // Every request named the stored ETag of its file (the main flow's twice).
  auto requests = CloudEnvironment::Requests();
  ASSERT_EQ(requests.size(), 5u);
  // Sets are compared because the order of the requests does not matter here, only that each
  // stored ETag was asked about.
  std::set<std::string> asked;
  for (const auto& r : requests) asked.insert(QueryParam(r["query"], "etag"));
  std::set<std::string> stored;
  for (const auto& [k, v] : sums) stored.insert(v);
  EXPECT_EQ(asked, stored);
  for (const auto& r : requests) {
    std::string q = r["query"];
    if (q.find("main.flow") == std::string::npos) continue;
    // getFlow puts the first etag before "&type=flow", and downloadDLC appends the second at the
    // end. The values are hex digits, so encoding does not change them.
    EXPECT_NE(q.find("&etag=" + sums["main.flow"] + "&type=flow&etag=" + sums["main.flow"]),
              std::string::npos)
        << q;
  }
}

TEST_F(DownloadTest, AChangedFileIsFetchedAgain) {
  ASSERT_TRUE(getFlow(RunMessage("flow-merge")).has_value());
  auto before = SumsFile("flow-merge");
  // Gives sf2 a second node, so both the new bytes and the new merge result can be recognised.
  std::string changed =
      R"({"nodes": [{"id": "s2a", "type": "test-echo"}, {"id": "s2b", "type": "test-echo"}]})";
  CloudEnvironment::Serve("flows/flow-merge/subflows/sf2.flow", changed);

  runtime::testing::LogCapture log;
  auto merged = getFlow(RunMessage("flow-merge"));
  ASSERT_TRUE(merged.has_value()) << merged.error().text;
  // Of the five files, the changed one is fetched and the other four are confirmed as current.
  EXPECT_EQ(Count(log.Messages(), "Downloaded."), 1);
  EXPECT_EQ(Count(log.Messages(), "Already downloaded."), 4);
  nlohmann::json doc = merged->doc;
  // sf2's nodes end sf1, and sf1's nodes end the main flow, so the new node must be the very last.
  EXPECT_EQ(doc["nodes"].back()["id"], "s2b");
  EXPECT_EQ(doc["nodes"].back()["scope"], "sf2");
  auto after = SumsFile("flow-merge");
  EXPECT_EQ(after["subflows/sf2.flow"], Md5Hex(changed));
  EXPECT_NE(after["subflows/sf2.flow"], before["subflows/sf2.flow"]);
  EXPECT_EQ(after["main.flow"], before["main.flow"]);
  EXPECT_EQ(ReadFileText(CacheRoot() / "flows/flow-merge/subflows/sf2.flow"), changed);
}

TEST_F(DownloadTest, ACachedFileThatWentMissingIsFetchedAgain) {
  ASSERT_TRUE(getFlow(RunMessage("flow-merge")).has_value());
  fs::path image = CacheRoot() / "flows/flow-merge/images/n2.png";
  fs::remove(image);
  // md5sums still lists both removed files. Their ETags must not be sent, or the server could
  // answer that nothing changed and leave no file to read.
  fs::remove(CacheRoot() / "flows/flow-merge/main.flow");
  runtime::testing::LogCapture log;
  ASSERT_TRUE(getFlow(RunMessage("flow-merge")).has_value());
  // Just the two removed files are fetched in full; the other three are still in the cache.
  EXPECT_EQ(Count(log.Messages(), "Downloaded."), 2);
  EXPECT_EQ(ReadFileText(image), ReadFileText(kFixtures / "flow-merge/images/n2.png"));
}

TEST_F(DownloadTest, AFileWithoutEtagIsFetchedEveryTimeAndNotListed) {
  // The option makes the test cloud serve this file without an ETag.
  CloudEnvironment::Serve("flows/plain/main.flow", R"({"nodes": []})", {{"etag", false}});
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    runtime::testing::LogCapture log;
    ASSERT_TRUE(getFlow(RunMessage("plain")).has_value());
    EXPECT_EQ(Count(log.Messages(), "Downloaded."), 1);
    // With no ETag to store, md5sums comes out empty, and the second run has nothing to revalidate
    // with.
    EXPECT_TRUE(SumsFile("plain").empty());
  }
}

TEST_F(DownloadTest, PathsThatLeaveTheCacheAreRefusedBeforeAnyRequest) {
  std::string api = CloudEnvironment::Api() + "/v1/flows.files.get?";
  // The cases cover too few parts, dots written plainly and as "%2e", a leading slash, empty parts
  // in the middle and at the end, an encoded newline, and a missing "path" key.
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {api + "path=flows/a", "Invalid path for DLC"},
      {api + "path=", "Invalid path for DLC"},
      {api + "path=flows/a/../../../../../../tmp/evil", "Invalid path for DLC"},
      {api + "path=flows/a/%2e%2e/%2e%2e/%2e%2e/%2e%2e/x", "Invalid path for DLC"},
      {api + "path=/etc/kv/evil", "Invalid path for DLC"},
      {api + "path=%2Fetc%2Fkv%2Fevil", "Invalid path for DLC"},
      {api + "path=flows//x", "Invalid path for DLC"},
      {api + "path=flows/a/", "Invalid path for DLC"},
      {api + "path=flows/a/.", "Invalid path for DLC"},
      {api + "path=flows/a/b%0Ac", "Invalid path for DLC"},
      {api + "type=image", "Url does not have 'path' key"},
      {CloudEnvironment::Api() + "/v1/flows.files.get", "Url does not have 'path' key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = downloadDLC(c.url);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.error);
  }
  // This URL has a well-formed path value but a broken host. The error text is left open; it is
  // enough that the download fails.
  EXPECT_FALSE(downloadDLC("http://[broken/x?path=a/b/c").has_value());
  // The refusals must come before any network traffic.
  EXPECT_TRUE(CloudEnvironment::Requests().empty());
  // MakeDirs runs after the path checks, so a refused path must not leave folders behind either.
  EXPECT_FALSE(fs::exists("/etc/kv"));
}

TEST_F(DownloadTest, AFlowStopEndsADownloadAtOnce) {
  using Mode = lib::http::testing::StallServer::Mode;
  // Runs against two ways in which a server can stall, since a stop has to end the download in
  // both.
  for (auto mode : {Mode::kSilent, Mode::kTrickle}) {
    SCOPED_TRACE(static_cast<int>(mode));
    lib::http::testing::StallServer server(mode);
    // Started anew in each round, because the round before ended with a stop.
    runtime::Start();
    Result<std::string> r;
    // Runs the download and stops the runtime while it waits, then gives the time from the stop to
    // the return.
    auto took = lib::http::testing::TimeFromStopToReturn(
        server, [] { runtime::Stop(); },
        [&] { r = downloadDLC(server.Url() + "/get?path=flows/stall/images/x"); });
    EXPECT_LT(took, std::chrono::seconds(1));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "request cancelled");
    // A cancelled download must leave nothing at the target path, or a later run would take it for
    // a cached file.
    EXPECT_FALSE(fs::exists(CacheRoot() / "flows/stall/images/x"));
  }
}

TEST_F(DownloadTest, AFlowLinkingOutsideTheCacheFailsTheMerge) {
  // The main flow itself loads; the refusal comes from the link inside it. This shows that links
  // in a document go through the same path checks as a direct downloadDLC call.
  CloudEnvironment::Serve("flows/climb/main.flow",
                          R"({"nodes": [{"id": "a", "type": "test-echo",
                              "image": "${API}/v1/flows.files.get?path=flows/climb/../../../../escaped.png"}]})");
  auto r = getFlow(RunMessage("climb"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "Invalid path for DLC");
  // Checks a place next to the cache folder, where a file that climbed out could land.
  EXPECT_FALSE(fs::exists(CacheRoot().parent_path() / "escaped.png"));
}

TEST_F(DownloadTest, RunMessagesAndFlowIdsAreChecked) {
  // The first three messages have the wrong shape: an array, a missing flowID and a userID that is
  // a number. The others are well formed but carry an id that ValidFlowId refuses, such as
  // "a&type=x", which would add a value to the query.
  struct Case {
    nlohmann::json msg;
  } cases[] = {
      {nlohmann::json::array()},
      {{{"userID", "u"}, {"workspaceID", "w"}}},
      {{{"userID", 1}, {"workspaceID", "w"}, {"flowID", "f"}}},
      {RunMessage("../../x")},
      {RunMessage("a/b")},
      {RunMessage("")},
      {RunMessage(".hidden")},
      {RunMessage("a&type=x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg.dump());
    EXPECT_FALSE(getFlow(c.msg).has_value());
  }
  EXPECT_TRUE(CloudEnvironment::Requests().empty());
}

TEST_F(DownloadTest, FailuresEndTheMerge) {
  // An empty main means that no main flow is served, so the download of main.flow itself fails. An
  // empty error accepts any text, as for the parser's message on a broken subflow.
  struct Case {
    std::string name;
    std::string main;
    std::string error;
  } cases[] = {
      {"missing", "", "subflow_download_failed"},
      {"selfref",
       R"({"nodes": [{"id": "loop", "subflow": "${API}/v1/flows.files.get?path=flows/selfref/subflows/loop.flow"}]})",
       "subflow loop.flow includes itself"},
      {"badsub",
       R"({"nodes": [{"id": "b", "subflow": "${API}/v1/flows.files.get?path=flows/badsub/subflows/b.flow"}]})",
       ""},
  };
  // The main flow puts loop.flow on the chain, and the link inside it leads to the same cached
  // path, so the second visit is refused by name.
  CloudEnvironment::Serve(
      "flows/selfref/subflows/loop.flow",
      R"({"nodes": [{"id": "in", "subflow": "${API}/v1/flows.files.get?path=flows/selfref/subflows/loop.flow"}]})");
  CloudEnvironment::Serve("flows/badsub/subflows/b.flow", "not a flow");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.main.empty()) CloudEnvironment::Serve("flows/" + c.name + "/main.flow", c.main);
    auto r = getFlow(RunMessage(c.name));
    ASSERT_FALSE(r.has_value());
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().text, c.error);
    }
  }
}

TEST_F(DownloadTest, TextThatIsNoFlowObjectPassesUnchanged) {
  // Three ways to have nothing to merge: text that is not JSON, JSON that is no object, and an
  // object whose "nodes" is no array. None of them fails getFlow.
  for (std::string text : {"not json", "[1, 2]", R"({"nodes": 5})"}) {
    SCOPED_TRACE(text);
    CloudEnvironment::Serve("flows/odd/main.flow", text);
    auto r = getFlow(RunMessage("odd"));
    ASSERT_TRUE(r.has_value());
    // ParseDocument decides which outcome to expect. Readable text must come back as the same
    // document, and unreadable text as the parser's error together with the raw text.
    if (auto doc = ParseDocument(text); doc) {
      EXPECT_FALSE(r->unreadable);
      EXPECT_EQ(r->doc, *doc);
    } else {
      ASSERT_TRUE(r->unreadable);
      EXPECT_EQ(r->unreadable->text, doc.error().text);
      EXPECT_EQ(r->text, text);
    }
  }
}

TEST_F(DownloadTest, WithoutAnEndpointOfItsOwnTheLoginsApiAndTokenAreUsed) {
  // An empty URL makes Endpoint fall back to the session's values.
  SetEndpoint("", "");
  std::string host = CloudEnvironment::Api().substr(std::string("https://").size());
  session::SetWorkspaceURL(host, [](const std::string&) { return true; });
  session::SetToken(CloudEnvironment::Token());
  auto merged = getFlow(RunMessage("flow-merge"));
  session::ResetWorkspaceForTesting();
  // The login and endpoint are put back before the first assertion. A failed ASSERT leaves the
  // test at once and would otherwise pass the changed setup on to later tests.
  SetEndpoint(CloudEnvironment::Api(), CloudEnvironment::Token());
  ASSERT_TRUE(merged.has_value()) << merged.error().text;
  auto requests = CloudEnvironment::Requests();
  ASSERT_FALSE(requests.empty());
  // The "/api" prefix comes from the session's API URL, which shows that the login's address was
  // used and not the one set for the tests.
  EXPECT_EQ(requests[0]["path"], "/api/v1/flows.files.get");
  EXPECT_EQ(requests[0]["headers"].value("Authorization", ""), "Bearer " + CloudEnvironment::Token());
}

TEST_F(DownloadTest, ReadSumsSkipsLinesWithoutTabAndRefusesLongLines) {
  fs::path dir = CacheRoot() / "flows/sums";
  fs::create_directories(dir);
  {
    std::ofstream out(dir / "md5sums");
    // Holds a plain line, one without a tab, one with a third field and an empty one. The block
    // closes the stream, so the text is on disk before readSums opens the file.
    out << "e1\tmain.flow\nno tab here\ne2\timages/x.png\textra\n\n";
  }
  ASSERT_TRUE(readSums("sums").has_value());
  EXPECT_EQ(Sums(), (std::map<std::string, std::string>{{"main.flow", "e1"}, {"images/x.png", "e2"}}));
  ASSERT_TRUE(writeSums("sums").has_value());
  // Written back sorted by key, with "images/x.png" before "main.flow". The skipped line and the
  // third field are gone.
  EXPECT_EQ(ReadFileText(dir / "md5sums"), "e2\timages/x.png\ne1\tmain.flow\n");

  {
    std::ofstream out(dir / "md5sums");
    // The key alone is 71680 bytes, above the limit of 65536.
    out << "e1\t" << std::string(70 * 1024, 'k') << "\n";
  }
  EXPECT_FALSE(readSums("sums").has_value());
  fs::remove(dir / "md5sums");
  // A missing file is the normal state before a first run, so it gives success and an empty table.
  ASSERT_TRUE(readSums("sums").has_value());
  EXPECT_TRUE(Sums().empty());
}

}  // namespace
}  // namespace kv::flow
