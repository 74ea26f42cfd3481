/*
 * Sends one e-mail per Send call through libcurl's SMTP support. Send first checks every value
 * that goes into the URL, the envelope or a header, then builds a MIME message from a text body
 * and an optional attachment streamed through callbacks, sets the TLS, login and timeout options,
 * and runs one transfer. libcurl's debug callback feeds Heard, which records the last reply and
 * the last 4xx/5xx refusal and passes each line on with the login masked. Send then uses those
 * replies to explain a failure. Every curl object is freed through a unique_ptr with TCurlFree.
 */
#include "transfer/uKwSMTPClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "shared/uKwStreams.h"
#include "transfer/uKwBase64.h"
#include "transfer/uKwTLS.h"

namespace tavrio {

namespace {

// libcurl's global state is made once, before the first handle (as the other clients do).
void EnsureCurlGlobal() {
  // call_once makes concurrent first constructors wait until the single curl_global_init has run.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Bytes below 0x20 and DEL count, so a CR or LF in a header value would end its header line early.
bool HasControl(const std::string& AText) {
  for (unsigned char c : AText)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool IsAscii(const std::string& AText) {
  for (unsigned char c : AText)
    if (c >= 0x80) return false;
  return true;
}

// A header value in plain ASCII, or RFC 2047's UTF-8 form.
std::string EncodedWord(const std::string& AText) {
  // A non-ASCII text becomes a single encoded word holding the whole UTF-8 text in base64; ASCII
  // text passes unchanged.
  return IsAscii(AText) ? AText : "=?UTF-8?B?" + Base64(AText) + "?=";
}

// The day and month names come from fixed tables, not from the locale, and gmtime gives UTC, so
// the zone is always +0000.
std::string DateHeader() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &now);
#else
  gmtime_r(&now, &tm);
#endif
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "Date: %s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// The attachment: a stream read from where it stood when the message was built.
struct TAttachmentSource {
  // Not owned; it is the message's stream, read by libcurl during curl_easy_perform.
  TStream* Stream = nullptr;
  // The stream position when Send built the part; libcurl's offsets are relative to it.
  int64_t Start = 0;
  bool Failed = false;
  std::string Error;
};

// libcurl's read callback for the attachment part. A return of 0 (also for a negative Read result)
// tells libcurl the data has ended.
size_t ReadAttachment(char* ABuffer, size_t ASize, size_t ANItems, void* AArg) {
  auto* src = static_cast<TAttachmentSource*>(AArg);
  // The request is capped at 1 GiB so that it fits the int32_t that Read takes.
  const size_t room = std::min<size_t>(ASize * ANItems, 1 << 30);
  try {
    const int32_t got = src->Stream->Read(ABuffer, static_cast<int32_t>(room));
    return got > 0 ? static_cast<size_t>(got) : 0;
  } catch (const std::exception& e) {
    src->Failed = true;
    src->Error = e.what();
    // The failure is kept in the source, so Send can report the stream's own error rather than
    // libcurl's abort code.
    return CURL_READFUNC_ABORT;
  }
}

// libcurl seeks to rewind the part. Only absolute offsets are supported, and they are counted from
// Start: an offset of 0 returns the stream to where it stood when the message was built.
int SeekAttachment(void* AArg, curl_off_t AOffset, int AOrigin) {
  auto* src = static_cast<TAttachmentSource*>(AArg);
  if (AOrigin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  try {
    src->Stream->SetPosition(src->Start + AOffset);
    return CURL_SEEKFUNC_OK;
  } catch (const std::exception&) {
    return CURL_SEEKFUNC_FAIL;
  }
}

int Conversation(CURL*, curl_infotype AType, char* AData, size_t ASize, void* AClient) {
  // libcurl's debug callback; it must return 0.
  static_cast<TKwSMTPClient*>(AClient)->Heard(static_cast<int>(AType), AData, ASize);
  return 0;
}

struct TCurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// curl_slist_append returns the list's head, which is the old head once the list is non-empty.
// release() comes before reset() so that the unique_ptr does not free the list it is being given.
// On failure the old list stays owned and intact.
bool Append(std::unique_ptr<curl_slist, TCurlFree>& AList, const std::string& AText) {
  curl_slist* grown = curl_slist_append(AList.get(), AText.c_str());
  if (!grown) return false;
  AList.release();
  AList.reset(grown);
  return true;
}

}  // namespace

TKwSMTPClient::TKwSMTPClient() { EnsureCurlGlobal(); }

bool TKwSMTPClient::ValidAddress(const std::string& AAddress) {
  const size_t at = AAddress.find('@');
  // The first "@" must be neither the first nor the last character, and no second "@" may follow:
  // "a@b" passes, while "@b", "a@" and "a@b@c" fail.
  if (at == std::string::npos || at == 0 || at + 1 >= AAddress.size() || AAddress.find('@', at + 1) != std::string::npos)
    return false;
  for (unsigned char c : AAddress)
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"' || c == ',' || c == '\\') return false;
  return true;
}

// A name of ASCII text is quoted. Its quotes and backslashes are escaped with a backslash, so Jo
// "J" gives "Jo \"J\"" <address>.
std::string TKwSMTPClient::FromHeader(const std::string& AName, const std::string& AAddress) {
  if (AName.empty()) return "<" + AAddress + ">";
  if (!IsAscii(AName)) return EncodedWord(AName) + " <" + AAddress + ">";
  std::string quoted = "\"";
  for (char c : AName) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\" <" + AAddress + ">";
}

void TKwSMTPClient::Line(const std::string& AText) {
  if (!OnConversation) return;
  // Exceptions from the handler are swallowed, because they would otherwise escape through
  // libcurl's C callback.
  try {
    OnConversation(AText);
  } catch (...) {
  }
}

void TKwSMTPClient::Heard(int AType, const char* AData, size_t ASize) {
  const auto type = static_cast<curl_infotype>(AType);
  // Data types are dropped, so the message's content never reaches OnConversation; only libcurl's
  // notes and the command and reply lines do.
  if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return;
  std::string text(AData, ASize);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // SMTP lines end in CRLF. Splitting on LF leaves the CR, which is removed here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (type == CURLINFO_HEADER_IN) {
      FLastReply = line;
      // A 4xx or 5xx reply is kept apart so that a later success reply, such as the answer to
      // QUIT, does not hide the refusal in LastReply.
      if (line[0] == '4' || line[0] == '5') FLastRefusal = line;
      // "334" asks for more of the login; any other answer ends it.
      if (line.rfind("334", 0) != 0) FInLogin = false;
      Line("< " + line);
    } else if (type == CURLINFO_HEADER_OUT) {
      std::string upper = line.substr(0, 5);
      std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
      // The sent line "AUTH PLAIN <credentials>" is logged as "> AUTH PLAIN ****", while "AUTH
      // LOGIN", which has no space after the mechanism, is logged whole. Each later sent line is
      // masked until a reply other than 334 arrives.
      if (upper == "AUTH ") {
        FInLogin = true;
        // "AUTH <mechanism>" stays; an initial response (the credentials) does not.
        const size_t space = line.find(' ', 5);
        Line("> " + (space == std::string::npos ? line : line.substr(0, space) + " ****"));
      } else {
        Line(FInLogin ? "> ****" : "> " + line);
      }
    } else {
      Line("* " + line);
    }
  }
}

bool TKwSMTPClient::Send(const TMailMessage& AMessage) {
  FLastError.clear();
  FLastReply.clear();
  FLastRefusal.clear();
  FInLogin = false;
  // The state of the previous Send is cleared first, so LastReply and LastError describe only this
  // call.
  const std::string where = Host + ":" + std::to_string(EffectivePort());
  // Everything that goes into the URL, the envelope or a header is checked first.
  if (Host.empty() || HasControl(Host) || Host.find_first_of("/@?#% \\") != std::string::npos)
    return Fail("the SMTP server \"" + Host + "\" is not a valid host name");
  // Port is checked too, because EffectivePort hides a negative value: for Port -5 it gives 587.
  if (EffectivePort() > 65535 || Port < 0) return Fail("the SMTP port " + std::to_string(Port) + " is out of range");
  if (!ValidAddress(AMessage.FromAddress))
    return Fail("the sender address \"" + AMessage.FromAddress + "\" is not a valid e-mail address");
  if (!ValidAddress(AMessage.To)) return Fail("the recipient address \"" + AMessage.To + "\" is not a valid e-mail address");
  if (HasControl(AMessage.FromName) || HasControl(AMessage.Subject) || HasControl(AMessage.AttachmentName) ||
      HasControl(AMessage.AttachmentType))
    return Fail("the sender name, subject or attachment name holds a control character");

  std::unique_ptr<CURL, TCurlFree> curl(curl_easy_init());
  std::unique_ptr<curl_mime, TCurlFree> mime(curl ? curl_mime_init(curl.get()) : nullptr);
  if (!curl || !mime) return Fail("e-mail via " + where + ": libcurl could not create a handle");
  CURL* c = curl.get();

  std::string host = Host;
  // A bare IPv6 literal needs brackets in the URL, so "::1" becomes "[::1]:587". A host that is
  // already bracketed is left as it is.
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  const std::string url = std::string(ImplicitTLS ? "smtps://" : "smtp://") + host + ":" + std::to_string(EffectivePort());

  std::unique_ptr<curl_slist, TCurlFree> recipients, headers;
  TAttachmentSource source;
  // The && chain stops at the first allocation that fails. The lists, the mime tree and source
  // must all live until curl_easy_perform returns, because libcurl uses them there.
  bool built = Append(recipients, "<" + AMessage.To + ">") &&
               Append(headers, "From: " + FromHeader(AMessage.FromName, AMessage.FromAddress)) &&
               Append(headers, "To: <" + AMessage.To + ">") &&
               Append(headers, "Subject: " + EncodedWord(AMessage.Subject)) && Append(headers, DateHeader());
  curl_mimepart* body = built ? curl_mime_addpart(mime.get()) : nullptr;
  built = body && curl_mime_data(body, AMessage.Body.c_str(), CURL_ZERO_TERMINATED) == CURLE_OK &&
          curl_mime_type(body, "text/plain; charset=utf-8") == CURLE_OK;
  if (built && AMessage.Attachment) {
    source.Stream = AMessage.Attachment;
    try {
      source.Start = AMessage.Attachment->Position();
      // The attachment is the rest of the stream: with a size of 1000 and a position of 200 it is
      // 800 bytes. A position past the end gives 0.
      const int64_t size = std::max<int64_t>(0, AMessage.Attachment->Size() - source.Start);
      curl_mimepart* part = curl_mime_addpart(mime.get());
      built = part &&
              curl_mime_data_cb(part, static_cast<curl_off_t>(size), ReadAttachment, SeekAttachment, nullptr,
                                &source) == CURLE_OK &&
              curl_mime_filename(part, AMessage.AttachmentName.c_str()) == CURLE_OK &&
              curl_mime_type(part, AMessage.AttachmentType.c_str()) == CURLE_OK &&
              curl_mime_encoder(part, "base64") == CURLE_OK;
    } catch (const std::exception& e) {
      return Fail("e-mail via " + where + ": the attachment cannot be read: " + e.what());
    }
  }
  // A failure anywhere in the building steps, body or attachment part, arrives here as built ==
  // false.
  if (!built) return Fail("e-mail via " + where + ": out of memory building the message");

  // The buffer is emptied first, so an empty buffer after the transfer means libcurl wrote no
  // detail and curl_easy_strerror is used instead.
  FErrorBuffer[0] = '\0';
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, FErrorBuffer);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Only SMTP schemes are allowed, so the handle cannot follow the URL to any other protocol.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Never in the clear: STARTTLS is required when the connection does not start in TLS.
  curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  ApplyTLSOptions(c, "");
  if (!Username.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, Username.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, Password.c_str());
  }
  // libcurl copies string options, so the temporary built here may be destroyed right after the
  // call.
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, ("<" + AMessage.FromAddress + ">").c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeoutMs));
  if (ReadTimeoutMs > 0) {
    // libcurl takes whole seconds, so milliseconds are rounded up: 1500 ms gives 2 s.
    const long seconds = static_cast<long>((ReadTimeoutMs + 999) / 1000);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds);
    // A transfer slower than 1 byte per second for that many seconds is aborted. This also bounds
    // a server that stalls mid-message.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
  }
  // The conversation is always followed: its last reply is what the server said.
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, Conversation);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
  // libcurl calls the debug function only when VERBOSE is on.
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);

  const CURLcode rc = curl_easy_perform(c);
  // This is checked before rc, because an attachment read failure shows up in rc only as an abort.
  if (source.Failed) return Fail("e-mail via " + where + ": reading the attachment failed: " + source.Error);
  if (rc == CURLE_OK) return true;
  // The reason is built step by step: libcurl's text first, then a TLS description in its place
  // when DescribeTLSFailure finds one, then the login wording, and finally the server's reply
  // unless the text already contains it.
  std::string reason = FErrorBuffer[0] ? std::string(FErrorBuffer) : std::string(curl_easy_strerror(rc));
  const std::string tls = DescribeTLSFailure(rc, reason);
  if (!tls.empty()) reason = tls;
  if (rc == CURLE_LOGIN_DENIED) reason = "the server refused the login (" + reason + ")";
  if (!LastReply().empty() && reason.find(LastReply()) == std::string::npos)
    reason += "; the server said: " + LastReply();
  return Fail("e-mail to " + AMessage.To + " via " + where + " failed: " + reason);
}

}  // namespace tavrio
