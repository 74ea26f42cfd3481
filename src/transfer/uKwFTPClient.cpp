#include "transfer/uKwFTPClient.h"

#include <curl/curl.h>

#include <mutex>

#include "shared/uKwAbort.h"
#include "shared/uKwStreams.h"
#include "transfer/uKwTLS.h"

namespace tavrio {

namespace {

// curl_global_init is not thread-safe and must run before the first handle.
void EnsureCurlGlobal() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* H(void* p) { return static_cast<CURL*>(p); }

struct TReadContext {
  TStream* Source = nullptr;
  int64_t Remaining = 0;
  bool Failed = false;
  std::string Error;
};

size_t ReadFromStream(char* buffer, size_t size, size_t nitems, void* userdata) {
  auto* ctx = static_cast<TReadContext*>(userdata);
  const size_t room = size * nitems;
  if (ctx->Remaining <= 0 || room == 0) return 0;
  const int64_t want = std::min<int64_t>(ctx->Remaining, static_cast<int64_t>(std::min<size_t>(room, 1 << 30)));
  try {
    const int32_t got = ctx->Source->Read(buffer, static_cast<int32_t>(want));
    if (got <= 0) {
      // The stream ended before the size announced to the server: abort rather than
      // let a short file pass as complete.
      ctx->Failed = true;
      ctx->Error = "the source stream ended early";
      return CURL_READFUNC_ABORT;
    }
    ctx->Remaining -= got;
    return static_cast<size_t>(got);
  } catch (const std::exception& e) {
    ctx->Failed = true;
    ctx->Error = e.what();
    return CURL_READFUNC_ABORT;
  }
}

size_t DiscardBody(char*, size_t size, size_t nmemb, void*) { return size * nmemb; }

// Keeps the server's reply lines (libcurl hands them to the header callback).
size_t KeepReply(char* buffer, size_t size, size_t nitems, void* userdata) {
  auto* replies = static_cast<std::vector<std::string>*>(userdata);
  std::string line(buffer, size * nitems);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (replies->size() < 64) replies->push_back(std::move(line));
  return size * nitems;
}

// curl calls this at least once a second during a command; non-zero ends it.
int AbortCallback(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return AbortRequested() ? 1 : 0; }

}  // namespace

TKwFTPClient::TKwFTPClient() { EnsureCurlGlobal(); }

TKwFTPClient::~TKwFTPClient() { Disconnect(); }

bool TKwFTPClient::ValidRemoteName(const std::string& AName) {
  if (AName.empty() || AName == "." || AName == "..") return false;
  for (unsigned char c : AName)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return true;
}

bool TKwFTPClient::ValidHost(const std::string& AHost) {
  if (AHost.empty()) return false;
  for (unsigned char c : AHost)
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '@' || c == '?' || c == '#' || c == '%')
      return false;
  return true;
}

std::string TKwFTPClient::URLFor(const std::string& AEncodedName) const {
  std::string host = Host;
  // An IPv6 literal needs brackets inside a URL.
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return "ftp://" + host + ":" + std::to_string(Port) + "/" + AEncodedName;
}

void TKwFTPClient::Status(const std::string& AText) noexcept { Fire(OnStatus, AText); }

void TKwFTPClient::Fail(const std::string& AWhat, int ACode) {
  if (ACode == CURLE_ABORTED_BY_CALLBACK) CheckAbort((AWhat + " " + Host + ":" + std::to_string(Port)).c_str());
  std::string reason = FErrorBuffer[0] ? std::string(FErrorBuffer) : std::string(curl_easy_strerror(static_cast<CURLcode>(ACode)));
  // A TLS failure says what was wrong with the server's certificate.
  if (UseTLS) {
    const std::string tls = DescribeTLSFailure(ACode, reason);
    if (!tls.empty()) reason = tls;
  }
  long response = 0;
  if (FCurl && curl_easy_getinfo(H(FCurl), CURLINFO_RESPONSE_CODE, &response) == CURLE_OK && response > 0)
    reason += " (server reply " + std::to_string(response) + ")";
  throw EFTPException(AWhat + " " + Host + ":" + std::to_string(Port) + " failed: " + reason);
}

