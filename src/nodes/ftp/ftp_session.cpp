// FTP sessions on libcurl, on the HTTP exchange's handle set-up. Commands without a transfer (SIZE, MKD, RMD,
// DELE, RNFR/RNTO, QUIT) travel as libcurl "quote" commands on the server's root URL; the reply lines come
// back through the header callback, which is where their texts and SIZE's number are read.
#include "nodes/ftp/ftp_session.h"

#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <functional>
#include <optional>

#include "lib/http/curl_setup.h"
#include "lib/http/exchange.h"
#include "nodes/ftp/listing.h"
#include "platform/socket.h"

namespace kv::nodes::ftp {
namespace {

// A folder listing is held whole while it is parsed; past this it is refused.
constexpr std::size_t kMaxListing = 64u << 20;

CURL* Handle(void* p) { return static_cast<CURL*>(p); }

// Every byte but the unreserved ones and '/' percent-encoded.
std::string EncodePath(const std::string& path) {
  // Works segment by segment so that '/' itself stays literal: "a b/c" becomes "a%20b/c". On the
  // last segment slash is npos, and the huge count in substr is clamped to the end of the string.
  // An empty path gives an empty result.
  std::string out;
  for (std::size_t start = 0;;) {
    auto slash = path.find('/', start);
    out += lib::http::PercentEncode(std::string_view(path).substr(start, slash - start));
    if (slash == std::string::npos) return out;
    out += '/';
    start = slash + 1;
  }
}

// Rounds up to whole seconds, with 1 as the floor: 1500 ms gives 2 and 0 ms gives 1. The floor
// matters because libcurl does not read 0 in its timeout options as a very short limit.
long Seconds(std::chrono::milliseconds d) {
  return std::max<long>(1, static_cast<long>((d.count() + 999) / 1000));
}

// Owns a libcurl string list. The strings are copied by the append, but libcurl keeps just the
// pointer to the list, so this object has to outlive the transfer that uses it. No items leaves a
// null list, which clears the option it is passed to.
struct SList {
  curl_slist* list = nullptr;
  explicit SList(const std::vector<std::string>& items) {
    for (const auto& s : items) list = curl_slist_append(list, s.c_str());
  }
  ~SList() { curl_slist_free_all(list); }
};

}  // namespace

// The request and the outcome of one Perform call. It lives on the caller's stack, and the
// callbacks reach it through the raw pointers set in Perform, so the sink and source lambdas may
// capture the caller's locals by reference.
struct FTPSession::Exchange {
  std::string url;
  // True means no data transfer: libcurl connects if needed, runs the quote commands and stops.
  // Transfers set it to false.
  bool nobody = true;
  std::vector<std::string> quote;
  std::vector<std::string> postquote;
  // Takes received bytes; false stops the transfer (its reason in local_error).
  std::function<bool(std::string_view)> sink;
  // Fills a buffer with bytes to send (STOR): their count, 0 at the end, or nothing to stop the transfer.
  std::function<std::optional<std::size_t>(char*, std::size_t)> source;
  // The value -1 is libcurl's way of saying that the size is unknown.
  curl_off_t upload_size = -1;
  std::string local_error;  // set by sink or source when the local side failed
  // Filled by the transfer.
  std::string last_reply;  // the last complete server reply line
  int last_code = 0;
  // Sticky, unlike last_code, which the closing reply of the transfer overwrites. Retrieve uses it
  // to tell a failure to open the file from a failure while reading it.
  bool opened = false;  // the server announced a data transfer (125 or 150)
  CURLcode rc = CURLE_OK;
  std::string error;  // the failure's text
};

FTPSession::FTPSession(std::string host, std::int32_t port, std::string username, std::string password)
    : host_(std::move(host)), port_(port), username_(std::move(username)), password_(std::move(password)) {
  addr_ = host_ + ":" + std::to_string(port_);
}

FTPSession::~FTPSession() {
  if (curl_) curl_easy_cleanup(Handle(curl_));
}

// Takes no op_mu_, so it can interrupt an operation that is holding it. The flag goes up before
// the lock: a socket registered earlier is shut down here, and one asked for later is refused by
// the open callback. Sockets are shut down but not closed, because libcurl still owns them. Login
// does not lower the flag, so a cancelled session keeps answering "session closed".
void FTPSession::Cancel() {
  cancelled_ = true;
  std::lock_guard lock(fds_mu_);
  for (int fd : fds_) platform::ShutdownSocket(fd);
}

std::string FTPSession::Url(const std::string& path) const {
  // A colon in the host means an IPv6 literal, which a URL needs in brackets: "::1" becomes
  // "[::1]".
  std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return "ftp://" + host + ":" + std::to_string(port_) + "/" + EncodePath(path);
}

// Runs one Exchange on the shared handle. The caller holds op_mu_. On failure the same text goes
// into x.error and the returned error, so callers can add a prefix to either.
Result<void> FTPSession::Perform(Exchange& x) {
  if (cancelled_) {
    x.error = "session closed";
    return Fail(x.error);
  }
  CURL* c = Handle(curl_);
  if (!c) {
    x.error = "not connected";
    return Fail(x.error);
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  SList quote(x.quote), post(x.postquote);
  // The handle keeps its options between runs, so whatever depends on the Exchange is set again
  // here. Otherwise an upload flag or command list from the previous operation would leak into
  // this one.
  curl_easy_setopt(c, CURLOPT_URL, x.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOBODY, x.nobody ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_UPLOAD, x.source ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_QUOTE, quote.list);
  curl_easy_setopt(c, CURLOPT_POSTQUOTE, post.list);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  // Sees the server's reply lines one at a time. A final line has three digits and a space;
  // "220-Welcome" has a dash in that place and is skipped as the middle of a multi-line reply.
  // "213 1024" sets last_code to 213 and keeps the whole text without its line end.
  curl_easy_setopt(
      c, CURLOPT_HEADERFUNCTION, +[](char* b, size_t, size_t n, void* p) -> size_t {
        auto* x = static_cast<Exchange*>(p);
        std::string_view line(b, n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
            std::isdigit(static_cast<unsigned char>(line[1])) &&
            std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == ' ') {
          x->last_reply = std::string(line);
          x->last_code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
          if (x->last_code == 125 || x->last_code == 150) x->opened = true;
        }
        return n;
      });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  // Without a sink the bytes are accepted and dropped. With one, data arriving also proves that
  // the transfer opened, whatever the reply code was. A refusal by the sink makes
  // curl_easy_perform fail.
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION, +[](char* b, size_t, size_t n, void* p) -> size_t {
        auto* x = static_cast<Exchange*>(p);
        if (!x->sink) return n;
        x->opened = true;
        return x->sink(std::string_view(b, n)) ? n : CURL_WRITEFUNC_ERROR;
      });
  curl_easy_setopt(c, CURLOPT_READDATA, &x);
  // Called for uploads, which are switched on above just when source is set, so the call through
  // x->source has a target. An empty result aborts the transfer, while 0 ends it normally.
  curl_easy_setopt(
      c, CURLOPT_READFUNCTION, +[](char* b, size_t size, size_t n, void* p) -> size_t {
        auto* x = static_cast<Exchange*>(p);
        auto k = x->source(b, size * n);
        return k ? *k : CURL_READFUNC_ABORT;
      });
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, x.source ? x.upload_size : curl_off_t{-1});
  x.rc = curl_easy_perform(c);
  // The error buffer and both lists die when this call returns, but the handle lives on, so its
  // pointers to them are cleared first.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(c, CURLOPT_QUOTE, nullptr);
  curl_easy_setopt(c, CURLOPT_POSTQUOTE, nullptr);
  if (x.rc == CURLE_OK) return {};
  // The order goes from the most specific cause to the least. A cancel shows up as some arbitrary
  // socket or callback error, so it is tested first. Next come the local side's own reason, a
  // timeout, the server's refusal such as "550 No such file", and last libcurl's text.
  if (cancelled_) {
    x.error = "stopped";
  } else if (!x.local_error.empty()) {
    x.error = x.local_error;
  } else if (x.rc == CURLE_OPERATION_TIMEDOUT) {
    x.error = "i/o timeout";
  } else if (x.last_code >= 400) {
    x.error = x.last_reply;
  } else {
    x.error = errbuf[0] ? errbuf : curl_easy_strerror(x.rc);
  }
  return Fail(x.error);
}

