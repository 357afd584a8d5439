// The nine FTP node types against real servers started here on 127.0.0.1: pyftpdlib for FTP and OpenSSH's
// sshd for SFTP (testing/ftp/), with the login items served by the test cloud's vaults. Every case runs
// over both protocols unless it is about one of them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "input/ui.h"
#include "lib/codec/codec.h"
#include "nodes/ftp/init.h"
#include "nodes/ftp/nodes.h"
#include "nodes/ftp/session.h"
#include "runtime/runstate.h"
#include "runtime/testing/run_node.h"
#include "runtime/testing/test_nodes.h"
#include "session/credentials.h"
#include "session/vault_testing.h"
#include "testing/google/fake_process.h"

namespace kv::nodes::ftp {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using runtime::testing::OutputJson;
using runtime::testing::Ref;
using namespace std::chrono;

// Runs the nodes through their real configs and messages, then compares their results with the
// server's folder, which the tests can read and write directly on disk. The first suite set-up
// starts the servers and the vault cloud into the global peers, and later suites reuse them. Each
// case begins with a fresh local folder, default timeouts and a known_hosts file naming the SFTP
// server, and ends by closing all sessions. The session id travels from one node to the next in
// the message field sid. Silent, slow and breaking connections are produced by SilentServer, Relay
// and servers ended in mid-use.
[[maybe_unused]] ::testing::Environment* const bus =
    ::testing::AddGlobalTestEnvironment(new runtime::testing::BusEnvironment);

// A file that cannot be opened gives an empty string, just like an empty file. The empty download
// case therefore asks fs::file_size, which throws when the file is missing.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A started server and the fields of its ready line.
struct Server {
  std::unique_ptr<kv::testing::FakeProcess> proc;
  std::map<std::string, std::string> fields;
  int port = 0;

  // A failed start is recorded without ending the test and gives a Server whose proc is null, so
  // callers must check proc before they use the port or the fields.
  static Server Start(const std::string& script, const std::string& name) {
    Server s;
    auto p = kv::testing::FakeProcess::Start(script, kv::testing::PeerDir(name));
    EXPECT_TRUE(p) << script << ": " << (p ? "" : p.error().text);
    if (!p) return s;
    s.proc = std::move(*p);
    std::istringstream in(Slurp(s.proc->dir() + "/ready"));
    std::string word;
    // The ready file is read as words split at white space. Each is cut at its first '=', so
    // "root=/tmp/a=b" gives the field root with the value "/tmp/a=b", and a word without '=' is
    // skipped.
    while (in >> word) {
      auto eq = word.find('=');
      if (eq != std::string::npos) s.fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    s.port = s.proc->Port();
    return s;
  }
  // "[127.0.0.1]:port <type> <key>" for the key file named by field (the server's port unless one is given).
  std::string KnownHostsLine(const std::string& field, int at = 0) const {
    // Only the first two words of the key file are used, so a trailing comment in it is dropped. A
    // field the server did not report makes at() throw.
    std::istringstream key(Slurp(fields.at(field)));
    std::string type, data;
    key >> type >> data;
    return "[127.0.0.1]:" + std::to_string(at ? at : port) + " " + type + " " + data + "\n";
  }
};

// The whole file is replaced, so no entry of an earlier case survives. The host key tests rely on
// this: writing an empty text makes the server unknown.
void WriteKnownHosts(const std::string& text) {
  fs::path dir = fs::path(std::getenv("HOME")) / ".ssh";
  fs::create_directories(dir);
  std::ofstream(dir / "known_hosts", std::ios::trunc) << text;
}

// Everything the whole binary shares: both servers and the vault cloud with their login items.
struct Peers {
  Server ftp, sftp;
  Server sftp_gone;  // stopped by the test of a server that goes away
  std::unique_ptr<session::testing::VaultCloud> cloud;
};
// Null until the first suite set-up has begun, and null again after PeersEnvironment::TearDown.
// The servers end there, at a fixed point of the test run, and not during static destruction.
Peers* peers = nullptr;

// The servers are shared by both suites and stopped once, at the end.
class PeersEnvironment : public ::testing::Environment {
 public:
  // Sessions go first, while their servers can still answer a logout, then the vault session,
  // while its cloud still runs. Only then does deleting peers end the processes. When no test ran,
  // peers is null and the delete does nothing.
  void TearDown() override {
    CloseAllSessions();
    session::testing::CloseVaultSession();
    delete peers;
    peers = nullptr;
  }
};
// Google Test tears environments down in the reverse order of their registration. Registered after
// the bus environment, this one closes sessions and servers while the bus is still there.
[[maybe_unused]] ::testing::Environment* const servers =
    ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

json Item(const std::string& id, const std::string& user, const std::string& password) {
  return session::testing::LoginItemFixture(id, user, password);
}

class FtpNodesTest : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    // Set-up runs once for each suite that inherits it, and only the first run starts the servers.
    // If that run fails before the cloud is up, peers is set but its cloud is null. Later suites
    // then return here, and SetUp fails their cases with a clear assertion.
    if (peers) return;
    peers = new Peers;
    peers->ftp = Server::Start("ftp/ftp_server.py", "ftp-server");
    peers->sftp = Server::Start("ftp/sftp_server.py", "sftp-server");
    peers->sftp_gone = Server::Start("ftp/sftp_server.py", "sftp-gone-server");
    ASSERT_TRUE(peers->ftp.proc && peers->sftp.proc && peers->sftp_gone.proc)
        << "every server must run (sshd needs root)";
    // The ids follow the test parameter: Open uses the item named "ftp" or "sftp", and the wrong
    // password case adds "-wrong" to it. The items "nopass", "nouser" and "token" serve the input
    // checks; the last is there because it is not a login item.
    json items = json::array({
        Item("ftp", peers->ftp.fields["user"], peers->ftp.fields["password"]),
        Item("sftp", peers->sftp.fields["user"], peers->sftp.fields["password"]),
        Item("sftp-gone", peers->sftp_gone.fields["user"], peers->sftp_gone.fields["password"]),
        Item("ftp-wrong", peers->ftp.fields["user"], "not-the-password"),
        Item("sftp-wrong", peers->sftp.fields["user"], "not-the-password"),
        Item("nopass", "someone", ""),
        Item("nouser", "", "pw"),
        {{"id", "token"}, {"category", 4}, {"data", {{"value", "t"}}}},
    });
    auto c = session::testing::VaultCloud::Start("ftp-cloud", session::testing::OneVaultFixtures(items));
    ASSERT_TRUE(c) << c.error().text;
    peers->cloud = std::move(*c);
    auto ui = session::testing::OpenVaultSession(*peers->cloud);
    ASSERT_TRUE(ui) << ui.error().text;
    Init();
  }
  // Undoes what a case may have changed for the whole process: the host key tests and the relays
  // rewrite known_hosts, and the silent server test shortens the timeouts.
  void SetUp() override {
    ASSERT_TRUE(peers && peers->cloud);
    WriteKnownHosts(peers->sftp.KnownHostsLine("hostkey"));
    SetTimeouts({});
    local_ = runtime::testing::FreshTestDir();
  }
  void TearDown() override { CloseAllSessions(); }