void TKwFTPClient::SetCommonOptions() {
  CURL* c = H(FCurl);
  FErrorBuffer[0] = '\0';
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, FErrorBuffer);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(c, CURLOPT_USERNAME, Username.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, Password.c_str());
  // Passive by default (libcurl's own default); active mode lets libcurl pick the
  // address of the control connection.
  curl_easy_setopt(c, CURLOPT_FTPPORT, Passive ? nullptr : "-");
  // libcurl counts the TLS handshake after AUTH TLS as part of connecting: without a
  // connect limit of our own it would wait 300 s for a server gone silent there.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(ConnectTimeoutMs > 0 ? ConnectTimeoutMs : ReadTimeoutMs));
  if (ReadTimeoutMs > 0) {
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>((ReadTimeoutMs + 999) / 1000));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>((ReadTimeoutMs + 999) / 1000));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, DiscardBody);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(TotalTimeoutMs > 0 ? TotalTimeoutMs : 0));
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, AbortCallback);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (UseTLS) {
    // AUTH TLS before the login; PROT P for every data connection.
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    // At most TLS 1.2: over TLS 1.3 this libcurl may close an upload's data connection
    // with the server's session tickets unread, the kernel answers with a reset, and the
    // server (vsftpd among others) loses the file's tail and replies 426.
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    ApplyTLSOptions(c, PinnedPublicKey);
  } else {
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
  }
}

void TKwFTPClient::Connect() {
  if (FConnected) Disconnect();
  if (!ValidHost(Host)) throw EFTPException("FTP host \"" + Host + "\" is not a valid host name");
  if (Port <= 0 || Port > 65535) throw EFTPException("FTP port " + std::to_string(Port) + " is out of range");
  FServerKeyPin.clear();
  if (UseTLS) {
    std::string error;
    PinnedPublicKey = NormalisePinnedKey(PinnedPublicKey, error);
    if (!error.empty()) throw EFTPException("FTPS connect to " + Host + ": " + error);
  }
  FCurl = curl_easy_init();
  if (!FCurl) throw EFTPException("FTP connect to " + Host + ": libcurl could not create a handle");
  SetCommonOptions();
  CURL* c = H(FCurl);
  const std::string url = URLFor("");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Log in and stop: the control connection stays in the handle's cache for Put.
  curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  Status("Connecting to " + Host + ":" + std::to_string(Port) + ".");
  const CURLcode rc = curl_easy_perform(c);
  if (UseTLS) {
    FServerKeyPin = tavrio::ServerKeyPin(c);
    // A refused certificate leaves no chain behind: look again, trusting nothing.
    if (FServerKeyPin.empty() && !DescribeTLSFailure(rc, "").empty() && rc != CURLE_USE_SSL_FAILED)
      FServerKeyPin = ProbeServerKeyPin(url, ConnectTimeoutMs, ReadTimeoutMs);
  }
  if (rc != CURLE_OK) {
    // A refused login leaves no handle behind.
    struct TDropHandle {
      void*& Curl;
      ~TDropHandle() {
        curl_easy_cleanup(H(Curl));
        Curl = nullptr;
      }
    } drop{FCurl};
    Fail(UseTLS ? "FTPS login to" : "FTP login to", rc);
  }
  FConnected = true;
  Status("Connected.");
  Fire(OnConnected);
  Fire(OnAfterClientLogin);
}

void TKwFTPClient::Put(TStream& ASource, const std::string& ARemoteName) {
  if (!ValidRemoteName(ARemoteName))
    throw EFTPException("FTP remote name \"" + ARemoteName + "\" is not a plain file name");
  if (!FConnected || !FCurl) throw EFTPException("FTP put of " + ARemoteName + ": not connected");
  CURL* c = H(FCurl);
  char* escaped = curl_easy_escape(c, ARemoteName.c_str(), static_cast<int>(ARemoteName.size()));
  if (!escaped) throw EFTPException("FTP put of " + ARemoteName + ": out of memory");
  const std::string url = URLFor(FDirPath + escaped);
  curl_free(escaped);

  TReadContext ctx;
  ctx.Source = &ASource;
  const int64_t pos = ASource.Position();
  ctx.Remaining = std::max<int64_t>(0, ASource.Size() - pos);

  SetCommonOptions();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_APPEND, 0L);
  curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadFromStream);
  curl_easy_setopt(c, CURLOPT_READDATA, &ctx);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(ctx.Remaining));

  Status("Transferring " + ARemoteName + ".");
  Fire(OnWorkBegin, ctx.Remaining);
  const CURLcode rc = curl_easy_perform(c);
  Fire(OnWorkEnd);
  // Back to a plain handle so a later Connect/Put starts from known options.
  curl_easy_setopt(c, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(c, CURLOPT_READDATA, nullptr);
  if (ctx.Failed) throw EFTPException("FTP put of " + ARemoteName + " failed: reading the file: " + ctx.Error);
  if (rc != CURLE_OK) Fail("FTP put of " + ARemoteName + " to", rc);
  curl_off_t sent = 0;
  if (curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK && ctx.Remaining != 0)
    throw EFTPException("FTP put of " + ARemoteName + " sent " + std::to_string(sent) + " bytes of " +
                        std::to_string(sent + ctx.Remaining));
  Status("Transfer complete.");
  Fire(OnAfterPut);
}