// Builds a new handle, replacing one left from an earlier login. The connection made here stays in
// the handle and is reused by later calls.
Result<void> FTPSession::Login() {
  std::lock_guard lock(op_mu_);
  if (curl_) curl_easy_cleanup(Handle(curl_));
  lib::http::InitCurl();
  CURL* c = curl_easy_init();
  curl_ = c;
  if (!c) return Fail("FTP connection dial error: no transfer handle");
  Timeouts t = GetTimeouts();
  // The server is dialled directly.
  lib::http::SetUpHandle(
      c, {.connect_timeout = t.dial, .stall_timeout = std::chrono::seconds(Seconds(t.io)), .direct = true});
  // Limits the handle to FTP, so no URL can make it speak another protocol.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(c, CURLOPT_USERNAME, username_.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, password_.c_str());
  // Sends the full path in the transfer command instead of walking there with CWD. The working
  // folder thus stays where login put it, and relative paths mean the same in quote commands and
  // in transfers.
  curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  // Keeps libcurl from collapsing "/./" and "/../" in the URL, so the server receives the path as
  // given.
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, Seconds(t.io));
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  // libcurl calls the progress callback below only when progress is switched on.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
  // Polled during a transfer; a nonzero result aborts it. This lets a cancel take effect even when
  // no socket event arrives.
  curl_easy_setopt(
      c, CURLOPT_XFERINFOFUNCTION, +[](void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        return static_cast<FTPSession*>(p)->cancelled_ ? 1 : 0;
      });
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, this);
  // The flag test and the insert share one lock with Cancel, so no socket can slip in between
  // Cancel raising the flag and walking the set. It covers control and data connections alike.
  curl_easy_setopt(
      c, CURLOPT_OPENSOCKETFUNCTION, +[](void* p, curlsocktype, curl_sockaddr* a) -> curl_socket_t {
        auto* s = static_cast<FTPSession*>(p);
        std::lock_guard lock(s->fds_mu_);
        if (s->cancelled_) return CURL_SOCKET_BAD;
        int fd = platform::OpenSocket(a->family, a->socktype, a->protocol);
        if (fd >= 0) s->fds_.insert(fd);
        return fd < 0 ? CURL_SOCKET_BAD : fd;
      });
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, this);
  // Erasing and closing happen under the same lock, so Cancel cannot shut down a descriptor number
  // that has been closed and already given to something else.
  curl_easy_setopt(
      c, CURLOPT_CLOSESOCKETFUNCTION, +[](void* p, curl_socket_t fd) -> int {
        auto* s = static_cast<FTPSession*>(p);
        std::lock_guard lock(s->fds_mu_);
        s->fds_.erase(fd);
        platform::CloseSocket(fd);
        return 0;
      });
  // An empty path with no body and no commands makes libcurl connect and log in, nothing more. A
  // rejected user or password is reported apart from other connection failures.
  Exchange x;
  x.url = Url("");
  if (auto r = Perform(x); !r) {
    if (x.rc == CURLE_LOGIN_DENIED) return Fail("FTP connection login error: " + x.error);
    return Fail("FTP connection dial error: " + x.error);
  }
  return {};
}