  bool Sftp() const { return GetParam() == "sftp"; }
  const Server& Peer() const { return Sftp() ? peers->sftp : peers->ftp; }
  // The server's folder on this machine.
  fs::path Root() const { return Peer().fields.at("root"); }
  // The path a node names for rel: FTP users see their tree as "/", SFTP users the whole file system.
  std::string Remote(const std::string& rel) const {
    return Sftp() ? Root().string() + "/" + rel : "/" + rel;
  }

  // A port of 0 means the peer's own port; a relay, a silent server or a separate server passes
  // its own. Ref with one argument carries the value itself, while Ref with "Message" names a
  // message field, here the one that receives the session id.
  json ConnectConfig(const std::string& item, int port = 0) const {
    return {{"InHost", Ref("127.0.0.1")},
            {"InPort", Ref(std::to_string(port ? port : Peer().port))},
            {"OutSessionId", Ref("sid", "Message")},
            {"OptFtpType", GetParam()},
            {"OptCredentials", {{"vaultId", "v1"}, {"itemId", item}}}};
  }
  runtime::Outcome<runtime::Output> Connect(const json& config) {
    return runtime::testing::RunNode<ConnectNode, ftp::ConnectConfig>(config, R"({"id":"m"})");
  }
  // A connected session's id.
  std::string Open() {
    // The parameter serves as the name of the login item as well as the protocol. On failure the
    // error is recorded and an empty id is returned, which the nodes reject with "Session id can
    // not be empty".
    auto out = Connect(ConnectConfig(GetParam()));
    EXPECT_TRUE(out) << (out ? "" : out.error().Code + " " + out.error().Message);
    if (!out) return "";
    return OutputJson(*out).value("sid", "");
  }
  // The fields sid and id are set last, so they replace fields of the same name in extra.
  std::string Msg(const std::string& sid, json extra = json::object()) const {
    extra["sid"] = sid;
    extra["id"] = "m";
    return extra.dump();
  }
  static json Sid() { return Ref("sid", "Message"); }

  template <class N, class C>
  runtime::Outcome<runtime::Output> Run(json config, const std::string& msg) {
    return runtime::testing::RunNode<N, C>(std::move(config), msg);
  }
  // With top at 0 the listing is not shortened: "descend" with 0 gives all five files in the
  // sorting test.
  runtime::Outcome<runtime::Output> List(const std::string& sid, const std::string& path,
                                         const std::string& sort, int top = 0) {
    return Run<ListDirectoryNode, ListDirectoryConfig>({{"InSessionId", Sid()},
                                                        {"InFtpDirPath", Ref(path)},
                                                        {"OutFiles", Ref("files", "Message")},
                                                        {"OptSort", sort},
                                                        {"OptTop", top}},
                                                       Msg(sid));
  }
  runtime::Outcome<runtime::Output> Download(const std::string& sid, const std::string& remote,
                                             const std::string& local) {
    return Run<DownloadNode, DownloadConfig>(
        {{"InSessionId", Sid()}, {"InFtpPath", Ref(remote)}, {"InLocalPath", Ref(local)}}, Msg(sid));
  }
  runtime::Outcome<runtime::Output> Upload(const std::string& sid, const std::string& local,
                                           const std::string& remote) {
    return Run<UploadNode, UploadConfig>(
        {{"InSessionId", Sid()}, {"InFtpPath", Ref(remote)}, {"InLocalPath", Ref(local)}}, Msg(sid));
  }
  runtime::Outcome<runtime::Output> Exists(const std::string& sid, const std::string& path) {
    return Run<FileExistsNode, FileExistsConfig>(
        {{"InSessionId", Sid()}, {"InFtpPath", Ref(path)}, {"OutResult", Ref("found", "Message")}}, Msg(sid));
  }

  // Only the start of the message is compared, because its end can come from the server or the
  // operating system; an empty message_start checks the code alone. The ASSERT leaves just this
  // helper, so callers test !out again before they read out.error() themselves.
  static void ExpectError(const runtime::Outcome<runtime::Output>& out, const std::string& code,
                          const std::string& message_start) {
    ASSERT_FALSE(out) << "expected " << code;
    EXPECT_EQ(out.error().Code, code);
    EXPECT_EQ(out.error().Message.substr(0, message_start.size()), message_start) << out.error().Message;
  }

  fs::path local_;
};