void TKwFTPClient::ChangeDir(const std::string& ADir) {
  if (!FConnected || !FCurl) throw EFTPException("FTP change to directory " + ADir + ": not connected");
  for (unsigned char c : ADir)
    if (c < 0x20 || c == 0x7F) throw EFTPException("FTP directory \"" + ADir + "\" holds a control character");
  CURL* c = H(FCurl);
  // Each part percent-encoded on its own; a leading "/" (an absolute directory) is
  // written as "%2F" so that libcurl does not take it for the login directory.
  std::string path;
  if (!ADir.empty() && ADir.front() == '/') path = "%2F";
  size_t pos = 0;
  while (pos <= ADir.size()) {
    size_t next = ADir.find('/', pos);
    if (next == std::string::npos) next = ADir.size();
    const std::string part = ADir.substr(pos, next - pos);
    if (!part.empty()) {
      char* escaped = curl_easy_escape(c, part.c_str(), static_cast<int>(part.size()));
      if (!escaped) throw EFTPException("FTP change to directory " + ADir + ": out of memory");
      path += escaped;
      path += "/";
      curl_free(escaped);
    }
    pos = next + 1;
  }
  if (path == "%2F") path = "%2F/";
  if (path.empty()) return;  // nothing to change to
  const std::string url = URLFor(path);
  SetCommonOptions();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) Fail("FTP change to directory " + ADir + " on", rc);
  FDirPath = path;
  Status("Changed directory to " + ADir + ".");
}

void TKwFTPClient::Commands(const std::vector<std::string>& ACommands, const std::string& AWhat) {
  if (!FConnected || !FCurl) throw EFTPException(AWhat + ": not connected");
  for (const auto& cmd : ACommands)
    for (unsigned char ch : cmd)
      if (ch < 0x20 || ch == 0x7F) throw EFTPException(AWhat + ": the command holds a control character");
  CURL* c = H(FCurl);
  curl_slist* list = nullptr;
  for (const auto& cmd : ACommands) {
    curl_slist* grown = curl_slist_append(list, cmd.c_str());
    if (!grown) {
      curl_slist_free_all(list);
      throw EFTPException(AWhat + ": out of memory");
    }
    list = grown;
  }
  FReplies.clear();
  const std::string url = URLFor(FDirPath);
  SetCommonOptions();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  // After the transfer part: the directory of the URL has been entered by then.
  curl_easy_setopt(c, CURLOPT_POSTQUOTE, list);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, KeepReply);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &FReplies);
  const CURLcode rc = curl_easy_perform(c);
  curl_easy_setopt(c, CURLOPT_POSTQUOTE, nullptr);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, nullptr);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, nullptr);
  curl_slist_free_all(list);
  if (rc != CURLE_OK) {
    // The refusing reply says more than libcurl's summary.
    if (rc == CURLE_QUOTE_ERROR && !FReplies.empty())
      throw EFTPException(AWhat + " on " + Host + ":" + std::to_string(Port) + " failed: " + FReplies.back());
    Fail(AWhat + " on", rc);
  }
}

void TKwFTPClient::Rename(const std::string& AFrom, const std::string& ATo) {
  if (!ValidRemoteName(AFrom) || !ValidRemoteName(ATo))
    throw EFTPException("FTP rename of \"" + AFrom + "\" to \"" + ATo + "\": not plain file names");
  Commands({"RNFR " + AFrom, "RNTO " + ATo}, "FTP rename of " + AFrom + " to " + ATo);
  Status("Renamed " + AFrom + " to " + ATo + ".");
}

void TKwFTPClient::Delete(const std::string& AName) {
  if (!ValidRemoteName(AName)) throw EFTPException("FTP delete of \"" + AName + "\": not a plain file name");
  Commands({"DELE " + AName}, "FTP delete of " + AName);
  Status("Deleted " + AName + ".");
}

void TKwFTPClient::Disconnect() noexcept {
  FDirPath.clear();
  if (!FCurl) return;
  const bool was = FConnected;
  if (was) Status("Disconnecting.");
  // Cleanup sends QUIT on the cached control connection and closes it.
  curl_easy_cleanup(H(FCurl));
  FCurl = nullptr;
  FConnected = false;
  if (was) {
    Status("Disconnected.");
    Fire(OnDisconnected);
  }
}

}  // namespace tavrio
