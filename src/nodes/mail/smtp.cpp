// The SMTP transaction of mail-send over libcurl, on the HTTP exchange's handle set-up (trust file and
// folder, proxy environment); time-outs are the mail connections' own; a flow stop ends the transfer.
#include <cstring>
#include <limits>

#include "lib/http/curl_setup.h"
#include "nodes/mail/imap_client.h"
#include "nodes/mail/send.h"
#include "nodes/mail/stop_guard.h"

namespace kv::nodes::mail {
namespace {

// Sends one finished message to an SMTP server in a single blocking libcurl transfer. SendSmtp
// checks the port and addresses, then sets up a handle whose read callback feeds the message text
// from a cursor and whose progress callback polls a stop guard. Both callbacks reach their state
// through one Upload on SendSmtp's stack; it borrows the caller's text and the guard, so these
// must outlive the transfer.
struct Upload {
  const std::string* data;
  std::size_t pos = 0;
  const StopGuard* guard;
};

// Returning 0 tells libcurl the body has ended, which happens once pos reaches the text's length.
// With 20000 bytes and a 16384-byte buffer, successive calls return 16384, 3616 and 0.
std::size_t ReadBody(char* out, std::size_t size, std::size_t n, void* user) {
  auto* u = static_cast<Upload*>(user);
  std::size_t take = std::min(size * n, u->data->size() - u->pos);
  std::memcpy(out, u->data->data() + u->pos, take);
  u->pos += take;
  return take;
}

// A nonzero return makes libcurl abort the transfer.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Upload*>(user)->guard->stopped() ? 1 : 0;
}

// The address is placed between angle brackets in an SMTP command, so a line break would end the
// command and a ">" would close the address early. Bytes from 0x80 up pass, which lets UTF-8
// through.
bool AddressSafe(const std::string& a) {
  for (unsigned char c : a)
    if (c < 0x21 || c == 0x7f || c == '<' || c == '>') return false;
  return !a.empty();
}

}  // namespace

Result<void> SendSmtp(const session::SmtpServer& server, bool implicit_tls, const std::string& from,
                      const std::vector<std::string>& recipients, const std::string& data) {
  lib::http::InitCurl();
  // An IPv6 literal needs brackets to keep its colons apart from the port: "::1" with port 587
  // becomes "[::1]:587".
  std::string host = server.Server.find(':') != std::string::npos ? "[" + server.Server + "]" : server.Server;
  std::string where = host + ":" + std::to_string(server.Port);
  if (server.Port <= 0 || server.Port > std::numeric_limits<std::uint16_t>::max())
    return Fail("smtp " + where + ": invalid port");
  if (!AddressSafe(from)) return Fail("smtp: sender address \"" + from + "\" cannot be sent");
  for (const auto& r : recipients)
    if (!AddressSafe(r)) return Fail("smtp: recipient address \"" + r + "\" cannot be sent");
  const bool auth = !server.Username.empty();
  std::string url = (implicit_tls ? "smtps://" : "smtp://") + where;

  CURL* h = curl_easy_init();
  if (!h) return Fail("smtp: cannot make a client");
  StopGuard guard;
  Upload up{&data, 0, &guard};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* rcpt = nullptr;
  for (const auto& r : recipients) rcpt = curl_slist_append(rcpt, ("<" + r + ">").c_str());
  std::string mail_from = "<" + from + ">";
  auto timeouts = imap::GetTimeouts();

  // Whole seconds, rounded down: 1500 gives 1, and 400 would give 0, which libcurl takes as a
  // request for its default, so 1 is the least.
  const long io_seconds = std::max<long>(1, static_cast<long>(timeouts.io.count() / 1000));
  lib::http::SetUpHandle(
      h, {.connect_timeout = timeouts.connect, .stall_timeout = std::chrono::seconds(io_seconds)});
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, io_seconds);
  // Without credentials the mail may go in the clear when the server offers no STARTTLS; with them never.
  if (!implicit_tls)
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(auth ? CURLUSESSL_ALL : CURLUSESSL_TRY));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (auth) {
    curl_easy_setopt(h, CURLOPT_USERNAME, server.Username.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, server.Password.c_str());
    curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");
  }
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, mail_from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadBody);
  curl_easy_setopt(h, CURLOPT_READDATA, &up);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &up);
  // libcurl leaves progress calls off by default; without this OnProgress would not run and a flow
  // stop would go unnoticed.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  CURLcode rc = curl_easy_perform(h);
  // libcurl keeps a pointer to the recipient list, not a copy, so it is freed only after the
  // transfer.
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(h);
  if (rc == CURLE_OK) return {};
  // Tested after success, so a mail that got through counts as sent even if the flow stopped
  // meanwhile, and before the other codes, which would report only an aborted callback.
  if (guard.stopped()) return Fail("smtp " + where + ": stopped because the flow stopped");
  if (rc == CURLE_USE_SSL_FAILED)
    return Fail("smtp " + where + ": the server offers no STARTTLS; credentials are not sent in the clear");
  std::string text = "smtp " + where + ": " + curl_easy_strerror(rc);
  if (*errbuf) text += ": " + std::string(errbuf);
  return Fail(text);
}

}  // namespace kv::nodes::mail