// The count includes the descriptor that the directory iterator itself holds open. This is the
// same in both calls, so only the difference between two counts has a meaning.
std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_P(FtpNodesTest, ConnectsListsTheTreeAndDisconnects) {
  std::size_t before = SessionCount();
  std::size_t fds = OpenDescriptors();
  std::string sid = Open();
  // The textual form of a UUID: 32 hex digits and 4 hyphens make 36 characters.
  ASSERT_EQ(sid.size(), 36u);
  EXPECT_EQ(SessionCount(), before + 1);

  auto out = List(sid, Sftp() ? Root().string() : "/", "ascend");
  ASSERT_TRUE(out) << out.error().Message;
  // Collecting the entries in a map makes the comparison independent of the server's order. The
  // map sorts by byte value, so the name that begins with 0xc3 comes after the ASCII names.
  std::map<std::string, json> byName;
  json listed = OutputJson(*out)["files"];
  for (const auto& f : listed) byName[f["Name"].get<std::string>()] = f;
  std::vector<std::string> names;
  for (const auto& [n, f] : byName) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "binary.bin", "docs", "five", "name with spaces.txt",
                                             "nested", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac.txt"}));
  EXPECT_TRUE(byName["docs"]["IsDir"].get<bool>());
  EXPECT_FALSE(byName["binary.bin"]["IsDir"].get<bool>());
  EXPECT_EQ(byName["binary.bin"]["Size"], 1024);
  EXPECT_EQ(byName["binary.bin"].size(), 4u);  // Name, Date, Size, IsDir

  // Names with spaces and UTF-8 work as paths too.
  auto spaced = List(sid, Remote("nested/inner"), "ascend");
  ASSERT_TRUE(spaced) << spaced.error().Message;
  EXPECT_EQ(OutputJson(*spaced)["files"][0]["Name"], "deep.txt");
  auto utf = Exists(sid, Remote("\xc3\xa9t\xc3\xa9 \xe2\x82\xac.txt"));
  ASSERT_TRUE(utf);
  EXPECT_EQ(OutputJson(*utf)["found"], true);

  auto bye = Run<DisconnectNode, DisconnectConfig>({{"InSessionId", Sid()}}, Msg(sid));
  ASSERT_TRUE(bye) << bye.error().Message;
  EXPECT_TRUE(bye->is_none());
  EXPECT_EQ(SessionCount(), before);
  EXPECT_EQ(OpenDescriptors(), fds) << "the session's sockets are closed";
  // Disconnecting a second time shows that the id itself is gone, not just that the connection was
  // closed.
  ExpectError(Run<DisconnectNode, DisconnectConfig>({{"InSessionId", Sid()}}, Msg(sid)),
              "Core.FTP.Disconnect.ErrSession", "Invalid session");
}

TEST_P(FtpNodesTest, ListingSortsAndKeepsTheTop) {
  std::string sid = Open();
  auto names = [&](const std::string& sort, int top) {
    std::vector<std::string> out;
    auto r = List(sid, Remote("five"), sort, top);
    EXPECT_TRUE(r) << sort << ": " << (r ? "" : r.error().Message);
    if (!r) return out;
    json listed = OutputJson(*r)["files"];
    for (const auto& f : listed) out.push_back(f["Name"]);
    return out;
  };
  // The cut to top entries comes after the sort: "modifiedearlier" with 1 gives e5.txt, the last
  // file by name.
  EXPECT_EQ(names("ascend", 2), (std::vector<std::string>{"e1.txt", "e2.txt"}));
  EXPECT_EQ(names("descend", 0),
            (std::vector<std::string>{"e5.txt", "e4.txt", "e3.txt", "e2.txt", "e1.txt"}));
  // The files get older as their number rises, e1.txt being the newest, so newest first equals
  // ascending names here. A top of 10 over five files keeps all five.
  EXPECT_EQ(names("modifiedlatest", 10),
            (std::vector<std::string>{"e1.txt", "e2.txt", "e3.txt", "e4.txt", "e5.txt"}));
  EXPECT_EQ(names("modifiedearlier", 1), (std::vector<std::string>{"e5.txt"}));

  auto r = List(sid, Remote("five"), "ascend", 1);
  ASSERT_TRUE(r);
  // e1.txt: 2020-09-22 12:26:40 UTC (the FTP listing of an old file gives its day only).
  std::string date = OutputJson(*r)["files"][0]["Date"];
  if (Sftp()) {
    // 1600000000 is 2020-09-13 12:26:40 UTC, and 9 days of 86400 seconds lead to 2020-09-22 at the
    // same time. FileDateText makes the expected text, so this checks the time that was read and
    // not the format.
    auto want = FileDateText({"", TimePoint(seconds(1600000000 + 9 * 86400)), 0, false, true});
    EXPECT_EQ(date, want);
  } else {
    EXPECT_EQ(date, "2020-09-22T00:00:00Z");
  }
  ExpectError(List(sid, Remote("five"), ""), "Core.FTP.ListDirectory.Sort",
              "() is an invalid sorting selection");
  // The sort is empty here too, yet the listing error is reported. The folder is therefore read
  // before the sort is checked, and the case above needs an existing folder to reach the sort
  // error.
  ExpectError(List(sid, Remote("no-such-folder"), ""), "Core.FTP.ListDirectory.Error",
              Sftp() ? "sFTP readdir error: " : "FTP list dir error: ");
}

TEST_P(FtpNodesTest, BinaryFilesRoundTripByteForByte) {
  std::string sid = Open();
  std::string bytes;
  std::mt19937 rng(7);
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(rng()));
  // These six bytes are the ones a text mode transfer would change or stop at. The explicit length
  // is needed because the literal contains a zero byte, where the string would otherwise end.
  bytes += std::string("\r\n\n\r\0\x1a", 6);
  fs::path src = local_ / "src.bin";
  std::ofstream(src, std::ios::binary) << bytes;

  auto up = Upload(sid, src.string(), Remote("round trip.bin"));
  ASSERT_TRUE(up) << up.error().Message;
  EXPECT_EQ(Slurp(Root() / "round trip.bin"), bytes);
  fs::path back = local_ / "back.bin";
  auto down = Download(sid, Remote("round trip.bin"), back.string());
  ASSERT_TRUE(down) << down.error().Message;
  EXPECT_EQ(Slurp(back), bytes);
  struct stat st {};
  ASSERT_EQ(stat(back.c_str(), &st), 0);
  // The mask 0022 takes away write permission for group and others, which 0644 does not grant, so
  // the expected mode is still 0644. Masking with 0777 removes the file type bits first.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~0022u);

  // A file the server made, after a listing (the connection must still be binary), over an existing file.
  ASSERT_TRUE(List(sid, Remote("docs"), "ascend"));
  std::string all;
  // Four rounds of all 256 byte values make 1024 bytes, the size the listing test expects for
  // binary.bin.
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  }
  auto server_made = Download(sid, Remote("binary.bin"), back.string());
  ASSERT_TRUE(server_made) << server_made.error().Message;
  EXPECT_EQ(Slurp(back), all);
  // The server's folder is shared by the cases, and the listing test compares the names in it
  // exactly. A file left behind would make that test fail if it ran later.
  fs::remove(Root() / "round trip.bin");
}

