// DownloadFile against real local servers: the scriptable HTTPS server for statuses, credentials and
// redirects, and the test cloud for ETags and a stalled body.
#include "lib/http/download_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lib/http/exchange.h"
#include "testing/cloud/peer_process.h"

namespace kv::lib::http {
namespace {

namespace fs = std::filesystem;

// Runs DownloadFile against peer processes on the loopback and compares the returned value, the
// logged lines and what is left on disk. A Recorder hands out DownloadOptions whose callbacks
// append to its own fields, so it has to outlive the download. The two fixtures each start one
// peer per suite and point SSL_CERT_FILE at its CA file, which SetUpHandle reads when it prepares
// a handle. The progress line's format is tested on its own, without a peer.
struct Line {
  bool error;
  std::string msg, status;
};

// Collects the lines and the plain text one download writes.
struct Recorder {
  // Held while the callbacks append; the tests read the fields without it, once DownloadFile has
  // returned.
  std::mutex mu;
  std::vector<Line> lines;
  std::string plain;
  std::string order;  // 'L' for a console line, 'P' for plain text, in arrival order

  // The callbacks capture this. Everything but the log keeps its default, so a test can still
  // tighten a bound on the returned copy, as the stall test does.
  DownloadOptions Options() {
    DownloadOptions o;
    o.log.info = [this](std::string_view m, std::string_view s) { Add(false, m, s); };
    o.log.error = [this](std::string_view m, std::string_view s) { Add(true, m, s); };
    // Setting plain keeps the progress text off standard output. The line feed that ends the
    // progress line comes through here too, and so counts as a 'P' in order.
    o.log.plain = [this](std::string_view t) {
      std::lock_guard lock(mu);
      plain += t;
      order += 'P';
    };
    return o;
  }
  void Add(bool error, std::string_view m, std::string_view s) {
    std::lock_guard lock(mu);
    lines.push_back({error, std::string(m), std::string(s)});
    order += 'L';
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.msg);
    return out;
  }
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

// A plain-HTTP call to a control API.
std::string Control(int port, const std::string& method, const std::string& path,
                    const std::string& body = "") {
  // The answer's status is not looked at, and a transport failure gives the same empty string as
  // an empty body.
  ExchangeRequest req;
  req.method = method;
  req.url = "http://127.0.0.1:" + std::to_string(port) + path;
  req.headers = {{"Content-Type", "application/json"}};
  if (!body.empty()) req.body = body;
  auto answer = Exchange(req);
  return answer ? answer->body : std::string();
}

std::vector<std::string> FolderEntries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator has no specified order; sorting lets the result be compared with a fixed
  // list.
  std::sort(out.begin(), out.end());
  return out;
}

class PlainServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto p = kv::testing::PeerProcess::Start("plain", kv::testing::PeerDir("plain"));
    ASSERT_TRUE(p.has_value()) << p.error().text;
    peer_ = std::move(*p);
    // The last argument, 1, replaces a value set earlier, so each suite trusts its own peer's CA
    // even when both run in one process. It has to happen before the suite's first download.
    setenv("SSL_CERT_FILE", peer_->CaFile().c_str(), 1);
  }
  static void TearDownTestSuite() { peer_.reset(); }
  void SetUp() override {
    // A folder named after the test keeps FolderEntries free of other tests' files. TMPDIR must be
    // set, since a path cannot be built from the null that getenv would return.
    dir_ = fs::path(std::getenv("TMPDIR")) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
  }
  static std::string Url(const std::string& host, const std::string& path) {
    return "https://" + host + ":" + std::to_string(peer_->Port("tls_port")) + path;
  }
  // Static because the suite's tests share one peer; TearDownTestSuite resets it rather than
  // leaving that to program exit.
  static inline std::unique_ptr<kv::testing::PeerProcess> peer_;
  fs::path dir_;
};