Result<void> FTPSession::Logout() {
  std::lock_guard lock(op_mu_);
  if (!curl_) return {};
  // QUIT is a courtesy to the server. A cancelled session skips it, and its outcome is ignored
  // because the connection is dropped either way.
  if (!cancelled_) {
    Exchange x;
    x.url = Url("");
    x.quote = {"QUIT"};
    (void)Perform(x);
  }
  // Closing the handle closes its connection; after QUIT (or a cancel) there is nothing left to wait for.
  Cancel();
  // Cleanup runs the close callback, which takes fds_mu_; Cancel has released that lock by now.
  curl_easy_cleanup(Handle(curl_));
  curl_ = nullptr;
  return {};
}

// Like Size, List, RemoveTree, Retrieve and Store, this expects op_mu_ to be held already. The
// public calls take it once around their whole sequence, so no other operation gets between the
// steps.
Result<void> FTPSession::Commands(const std::vector<std::string>& cmds) {
  // All commands are checked before the first is sent, so a bad second path in a RNFR/RNTO pair
  // leaves nothing half done.
  for (const auto& c : cmds) {
    if (auto r = CheckRemotePath(c); !r) return r;
  }
  Exchange x;
  x.url = Url("");
  // libcurl sends the commands in order and stops at the first one the server refuses.
  x.quote = cmds;
  return Perform(x);
}