TEST_P(FtpNodesTest, FoldersAndFiles) {
  std::string sid = Open();
  // A number as the folder path: the folder is named by its digits and the number itself is written.
  auto made = Run<CreateDirNode, CreateDirConfig>(
      {{"InSessionId", Sid()}, {"InFtpDirPath", Ref("n", "Message")}, {"OutPath", Ref("made", "Message")}},
      Msg(sid, {{"n", Sftp() ? json(Root().string() + "/2020") : json(2020)}}));
  ASSERT_TRUE(made) << made.error().Message;
  // Only FTP gets the number 2020, which names a folder below its "/". SFTP needs the full path of
  // the folder, and that can only be a string.
  if (!Sftp()) {
    EXPECT_TRUE(OutputJson(*made)["made"].is_number());
  }
  EXPECT_TRUE(fs::is_directory(Root() / "2020"));
  // Creating the folder a second time must fail rather than count as done. OutPath is left out
  // here, as only the error matters.
  ExpectError(Run<CreateDirNode, CreateDirConfig>(
                  {{"InSessionId", Sid()}, {"InFtpDirPath", Ref(Remote("2020"))}}, Msg(sid)),
              "Core.FTP.Create.ErrCreate", Sftp() ? "sFTP error mkdir: " : "FTP error mkdir: ");

  // A failed call gives a JSON null, which equals neither true nor false, so the comparison at the
  // caller fails as well.
  auto found = [&](const std::string& rel) {
    auto r = Exists(sid, Remote(rel));
    EXPECT_TRUE(r) << rel;
    return r ? OutputJson(*r)["found"] : json();
  };
  EXPECT_EQ(found("docs/a.txt"), true);
  EXPECT_EQ(found("docs/missing.txt"), false);
  EXPECT_EQ(found("2020"), Sftp());  // pyftpdlib refuses SIZE for a folder

  auto removeFile = [&](const std::string& rel) {
    return Run<RemoveFileNode, RemoveFileConfig>(
        {{"InSessionId", Sid()}, {"InFtpFilePath", Ref(Remote(rel))}}, Msg(sid));
  };
  // The two messages follow from how a folder looks to each protocol. Over FTP the existence check
  // does not find it, as shown just above, so it counts as missing; over SFTP it is found and then
  // refused for not being a file.
  ExpectError(removeFile("2020"), "Core.FTP.RemoveFile.ErrPath",
              Sftp() ? "Path is not a file" : "Path does not exist");
  EXPECT_TRUE(fs::is_directory(Root() / "2020"));
  ExpectError(removeFile("docs/missing.txt"), "Core.FTP.RemoveFile.ErrPath", "Path does not exist");
  std::ofstream(Root() / "docs" / "gone.txt") << "x";
  auto removed = removeFile("docs/gone.txt");
  ASSERT_TRUE(removed) << removed.error().Message;
  EXPECT_FALSE(fs::exists(Root() / "docs" / "gone.txt"));

  // A folder with content: FTP removes it whole, SFTP refuses.
  fs::create_directories(Root() / "full" / "sub");
  std::ofstream(Root() / "full" / "f.txt") << "f";
  std::ofstream(Root() / "full" / "sub" / "g.txt") << "g";
  auto rmdir = Run<RemoveDirNode, RemoveDirConfig>(
      {{"InSessionId", Sid()}, {"InFtpDirPath", Ref(Remote("full"))}}, Msg(sid));
  if (Sftp()) {
    // Besides the error, the file inside must still be there: a refused removal may not have
    // emptied the folder first. The test then deletes the folder on disk, so both protocols leave
    // the same tree.
    ExpectError(rmdir, "Core.FTP.RemoveDir.Error", "sFTP error remove directory: " + Remote("full") + ": ");
    EXPECT_TRUE(fs::exists(Root() / "full" / "f.txt"));
    fs::remove_all(Root() / "full");
  } else {
    ASSERT_TRUE(rmdir) << rmdir.error().Message;
    EXPECT_FALSE(fs::exists(Root() / "full"));
  }
  auto rm2020 = Run<RemoveDirNode, RemoveDirConfig>(
      {{"InSessionId", Sid()}, {"InFtpDirPath", Ref(Remote("2020"))}}, Msg(sid));
  ASSERT_TRUE(rm2020) << rm2020.error().Message;
  EXPECT_FALSE(fs::exists(Root() / "2020"));
}

TEST_P(FtpNodesTest, TransferFailuresLeaveLocalFilesAlone) {
  std::string sid = Open();
  fs::path keep = local_ / "keep.txt";
  std::ofstream(keep) << "mine";
  // The missing remote file has to be noticed before the local one is replaced, or "mine" would be
  // lost. The second download checks the same for a new name, where not even an empty file may
  // appear.
  ExpectError(Download(sid, Remote("docs/missing.txt"), keep.string()), "Core.FTP.Download.Error",
              "FTP path does not exist");
  EXPECT_EQ(Slurp(keep), "mine");
  ExpectError(Download(sid, Remote("docs/missing.txt"), (local_ / "new.txt").string()),
              "Core.FTP.Download.Error", "FTP path does not exist");
  EXPECT_FALSE(fs::exists(local_ / "new.txt"));
  // A folder as the local path is not written into.
  ExpectError(Download(sid, Remote("docs/a.txt"), local_.string()), "Core.FTP.Download.Error",
              "Local path write error: ");
  // One entry, keep.txt, is all the folder may hold, so the refused write left no temporary file
  // in it either.
  EXPECT_EQ(std::distance(fs::directory_iterator(local_), fs::directory_iterator()), 1);
  ExpectError(Download(sid, Remote("docs/a.txt"), ""), "Core.FTP.Download.ErrLocalPath",
              "Local path could not be empty");
  ExpectError(Download(sid, "", keep.string()), "Core.FTP.Download.ErrFTPPath",
              "FTP path could not be empty");
  ExpectError(Upload(sid, "", Remote("x.txt")), "Core.FTP.Upload.Error", "Local path read error: ");
  ExpectError(Upload(sid, keep.string(), ""), "Core.FTP.Upload.ErrPath", "FTP path can not be empty");
  // An empty start of the message means that just the code is checked.
  ExpectError(Upload(sid, keep.string(), Remote("no-such-folder/x.txt")), "Core.FTP.Upload.Error", "");
}