// For a status other than 200 the body sink drops the chunks and never creates the temporary file,
// so the old content stays and no progress is printed. The 201 case shows that other success codes
// count as failures too.
TEST_F(PlainServerTest, StatusesGiveTheirLinesAndLeaveTheTargetAsItWas) {
  struct Case {
    std::string path;
    bool ok;
    std::string error;      // the failure's text, when !ok
    std::string last_line;  // the last console line
    bool last_is_error;
    std::string status;
  } cases[] = {
      {"/status/304", true, "", "Already downloaded.", false, ""},
      {"/status/404", false, "subflow_download_failed", "Subflow can not be downloaded, try again.", true,
       "failed"},
      {"/status/500?body=broken", false, "download failed with status 500", "download failed with status 500",
       true, "failed"},
      {"/status/201?body=made", false, "download failed with status 201", "download failed with status 201",
       true, "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fs::path target = dir_ / "file.bin";
    WriteAll(target, "previous");
    Recorder rec;
    auto r = DownloadFile(target.string(), Url("127.0.0.1", c.path), std::nullopt, "", rec.Options());
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, "");
    } else {
      EXPECT_EQ(r.error().text, c.error);
    }
    ASSERT_GE(rec.lines.size(), 2u);
    EXPECT_EQ(rec.lines.front().msg, "Downloading...");
    EXPECT_EQ(rec.lines.back().msg, c.last_line);
    EXPECT_EQ(rec.lines.back().error, c.last_is_error);
    EXPECT_EQ(rec.lines.back().status, c.status);
    EXPECT_EQ(ReadAll(target), "previous");
    // The temporary file is made beside the target, so a leftover would show up in this listing.
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"file.bin"});  // no temporary file left behind
    EXPECT_EQ(rec.plain, "");
  }
}

TEST_F(PlainServerTest, ABodyReplacesTheTargetAndTheProgressLineEndsBeforeTheNextLine) {
  fs::path target = dir_ / "file.txt";
  // Longer than the new body "hello", so writing over the old file without truncating it would
  // leave a visible tail.
  WriteAll(target, "previous content that is longer");
  Recorder rec;
  auto r = DownloadFile(target.string(), Url("127.0.0.1", "/status/200?body=hello"), std::nullopt, "",
                        rec.Options());
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, "");  // no ETag header
  EXPECT_EQ(ReadAll(target), "hello");
  EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"file.txt"});
  EXPECT_EQ(rec.Messages(), (std::vector<std::string>{"Downloading...", "", "Downloaded."}));
  // Progress text, ended by a line feed, comes before the closing console lines.
  ASSERT_FALSE(rec.plain.empty());
  EXPECT_EQ(rec.plain.back(), '\n');
  EXPECT_NE(rec.plain.find("\"msg\":\"Downloading... 5 B complete\""), std::string::npos) << rec.plain;
  // The number of progress prints depends on how the body is split into chunks, so the count of
  // 'P' is taken from the string itself. One chunk gives "LPPLL": the opening line, the progress
  // text, its line feed, then the empty line and "Downloaded."; 5 - 3 = 2.
  EXPECT_EQ(rec.order, "L" + std::string(rec.order.size() - 3, 'P') + "LL");
}

// With no body chunk the sink does not create the file; DownloadFile does so after the exchange,
// then commits it over the old content. The counter stays at 0, so not even the closing line feed
// is written.
TEST_F(PlainServerTest, AnEmptyBodyGivesAnEmptyFile) {
  fs::path target = dir_ / "empty";
  WriteAll(target, "old");
  Recorder rec;
  ASSERT_TRUE(
      DownloadFile(target.string(), Url("127.0.0.1", "/status/200"), std::nullopt, "", rec.Options()));
  EXPECT_EQ(ReadAll(target), "");
  EXPECT_EQ(rec.plain, "");
}