Result<std::int64_t> FTPSession::Size(const std::string& path) {
  if (auto r = CheckRemotePath(path); !r) return std::unexpected(r.error());
  Exchange x;
  x.url = Url("");
  // SIZE is refused in ASCII mode by some servers; TYPE I first keeps every transfer binary.
  x.quote = {"TYPE I", "SIZE " + path};
  if (auto r = Perform(x); !r) return std::unexpected(r.error());
  std::string_view reply = x.last_reply;
  std::int64_t n = 0;
  // SIZE goes last, so the last reply is its answer. Fewer than five characters means a code and a
  // space with no number after them.
  if (reply.size() < 5 || x.last_code != 213) return Fail("unexpected reply: " + x.last_reply);
  std::string_view digits = reply.substr(4);
  while (!digits.empty() && digits.back() == ' ') digits.remove_suffix(1);
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The whole rest must be a number: "213 1024" gives 1024, while "213 12x" stops at the x and is
  // refused. A number too large for 64 bits fails through ec.
  if (ec != std::errc() || p != digits.data() + digits.size())
    return Fail("unexpected reply: " + x.last_reply);
  return n;
}

Result<std::vector<File>> FTPSession::List(const std::string& path) {
  if (auto r = CheckRemotePath(path); !r) return std::unexpected(r.error());
  std::string text;
  Exchange x;
  // The trailing slash is what makes libcurl list a folder instead of fetching a file, so "pub" is
  // asked for as "pub/".
  x.url = Url(path.ends_with('/') ? path : path + "/");
  x.nobody = false;
  x.sink = [&](std::string_view piece) {
    // Tested before the append, so text never grows past the limit. The reason is stored first
    // because Perform reports local_error in place of libcurl's generic write error.
    if (text.size() + piece.size() > kMaxListing) {
      x.local_error = "listing larger than " + std::to_string(kMaxListing >> 20) + " MiB";
      return false;
    }
    text.append(piece);
    return true;
  };
  x.postquote = {"TYPE I"};  // listings run in ASCII mode; leave the connection binary
  if (auto r = Perform(x); !r) return std::unexpected(r.error());
  return ParseListing(text, std::chrono::system_clock::now());
}

Result<void> FTPSession::CreateDir(const std::string& path) {
  std::lock_guard lock(op_mu_);
  if (auto r = Commands({"MKD " + path}); !r) return Fail("FTP error mkdir: " + path + ": " + r.error().text);
  return {};
}