TEST_P(FtpNodesTest, ConnectChecksItsInputsInOrder) {
  std::size_t before = SessionCount();
  auto with = [&](const std::string& item, json change) {
    json c = ConnectConfig(item);
    // Rows that change nothing pass {}, which becomes a JSON null and is skipped. Otherwise update
    // replaces whole top-level keys, so a row that changes OptCredentials must give both the vault
    // and the item.
    if (change.is_object()) c.update(change);
    return Connect(c);
  };
  // A row spoils one input and leaves those checked before it valid, so its code shows which check
  // fired. The row "no password" also empties the host: getting ErrPassword proves that the
  // password is checked before the host. "FTP" in capitals shows that the type is compared
  // exactly.
  struct Case {
    const char* name;
    std::string item;
    json change;
    const char* code;
    const char* message;
  } cases[] = {
      {"no vault",
       "ftp",
       {{"OptCredentials", nullptr}},
       "Core.FTP.Connect.OnMessage",
       "Vault has to be selected"},
      {"vault _",
       "ftp",
       {{"OptCredentials", {{"vaultId", "_"}, {"itemId", "ftp"}}}},
       "Core.FTP.Connect.OnMessage",
       "Vault has to be selected"},
      {"item _", "_", {}, "Core.FTP.Connect.OnMessage", "Vault item has to be selected"},
      {"unknown item", "nothing", {}, "Core.FTP.Connect.OnMessage", "Credentials parse error: "},
      {"not a login", "token", {}, "Core.FTP.Connect.OnMessage", "Credentials parse error"},
      {"no user", "nouser", {}, "Core.FTP.Connect.ErrUsername", "Username can not be empty"},
      {"no password",
       "nopass",
       {{"InHost", Ref("")}},
       "Core.FTP.Connect.ErrPassword",
       "Password can not be empty"},
      {"no host", "ftp", {{"InHost", Ref("")}}, "Core.FTP.Connect.ErrHost", "Host can not be empty"},
      {"port 0", "ftp", {{"InPort", Ref("0")}}, "Core.FTP.Connect.ErrPort", "Port can not bey empty"},
      {"capitals", "ftp", {{"OptFtpType", "FTP"}}, "Core.FTP.Connect.ErrFtpType", "Unknown ftp type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = with(c.item, c.change);
    ExpectError(out, c.code, c.message);
    // Both parse errors start with the same words, so the prefix check above cannot tell them
    // apart. An item that is not a login must give the bare text, without a colon and a reason.
    if (!out && std::string(c.name) == "not a login") {
      EXPECT_EQ(out.error().Message, "Credentials parse error");
    }
    // ConnectNode ends this message with a newline after the reason, and flows see it in that
    // form.
    if (!out && std::string(c.name) == "unknown item") {
      EXPECT_EQ(out.error().Message.back(), '\n');
    }
  }
  auto wrong = Connect(ConnectConfig(GetParam() + "-wrong"));
  ExpectError(wrong, "Core.FTP.Connect.ErrLogin",
              Sftp() ? "SSH connection error: " : "FTP connection login error: ");
  // The wrong password fails after the session was created, so an unchanged count shows that
  // ConnectNode dropped it again.
  EXPECT_EQ(SessionCount(), before);

  for (const char* type : {"Disconnect", "FileExists"}) {
    SCOPED_TRACE(type);
    // One config serves both nodes: Disconnect reads only InSessionId.
    json cfg = {{"InSessionId", Sid()}, {"InFtpPath", Ref("/x")}};
    auto empty = std::string(type) == "Disconnect" ? Run<DisconnectNode, DisconnectConfig>(cfg, Msg(""))
                                                   : Run<FileExistsNode, FileExistsConfig>(cfg, Msg(""));
    ExpectError(empty, std::string("Core.FTP.") + type + ".ErrSession", "Session id can not be empty");
  }
  ExpectError(Download("00000000-0000-4000-8000-000000000000", "/x", "/tmp/x"),
              "Core.FTP.Download.ErrSession", "Invalid session");
  // A message that does not decode fails even with ContinueOnError.
  auto bad =
      runtime::testing::RunNode<ListDirectoryNode, ListDirectoryConfig>({{"ContinueOnError", true}}, "[1]");
  ExpectError(bad, "Core.FTP.ListDir.ErrOnMessage", "Message parse error");
}

TEST_P(FtpNodesTest, AGoneServerFailsTheNextOperation) {
  Server ftp_own;
  if (!Sftp()) ftp_own = Server::Start("ftp/ftp_server.py", "ftp-gone-server");
  // A reference, so ending the process below also ends it in peers. The shared FTP and SFTP
  // servers used by the other cases stay untouched.
  Server& own = Sftp() ? peers->sftp_gone : ftp_own;
  ASSERT_TRUE(own.proc);
  if (Sftp()) WriteKnownHosts(own.KnownHostsLine("hostkey"));
  // The separate FTP server is entered with the shared "ftp" item, so both FTP servers have to
  // accept the same login. The SFTP one has an item of its own.
  json cfg = ConnectConfig(Sftp() ? "sftp-gone" : "ftp", own.port);
  auto out = Connect(cfg);
  ASSERT_TRUE(out) << out.error().Message;
  std::string sid = OutputJson(*out)["sid"];
  std::string root = own.fields["root"];
  auto list = [&] { return List(sid, Sftp() ? root : "/", "ascend"); };
  // A listing that works first shows that the later error comes from the server's end and not from
  // the path or the session.
  ASSERT_TRUE(list());
  own.proc.reset();  // the server ends
  auto t0 = steady_clock::now();
  ExpectError(list(), "Core.FTP.ListDirectory.Error",
              Sftp() ? "sFTP readdir error: " : "FTP list dir error: ");
  EXPECT_LT(steady_clock::now() - t0, seconds(15));
}

// Accepts connections and never says a word.
class SilentServer {
 public:
  // Binding to port 0 lets the system choose a free port, and getsockname reads it back.
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Nothing calls accept. The kernel completes connections from the listen queue by itself, so a
    // client connects at once and then waits for a greeting that does not come.
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_P(FtpNodesTest, ASilentServerTimesOut) {
  SilentServer silent;
  // The limits hold for the whole process; the next SetUp puts the defaults back.
  SetTimeouts({seconds(2), seconds(1)});
  auto t0 = steady_clock::now();
  auto out = Connect(ConnectConfig(GetParam(), silent.port()));
  // For FTP, waiting for the greeting is part of dialing, so the text says "dial error" and not
  // "login error" as with a wrong password.
  ExpectError(out, "Core.FTP.Connect.ErrLogin",
              Sftp() ? "SSH connection error: " : "FTP connection dial error: ");
  EXPECT_LT(steady_clock::now() - t0, seconds(8));
}

TEST_P(FtpNodesTest, AFlowStopEndsAWaitAndClosesTheSessions) {
  std::string sid = Open();
  SilentServer silent;
  runtime::Start();
  // The future of std::async waits for its task when destroyed. Being declared after silent, it is
  // destroyed first, so the task cannot outlive the server it talks to, even when an assertion
  // returns early.
  auto waiting =
      std::async(std::launch::async, [&] { return Connect(ConnectConfig(GetParam(), silent.port())); });
  // Still waiting after 500 ms means that Connect is blocked on the silent server, so it is the
  // stop below that ends it.
  EXPECT_EQ(waiting.wait_for(milliseconds(500)), std::future_status::timeout);
  runtime::Stop();
  ASSERT_EQ(waiting.wait_for(seconds(3)), std::future_status::ready);
  ExpectError(waiting.get(), "Core.FTP.Connect.ErrLogin", "");
  // The stop closes the idle session opened at the start as well as the one that was still
  // connecting. The idle one's id is unknown afterwards.
  EXPECT_EQ(SessionCount(), 0u);
  ExpectError(Exists(sid, Remote("docs/a.txt")), "Core.FTP.FileExists.ErrSession", "Invalid session");
}

// A TCP relay on 127.0.0.1 in front of a server: each direction moves at most `rate` bytes a second, and with
// cut_after set, a connection is cut once that many bytes went through it either way. It stands for a slow
// or failing network between the robot and an SFTP server, which sends as fast as loopback allows.
class Relay {
 public:
  Relay(int target, std::size_t rate, std::size_t cut_after = 0)
      : target_(target), rate_(rate), cut_after_(cut_after) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 8);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The thread starts in the constructor's body, when mu_, fds_ and pumps_ exist too, although
    // they are declared after accepter_.
    accepter_ = std::thread([this] { Accept(); });
  }
  // The order matters. Shutting down the listening socket wakes accept4, and joining the accepter
  // ensures that no further connection or thread is added. After that the connections are shut
  // down, which wakes pumps blocked in read or write.
  ~Relay() {
    stop_ = true;
    shutdown(listen_, SHUT_RDWR);
    accepter_.join();
    {
      std::lock_guard l(mu_);
      for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : pumps_) t.join();
    // Descriptors are closed only after the pumps have ended. Closed earlier, a number could be
    // given to a new file or socket while a pump still reads from or writes to it.
    for (int fd : fds_) close(fd);
    close(listen_);
  }
  int port() const { return port_; }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
  }
  void Accept() {
    while (!stop_) {
      // Close-on-exec keeps processes started by the tests from inheriting the relay's sockets.
      int in = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (in < 0) return;
      int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a = Loopback(target_);
      // If the target does not answer, only this client is dropped and the relay goes on
      // accepting.
      if (connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(in);
        close(out);
        continue;
      }
      // One counter for both directions of a connection, so the cut depends on their sum. It is
      // atomic because two pump threads add to it, and shared because they outlive this loop step.
      auto moved = std::make_shared<std::atomic<std::size_t>>(0);
      std::lock_guard l(mu_);
      fds_.push_back(in);
      fds_.push_back(out);
      pumps_.emplace_back([=, this] { Pump(in, out, moved); });
      pumps_.emplace_back([=, this] { Pump(out, in, moved); });
    }
  }
  void Pump(int from, int to, std::shared_ptr<std::atomic<std::size_t>> moved) {
    char buf[16384];
    auto start = steady_clock::now();
    std::size_t here = 0;
    while (!stop_) {
      ssize_t n = read(from, buf, sizeof buf);
      if (n <= 0) break;
      // The bytes are counted before they are written, so the piece that reaches the limit is not
      // forwarded. With a limit of 4 MiB and full pieces of 16384 bytes, the 256th reaches 4194304
      // and at most 255 get through. A limit of 0 skips the count.
      if (cut_after_ && (*moved += static_cast<std::size_t>(n)) >= cut_after_) break;
      if (write(to, buf, static_cast<std::size_t>(n)) != n) break;
      here += static_cast<std::size_t>(n);
      // The wait is measured from the pump's start, so small delays do not add up. At 2 MiB a
      // second the first 16384 bytes are due after 7812 microseconds, and 2 MiB after one second.
      std::this_thread::sleep_until(start + microseconds(here * 1000000 / rate_));
    }
    // Shutting down both sockets ends the pump of the other direction as well and shows both ends
    // a closed connection. The descriptors stay open until the destructor closes them.
    shutdown(from, SHUT_RDWR);
    shutdown(to, SHUT_RDWR);
  }

  int target_;
  std::size_t rate_, cut_after_;
  int listen_ = -1;
  int port_ = 0;
  // Written by the destructor and read by the accepter and the pumps, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  std::mutex mu_;
  // Both sockets of each relayed connection, kept after the connection has ended, until the
  // destructor closes them.
  std::vector<int> fds_;
  std::vector<std::thread> pumps_;
};