TEST_F(PlainServerTest, CredentialsGoOnlyToTheFirstUrlsHost) {
  struct Case {
    std::string url;
    std::optional<Credentials> creds;
    std::string token;
    std::string want;  // the Authorization header the echo saw ("" none)
  } cases[] = {
      {Url("127.0.0.1", "/echo"), std::nullopt, "tok123", "Bearer tok123"},
      {Url("127.0.0.1", "/echo"), Credentials{"u", "p"}, "tok123", "Basic dTpw"},
      {Url("127.0.0.1", "/echo"), std::nullopt, "", ""},
      {Url("127.0.0.1", "/redirect?to=/echo"), std::nullopt, "tok123", "Bearer tok123"},
      {Url("127.0.0.1", "/redirect?to=" + Url("localhost", "/echo")), std::nullopt, "tok123", ""},
      {Url("127.0.0.1", "/redirect?to=" + Url("localhost", "/echo")), Credentials{"u", "p"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    fs::path target = dir_ / "echo.json";
    Recorder rec;
    auto r = DownloadFile(target.string(), c.url, c.creds, c.token, rec.Options());
    ASSERT_TRUE(r.has_value()) << r.error().text;
    // The downloaded body is itself the evidence: the peer's JSON lists the request headers it
    // received. A missing Authorization reads as "", which is what the cases without one expect.
    auto echo = nlohmann::json::parse(ReadAll(target));
    EXPECT_EQ(echo["headers"].value("Authorization", ""), c.want);
  }
}

// In these cases Exchange itself fails instead of giving a status, and DownloadFile both logs and
// returns that error's text. The redirect case goes past the limit of 10 that DownloadFile sets.
// No 200 body reaches the sink, so no target appears.
TEST_F(PlainServerTest, TransportFailuresAreLinesAndErrors) {
  struct Case {
    std::string url;
  } cases[] = {
      {"https://127.0.0.1:1/x"},                                                  // nobody listens
      {"ftp://127.0.0.1/x"},                                                      // not http or https
      {Url("127.0.0.1", "/loop/20")},                                             // too many redirects
      {"http://127.0.0.1:" + std::to_string(peer_->Port("tls_port")) + "/echo"},  // plain text to TLS
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    fs::path target = dir_ / "t";
    Recorder rec;
    auto r = DownloadFile(target.string(), c.url, std::nullopt, "", rec.Options());
    ASSERT_FALSE(r.has_value());
    ASSERT_FALSE(rec.lines.empty());
    EXPECT_TRUE(rec.lines.back().error);
    EXPECT_EQ(rec.lines.back().status, "failed");
    EXPECT_EQ(rec.lines.back().msg, r.error().text);
    EXPECT_FALSE(fs::exists(target));
  }
}

// Creating the temporary file fails inside the sink, which stores the failure and stops the
// transfer without logging. DownloadFile returns that stored failure before it looks at the
// exchange's own error, so only the opening line is recorded.
TEST_F(PlainServerTest, AFolderThatCannotHoldTheFileFailsWithoutALine) {
  Recorder rec;
  auto r = DownloadFile((dir_ / "missing" / "f").string(), Url("127.0.0.1", "/status/200?body=x"),
                        std::nullopt, "", rec.Options());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(rec.Messages(), std::vector<std::string>{"Downloading..."});
}

class CloudTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto p = kv::testing::PeerProcess::Start("cloud", kv::testing::PeerDir("cloud"));
    ASSERT_TRUE(p.has_value()) << p.error().text;
    peer_ = std::move(*p);
    setenv("SSL_CERT_FILE", peer_->CaFile().c_str(), 1);
  }
  static void TearDownTestSuite() { peer_.reset(); }
  // The path is appended unescaped, which lets a caller add further query parameters after it,
  // such as "&etag=".
  static std::string Ext(const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(peer_->Port()) + "/ext/files.get?path=" + path;
  }
  static inline std::unique_ptr<kv::testing::PeerProcess> peer_;
};