// Depth first: RMD works on an empty folder, so the contents go before the folder itself. The
// first failure ends the walk, and whatever was deleted up to then stays deleted.
Result<void> FTPSession::RemoveTree(const std::string& path, int depth) {
  // Bounds the recursion, for instance when a link leads back to a parent folder. DeleteDir starts
  // at 0, so levels 0 to 64 are accepted.
  if (depth > 64) return Fail("folders nested too deeply");
  auto entries = List(path);
  if (!entries) return std::unexpected(entries.error());
  std::string prefix = path.ends_with('/') ? path : path + "/";
  for (const auto& e : *entries) {
    if (e.Name.find('/') != std::string::npos) continue;  // not an entry of this folder
    std::string child = prefix + e.Name;
    if (e.IsDir) {
      if (auto r = RemoveTree(child, depth + 1); !r) return r;
    } else if (auto r = Commands({"DELE " + child}); !r) {
      return r;
    }
  }
  return Commands({"RMD " + path});
}

Result<void> FTPSession::DeleteDir(const std::string& path) {
  std::lock_guard lock(op_mu_);
  if (auto r = RemoveTree(path, 0); !r)
    return Fail("FTP error remove directory: " + path + ": " + r.error().text);
  return {};
}

Result<void> FTPSession::DeleteFile(const std::string& path) {
  std::lock_guard lock(op_mu_);
  if (auto r = Commands({"DELE " + path}); !r)
    return Fail("FTP error remove file: " + path + ": " + r.error().text);
  return {};
}

Result<bool> FTPSession::FileExists(const std::string& path) {
  std::lock_guard lock(op_mu_);
  return Size(path).has_value();
}

Result<std::vector<File>> FTPSession::ListDir(const std::string& path) {
  std::lock_guard lock(op_mu_);
  auto files = List(path);
  if (!files) return Fail("FTP list dir error: " + files.error().text);
  return files;
}

Result<void> FTPSession::MoveFile(const std::string& src, const std::string& dest) {
  std::lock_guard lock(op_mu_);
  // Many servers let RNTO replace an existing file, so a destination that answers SIZE stops the
  // move before anything is sent.
  if (Size(dest)) return Fail("Destination file " + dest + " already exists");
  // RNTO must directly follow RNFR on the same connection, so both go in one command list.
  if (auto r = Commands({"RNFR " + src, "RNTO " + dest}); !r) {
    return Fail("FTP error moving file: " + src + " to: " + dest + ": " + r.error().text);
  }
  return {};
}

// Does not check the path itself; ReadFile and DownloadFile call Size first, which does that and
// supplies the expected size.
Result<void> FTPSession::Retrieve(const std::string& path, std::int64_t size,
                                  const std::function<Result<void>(std::string_view)>& sink) {
  std::int64_t got = 0;
  Exchange x;
  x.url = Url(path);
  x.nobody = false;
  // Bytes past the size SIZE gave (a file that grew meanwhile) are not taken.
  x.sink = [&](std::string_view piece) {
    auto keep = static_cast<std::size_t>(std::min<std::int64_t>(size - got, std::ssize(piece)));
    got += static_cast<std::int64_t>(piece.size());
    if (keep == 0) return true;
    auto r = sink(piece.substr(0, keep));
    if (!r) x.local_error = r.error().text;
    return r.has_value();
  };
  if (auto r = Perform(x); !r) {
    // A failure of the local side is returned without an FTP prefix, since the server was not at
    // fault. After a cancel the text "stopped" is used instead.
    if (!x.local_error.empty() && !cancelled_) return Fail(x.local_error);
    if (!x.opened) return Fail("FTP error opening file: " + path + ": " + x.error);
    return Fail("FTP error reading file: " + path + ": " + x.error);
  }
  // A transfer can end without an error and still be short, for example when the file shrank after
  // SIZE, so the count is compared as well.
  if (got < size) {
    return Fail("FTP error reading file: " + path + ": unexpected EOF after " + std::to_string(got) + " of " +
                std::to_string(size) + " bytes");
  }
  return {};
}