// The names in a folder.
std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A fixed seed gives the same bytes in each run. Random content makes a lost, repeated or
// misplaced piece show up in the comparison, which a repeating pattern could hide.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  std::mt19937 rng(seed);
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

// Transfers move between the local file and the server piece by piece. One that is stopped, or whose
// connection breaks, in either direction, fails with its reason and leaves no local file behind (not even the
// temporary one), and an existing local file keeps its content.
struct BrokenTransferCase {
  const char* name;
  bool upload;
  bool stop;  // a flow stop; otherwise the connection breaks
};

class FtpBrokenTransferTest : public FtpNodesTest {
 protected:
  // A session on a server whose transfers take seconds: the shared throttled FTP server, or the shared
  // sshd behind a slow relay. For a breaking connection: an FTP server of its own, ended mid-transfer, or
  // the relay cutting the connection after 4 MiB.
  std::string SlowSession(bool breaking) {
    if (Sftp()) {
      // The relay passes 2 MiB a second each way. In the breaking case it cuts the connection
      // after 4 MiB, so about two seconds into the transfer.
      relay_ = std::make_unique<Relay>(peers->sftp.port, 2u << 20, breaking ? 4u << 20 : 0);
      // The client looks up the address it connects to, which is the relay's port, while the key
      // it is shown is sshd's. The entry has to join the two.
      WriteKnownHosts(peers->sftp.KnownHostsLine("hostkey", relay_->port()));
      auto out = Connect(ConnectConfig("sftp", relay_->port()));
      EXPECT_TRUE(out) << out.error().Message;
      return out ? OutputJson(*out).value("sid", "") : "";
    }
    if (!breaking) return Open();
    own_ = Server::Start("ftp/ftp_server.py", "ftp-broken-server");
    if (!own_.proc) return "";
    auto out = Connect(ConnectConfig("ftp", own_.port));
    EXPECT_TRUE(out) << out.error().Message;
    return out ? OutputJson(*out).value("sid", "") : "";
  }
  // Ends the transfer under way the case's way.
  void Break(const BrokenTransferCase& c) {
    // A breaking SFTP connection needs nothing here, because the relay cuts it by itself once its
    // byte limit is reached.
    if (c.stop) {
      runtime::Stop();
    } else if (!Sftp()) {
      own_.proc.reset();
    }
  }
  fs::path RemoteRoot() const { return own_.proc ? fs::path(own_.fields.at("root")) : Root(); }
  std::string RemoteOf(const std::string& rel) const {
    return Sftp() ? RemoteRoot().string() + "/" + rel : "/" + rel;
  }