TEST_F(CloudTest, TheEtagComesBackWithoutQuotesAndRevalidates) {
  fs::path target = fs::path(std::getenv("TMPDIR")) / "n2.png";
  Recorder first;
  auto etag =
      DownloadFile(target.string(), Ext("flows/flow-merge/images/n2.png"), std::nullopt, "", first.Options());
  ASSERT_TRUE(etag.has_value()) << etag.error().text;
  EXPECT_EQ(etag->size(), 32u);
  EXPECT_EQ(etag->find('"'), std::string::npos);
  std::string bytes = ReadAll(target);
  EXPECT_EQ(bytes.size(), 27u);

  Recorder second;
  // The ETag travels in the query, not in a request header. The peer's 304 then gives an empty
  // ETag and leaves the file's bytes alone.
  auto again = DownloadFile(target.string(), Ext("flows/flow-merge/images/n2.png&etag=" + *etag),
                            std::nullopt, "", second.Options());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, "");
  EXPECT_EQ(second.Messages(), (std::vector<std::string>{"Downloading...", "Already downloaded."}));
  EXPECT_EQ(ReadAll(target), bytes);
}

TEST_F(CloudTest, AStalledBodyIsAbandonedAndTheTargetKept) {
  fs::path target = fs::path(std::getenv("TMPDIR")) / "stalled";
  WriteAll(target, "kept");
  // Plants the stalling file on the peer, so it has to come before the download.
  Control(peer_->Port("control_port"), "POST", "/flows/file",
          R"({"path": "flows/stall/images/x", "text": "abcdef", "stall": true})");
  Recorder rec;
  DownloadOptions o = rec.Options();
  // The six bytes of "abcdef" stay under 100 a second, so the transfer ends after about a second
  // instead of the default 60.
  o.low_speed_time = std::chrono::seconds(1);
  o.low_speed_bytes = 100;
  auto r = DownloadFile(target.string(), Ext("flows/stall/images/x"), std::nullopt, "", o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(rec.lines.back().status, "failed");
  EXPECT_EQ(ReadAll(target), "kept");
  // TMPDIR may hold other tests' files, so only names with this prefix are checked, not the whole
  // listing. The target, "stalled", has no leading dot and passes.
  for (const auto& name : FolderEntries(target.parent_path()))
    EXPECT_FALSE(name.starts_with(".stalled")) << name;
}

TEST(ProgressLineTest, ShowsTheSizeInSiUnitsAndTheLocalTime) {
  struct Case {
    std::uint64_t total;
    std::string size;
  } cases[] = {{5, "5 B"}, {1234567, "1.2 MB"}, {0, "0 B"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    // The clock and time zone vary from run to run, so the size is compared exactly but the time
    // only by its shape.
    auto line = ProgressLine(c.total, std::chrono::system_clock::now());
    std::string want_prefix = "\r" + std::string(100, ' ') + "\r";
    ASSERT_TRUE(line.starts_with(want_prefix));
    auto rest = line.substr(want_prefix.size());
    std::string head = R"({"level":"info","msg":"Downloading... )" + c.size + R"( complete","time":")";
    ASSERT_TRUE(rest.starts_with(head)) << rest;
    std::string time = rest.substr(head.size());
    ASSERT_TRUE(time.ends_with("\"}")) << rest;
    // Cuts the closing quote and brace, leaving the bare timestamp.
    time.resize(time.size() - 2);
    // 2006-01-02T15:04:05-0700
    std::string shape = time;
    for (auto& ch : shape)
      if (ch >= '0' && ch <= '9') ch = 'd';
    // Index 19 is the offset's sign, after the 19 characters of date and time. Turning '+' into
    // '-' lets one pattern fit zones on both sides of UTC: "2024-05-06T07:08:09+0200" becomes
    // "dddd-dd-ddTdd:dd:dd-dddd". The size check keeps the index valid for a short string.
    if (shape.size() > 19 && shape[19] == '+') shape[19] = '-';
    EXPECT_EQ(shape, "dddd-dd-ddTdd:dd:dd-dddd") << time;
  }
}

}  // namespace
}  // namespace kv::lib::http