Result<std::string> FTPSession::ReadFile(const std::string& path) {
  std::lock_guard lock(op_mu_);
  auto size = Size(path);
  if (!size) return Fail("FTP error get file size: " + path + ": " + size.error().text);
  std::string data;
  data.reserve(static_cast<std::size_t>(*size));
  auto r = Retrieve(path, *size, [&](std::string_view piece) -> Result<void> {
    data.append(piece);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return data;
}

Result<FileInfo> FTPSession::Stat(const std::string& path) {
  std::lock_guard lock(op_mu_);
  // SIZE supplies the size, and the listing of the parent folder supplies the date and the folder
  // flag.
  auto size = Size(path);
  if (!size) return Fail("FTP error get file size: " + path + ": " + size.error().text);
  auto [dir, base] = SplitPath(path);
  auto entries = List(dir);
  if (!entries) return Fail("FTP list dir error: " + entries.error().text);
  FileInfo info;
  info.name = base;
  info.size = *size;
  for (const auto& e : *entries) {
    // Names must match exactly. If none does, Stat still succeeds, with mtime and isdir left at
    // their defaults.
    if (e.Name != base) continue;
    info.mtime = e.Date;
    info.isdir = e.IsDir;
    break;
  }
  return info;
}

// The caller fills in source and upload_size beforehand; having a source is what turns the
// transfer into an upload.
Result<void> FTPSession::Store(const std::string& path, Exchange& x) {
  auto fail = [&](const std::string& why) { return Fail("FTP error writing file: " + path + ": " + why); };
  if (auto r = CheckRemotePath(path); !r) return fail(r.error().text);
  x.url = Url(path);
  x.nobody = false;
  if (auto r = Perform(x); !r) return fail(x.error);
  return {};
}

Result<std::int64_t> FTPSession::WriteFile(const std::string& path, std::string_view data) {
  std::lock_guard lock(op_mu_);
  Exchange x;
  std::size_t sent = 0;
  x.upload_size = static_cast<curl_off_t>(data.size());
  x.source = [&](char* b, std::size_t n) -> std::optional<std::size_t> {
    // Hands out the data in buffer-sized pieces. Ten bytes with a buffer of four go as 4, 4 and 2,
    // and the next call returns 0, which ends the upload.
    std::size_t k = std::min(n, data.size() - sent);
    std::copy_n(data.data() + sent, k, b);
    sent += k;
    return k;
  };
  if (auto r = Store(path, x); !r) return std::unexpected(r.error());
  return static_cast<std::int64_t>(data.size());
}

Result<void> FTPSession::DownloadFile(const std::string& local, const std::string& remote) {
  std::lock_guard lock(op_mu_);
  auto size = Size(remote);
  if (!size) return Fail("FTP path does not exist");
  // Created after SIZE has answered, so a missing remote file leaves no local file behind.
  auto out = CreateLocalFile(local);
  if (!out) return std::unexpected(out.error());
  // Straight from the data connection into the local file; it replaces the local path only when whole.
  auto r = Retrieve(remote, *size, [&](std::string_view piece) { return WriteLocal(*out, piece); });
  if (!r) return r;
  return CommitLocal(*out);
}

Result<void> FTPSession::UploadFile(const std::string& local, const std::string& remote) {
  // Opened before the lock is taken, so an unreadable local file fails at once without waiting for
  // a running operation.
  auto in = OpenLocalFile(local);
  if (!in) return std::unexpected(in.error());
  std::lock_guard lock(op_mu_);
  Exchange x;
  x.upload_size = static_cast<curl_off_t>(in->size());
  // Kept apart from x.local_error, because the error from Store already carries an FTP prefix.
  // This copy lets a local read failure be returned in its own words.
  std::string read_error;
  x.source = [&](char* b, std::size_t n) -> std::optional<std::size_t> {
    auto got = ReadLocal(*in, b, n);
    if (got) return *got;
    read_error = got.error().text;
    x.local_error = read_error;
    return std::nullopt;
  };
  auto r = Store(remote, x);
  if (!read_error.empty() && !cancelled_) return Fail(read_error);
  if (!r) return Fail("FTP path write error: " + r.error().text);
  return {};
}

}  // namespace kv::nodes::ftp