  std::unique_ptr<Relay> relay_;
  Server own_;
};

TEST_P(FtpBrokenTransferTest, AStoppedOrBrokenTransferFailsAndLeavesNoLocalFile) {
  const BrokenTransferCase cases[] = {
      {"stopped download", false, true},
      {"stopped upload", true, true},
      {"download over a broken connection", false, false},
      {"upload over a broken connection", true, false},
  };
  // 6 MiB take about three seconds at the relay's 2 MiB a second and exceed its 4 MiB limit, so
  // neither the stop nor the cut can come after the end of an upload.
  std::string upload = RandomBytes(6u << 20, 11);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, so that a file left by one is not counted in another.
    fs::path dir = local_ / (std::string(c.upload ? "up" : "down") + (c.stop ? "-stop" : "-break"));
    fs::create_directories(dir);
    fs::path existing = dir / "existing.bin";
    // The same file is the source of an upload and the target of a download. In both roles it must
    // come out unchanged.
    std::ofstream(existing, std::ios::binary) << (c.upload ? upload : std::string("mine"));
    std::string sid = SlowSession(!c.stop);
    ASSERT_FALSE(sid.empty());
    runtime::Start();
    auto running = std::async(std::launch::async, [&] {
      return c.upload ? Upload(sid, existing.string(), RemoteOf("uploaded.bin"))
                      : Download(sid, RemoteOf("big.bin"), existing.string());
    });
    // At 700 ms a relayed or stopped case must still be running, or there would be nothing to
    // interrupt. The breaking FTP case just waits; had its transfer already succeeded, ExpectError
    // below would fail.
    if (Sftp() || c.stop) {
      ASSERT_EQ(running.wait_for(milliseconds(700)), std::future_status::timeout) << "ended too soon";
    } else {
      std::this_thread::sleep_for(milliseconds(700));
    }
    Break(c);
    // The ten seconds also cover the SFTP break, which comes about two seconds after the start and
    // not at the call above.
    ASSERT_EQ(running.wait_for(seconds(10)), std::future_status::ready);
    auto out = running.get();
    ExpectError(out, c.upload ? "Core.FTP.Upload.Error" : "Core.FTP.Download.Error",
                c.upload ? "FTP path write error: " : (Sftp() ? "FTP path file read error: " : "FTP error "));
    if (c.stop && !out) {
      EXPECT_NE(out.error().Message.find("stopped"), std::string::npos) << out.error().Message;
    }
    EXPECT_EQ(Names(dir), std::set<std::string>{"existing.bin"}) << "no temporary file is left";
    EXPECT_EQ(Slurp(existing), c.upload ? upload : "mine");
    // The sessions are closed while their relay or server still exists. Resetting own_ also makes
    // RemoteRoot point to the shared server again for the next case.
    CloseAllSessions();
    relay_.reset();
    own_ = Server{};
  }
}

TEST_P(FtpNodesTest, TransfersStreamLargeFilesBothWays) {
  std::string sid = Open();
  // Larger than any piece a transfer moves at once, and not a multiple of one.
  std::string bytes = RandomBytes(Sftp() ? (5u << 20) + 12345 : (1u << 20) + 12345, 5);
  // SFTP moves 5 MiB and 12345 bytes, 5255225 in all, and the throttled FTP server 1 MiB and 12345
  // bytes, 1060921 in all.
  fs::path src = local_ / "large.bin";
  std::ofstream(src, std::ios::binary) << bytes;
  auto up = Upload(sid, src.string(), Remote("large.bin"));
  ASSERT_TRUE(up) << up.error().Message;
  EXPECT_EQ(Slurp(Root() / "large.bin"), bytes);
  fs::path back = local_ / "back.bin";
  // The target already exists with other content, so the download has to replace it completely.
  std::ofstream(back) << "older content";
  auto down = Download(sid, Remote("large.bin"), back.string());
  ASSERT_TRUE(down) << down.error().Message;
  EXPECT_EQ(Slurp(back), bytes);
  // Just the source and the target: the temporary file of a successful download is gone too.
  EXPECT_EQ(Names(local_), (std::set<std::string>{"back.bin", "large.bin"}));
  // An empty remote file gives an empty local file.
  std::ofstream(Root() / "empty.bin").flush();
  auto empty = Download(sid, Remote("empty.bin"), back.string());
  ASSERT_TRUE(empty) << empty.error().Message;
  // back.bin held the large file before, so a size of 0 shows that even an empty download replaces
  // the old content.
  EXPECT_EQ(fs::file_size(back), 0u);
  fs::remove(Root() / "empty.bin");
  // The local side's own failures: a folder that does not exist, a folder to upload.
  ExpectError(Download(sid, Remote("large.bin"), (local_ / "none" / "x.bin").string()),
              "Core.FTP.Download.Error", "Local path write error: open ");
  // A folder can be opened, so its error comes from the first read and says "read", while the
  // missing folder above already fails at "open".
  ExpectError(Upload(sid, local_.string(), Remote("x.bin")), "Core.FTP.Upload.Error",
              "Local path read error: read " + local_.string() + ": is a directory");
  EXPECT_EQ(Names(local_), (std::set<std::string>{"back.bin", "large.bin"}));
  fs::remove(Root() / "large.bin");
}

TEST_P(FtpNodesTest, AFlowStopEndsATransfer) {
  // sshd sends as fast as loopback allows: a slow relay keeps the download going long enough to stop it.
  std::unique_ptr<Relay> relay;
  std::string sid;
  if (Sftp()) {
    // At 4 MiB a second the download has to outlast the 300 ms wait below.
    relay = std::make_unique<Relay>(peers->sftp.port, 4u << 20);
    WriteKnownHosts(peers->sftp.KnownHostsLine("hostkey", relay->port()));
    auto out = Connect(ConnectConfig("sftp", relay->port()));
    ASSERT_TRUE(out) << out.error().Message;
    sid = OutputJson(*out)["sid"];
  } else {
    sid = Open();
  }
  fs::path dest = local_ / "big.bin";
  runtime::Start();
  auto t0 = steady_clock::now();
  auto running =
      std::async(std::launch::async, [&] { return Download(sid, Remote("big.bin"), dest.string()); });
  ASSERT_EQ(running.wait_for(milliseconds(300)), std::future_status::timeout)
      << "the transfer ended too soon";
  runtime::Stop();
  ASSERT_EQ(running.wait_for(seconds(3)), std::future_status::ready);
  auto out = running.get();
  // Whether the stop came before the first bytes or during the transfer, it ends the download.
  ExpectError(out, "Core.FTP.Download.Error", Sftp() ? "FTP path file " : "FTP error ");
  // The prefix would also fit an ordinary transfer error, so the text must name the stop as the
  // cause.
  EXPECT_NE(out.error().Message.find("stopped"), std::string::npos) << out.error().Message;
  EXPECT_LT(steady_clock::now() - t0, seconds(4));
  // The target did not exist before, so a stopped download may not leave even a part of it.
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_EQ(SessionCount(), 0u);
}

// Host keys are an SFTP matter.
class SftpNodesTest : public FtpNodesTest {};

TEST_P(SftpNodesTest, RefusesUnknownAndChangedHostKeys) {
  std::size_t before = SessionCount();
  struct Case {
    const char* name;
    std::string known_hosts;
    const char* text;
  } cases[] = {
      {"no entry", "", "host key is unknown"},
      {"other host only",
       "[127.0.0.1]:1 " +
           peers->sftp.KnownHostsLine("hostkey").substr(peers->sftp.KnownHostsLine("hostkey").find(' ') + 1),
       "host key is unknown"},
      {"changed key", peers->sftp.KnownHostsLine("otherkey"), "host key mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteKnownHosts(c.known_hosts);
    // The login item is valid, so the host key is the only thing that can make this connection
    // fail.
    auto out = Connect(ConnectConfig("sftp"));
    ExpectError(out, "Core.FTP.Connect.ErrLogin", "SSH connection error: ");
    if (!out) {
      EXPECT_NE(out.error().Message.find(c.text), std::string::npos) << out.error().Message;
      // The user is told that the password was not sent, which holds only if the key is checked
      // before the login.
      EXPECT_NE(out.error().Message.find("the password was not sent"), std::string::npos);
    }
    EXPECT_EQ(SessionCount(), before);
  }
}

// The parameter also becomes the last part of the test's name, as in
// "Protocols/FtpNodesTest.FoldersAndFiles/sftp". Google Test accepts only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Protocols, FtpNodesTest, ::testing::Values("ftp", "sftp"),
                         [](const auto& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(Protocols, FtpBrokenTransferTest, ::testing::Values("ftp", "sftp"),
                         [](const auto& info) { return info.param; });
// Only "sftp" is given, since these cases rest on the host key fields of the SFTP server.
INSTANTIATE_TEST_SUITE_P(Protocols, SftpNodesTest, ::testing::Values("sftp"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace kv::nodes::ftp
