#include "prism/uKwHttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <sstream>

#include "shared/uKwAbort.h"

namespace tavrio {

namespace {

// curl_global_init is not thread-safe and must run once before any handle exists.
void EnsureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::atexit([] { curl_global_cleanup(); });
  });
}

bool IEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string TrimLine(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

// An error response's body is kept for the exception; a runaway error page is cut here.
constexpr size_t kMaxErrorBody = 64 * 1024;

// State of one transfer, shared with curl's callbacks.
struct TTransfer {
  THttpClient* Client = nullptr;
  std::ostream* Body = nullptr;
  const std::function<void(const std::vector<THttpHeader>&)>* OnHeaders = nullptr;

  // Header block being read (a 1xx block is dropped when its blank line arrives).
  std::string StatusLine;
  int Status = 0;
  std::vector<THttpHeader> Headers;
  bool InBlock = false;

  // Final response.
  bool HeadersDone = false;
  std::string FinalStatusLine;
  int FinalStatus = 0;
  std::vector<THttpHeader> FinalHeaders;
  std::string ErrorBody;

  int64_t MaxBody = 0;          // 0: no limit
  int64_t BodyBytes = 0;
  std::exception_ptr Failure;  // raised by a callback of ours; rethrown after the transfer
  std::string WriteFailure;    // the body stream refused data

  // Read time-out: when the request was sent and when a response byte last arrived.
  bool Sent = false;
  std::chrono::steady_clock::time_point LastReceive;
};

std::string BodyTooLarge(int64_t AMax) { return "the response body is larger than " + std::to_string(AMax) + " bytes"; }

// The Content-Length of a response, -1 when absent or not a plain decimal number (libcurl
// itself refuses a malformed one).
int64_t AnnouncedLength(const std::vector<THttpHeader>& AHeaders) {
  for (const auto& h : AHeaders) {
    if (!IEquals(h.Name, "Content-Length")) continue;
    if (h.Value.empty()) return -1;
    int64_t n = 0;
    for (char c : h.Value) {
      if (c < '0' || c > '9') return -1;
      if (n > (INT64_MAX - 9) / 10) return INT64_MAX;  // beyond any limit
      n = n * 10 + (c - '0');
    }
    return n;
  }
  return -1;
}

int ParseStatus(const std::string& statusLine) {
  // "HTTP/1.1 200 OK": the code follows the first blank.
  size_t sp = statusLine.find(' ');
  if (sp == std::string::npos) return 0;
  int code = 0;
  size_t i = sp + 1, digits = 0;
  while (i < statusLine.size() && std::isdigit(static_cast<unsigned char>(statusLine[i])) && digits < 3) {
    code = code * 10 + (statusLine[i] - '0');
    ++i;
    ++digits;
  }
  return digits == 3 ? code : 0;
}

size_t HeaderCallback(char* data, size_t size, size_t nitems, void* userdata) {
  auto* t = static_cast<TTransfer*>(userdata);
  const size_t n = size * nitems;
  t->LastReceive = std::chrono::steady_clock::now();
  try {
    std::string line(data, n);
    std::string trimmed = TrimLine(line);
    if (!t->InBlock) {
      if (trimmed.empty()) return n;  // stray blank line between blocks
      if (trimmed.rfind("HTTP/", 0) != 0) return n;  // not a status line; ignore
      t->InBlock = true;
      t->StatusLine = trimmed;
      t->Status = ParseStatus(trimmed);
      t->Headers.clear();
      return n;
    }
    if (trimmed.empty()) {
      t->InBlock = false;
      if (t->Status >= 100 && t->Status < 200) return n;  // interim response (100-continue ...)
      if (t->HeadersDone) return n;                        // trailers
      t->HeadersDone = true;
      t->FinalStatusLine = t->StatusLine;
      t->FinalStatus = t->Status;
      t->FinalHeaders = t->Headers;
      if (t->OnHeaders && *t->OnHeaders) (*t->OnHeaders)(t->FinalHeaders);
      // A body announced over the limit is refused before a byte of it is read.
      if (t->FinalStatus < 400 && t->MaxBody > 0 && AnnouncedLength(t->FinalHeaders) > t->MaxBody) {
        t->WriteFailure = BodyTooLarge(t->MaxBody);
        return 0;
      }
      return n;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !t->Headers.empty()) {
      // obsolete line folding: continuation of the previous value
      t->Headers.back().Value += " " + trimmed;
      return n;
    }
    size_t colon = trimmed.find(':');
    THttpHeader h;
    if (colon == std::string::npos) {
      h.Name = trimmed;
    } else {
      h.Name = TrimLine(trimmed.substr(0, colon));
      h.Value = TrimLine(trimmed.substr(colon + 1));
    }
    t->Headers.push_back(std::move(h));
    return n;
  } catch (...) {
    t->Failure = std::current_exception();
    return 0;  // aborts the transfer
  }
}

size_t WriteCallback(char* data, size_t size, size_t nmemb, void* userdata) {
  auto* t = static_cast<TTransfer*>(userdata);
  const size_t n = size * nmemb;
  t->LastReceive = std::chrono::steady_clock::now();
  try {
    if (t->FinalStatus >= 400) {
      if (t->ErrorBody.size() < kMaxErrorBody)
        t->ErrorBody.append(data, std::min(n, kMaxErrorBody - t->ErrorBody.size()));
      return n;
    }
    t->BodyBytes += static_cast<int64_t>(n);
    if (t->MaxBody > 0 && t->BodyBytes > t->MaxBody) {
      t->WriteFailure = BodyTooLarge(t->MaxBody);
      return 0;
    }
    t->Body->write(data, static_cast<std::streamsize>(n));
    if (!*t->Body) {
      t->WriteFailure = "the response stream refused the body";
      return 0;
    }
    return n;
  } catch (...) {
    t->Failure = std::current_exception();
    return 0;
  }
}

// curl calls this at least once a second during a transfer; non-zero ends it.
int AbortCallback(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return AbortRequested() ? 1 : 0; }

struct TCurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct TSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One easy handle driven by a multi handle of its own (nothing is shared with other
// requests), so that the wait for the response can be cut at the read time-out.
class TMultiTransfer {
 public:
  explicit TMultiTransfer(CURL* easy) : FEasy(easy), FMulti(curl_multi_init()) {
    if (!FMulti) throw EHttpException("Unable to create an HTTP request handle", 0);
    if (curl_multi_add_handle(FMulti, FEasy) != CURLM_OK) {
      curl_multi_cleanup(FMulti);
      throw EHttpException("Unable to start the HTTP request", 0);
    }
  }
  ~TMultiTransfer() {
    curl_multi_remove_handle(FMulti, FEasy);
    curl_multi_cleanup(FMulti);
  }
  TMultiTransfer(const TMultiTransfer&) = delete;
  TMultiTransfer& operator=(const TMultiTransfer&) = delete;

  // Runs the transfer to its end. False when the read time-out cut it short; otherwise
  // ACode is curl's result for the transfer.
  bool Run(TTransfer& t, long idleTimeoutMs, curl_off_t uploadSize, CURLcode& ACode) {
    using clock = std::chrono::steady_clock;
    ACode = CURLE_OK;
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(FMulti, &running);
      if (mc != CURLM_OK) throw EHttpException(curl_multi_strerror(mc), 0);
      if (!running) break;
      CheckAbort("The HTTP request");
      int waitMs = 500;
      if (idleTimeoutMs > 0) {
        if (!t.Sent && RequestSent(uploadSize)) {
          t.Sent = true;
          t.LastReceive = clock::now();
        }
        if (t.Sent) {
          const auto idle =
              std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t.LastReceive).count();
          if (idle >= idleTimeoutMs) return false;
          waitMs = static_cast<int>(std::min<long long>(waitMs, idleTimeoutMs - idle));
        }
      }
      mc = curl_multi_poll(FMulti, nullptr, 0, waitMs, nullptr);
      if (mc != CURLM_OK) throw EHttpException(curl_multi_strerror(mc), 0);
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(FMulti, &queued))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == FEasy) ACode = msg->data.result;
    return true;
  }

 private:
  // The request has gone out: the connection stands and the body (if any) is uploaded.
  bool RequestSent(curl_off_t uploadSize) const {
    curl_off_t pretransfer = 0, uploaded = 0;
    if (curl_easy_getinfo(FEasy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) != CURLE_OK || pretransfer <= 0)
      return false;
    if (uploadSize <= 0) return true;
    return curl_easy_getinfo(FEasy, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK && uploaded >= uploadSize;
  }

  CURL* FEasy;
  CURLM* FMulti;
};

}  // namespace

THttpClient::THttpClient() { EnsureCurlGlobalInit(); }
THttpClient::~THttpClient() = default;

std::string THttpClient::ResponseHeader(const std::string& name) const {
  for (const auto& h : FResponseHeaders)
    if (IEquals(h.Name, name)) return h.Value;
  return {};
}

void THttpClient::Get(const std::string& url, std::ostream& body) { Perform(url, nullptr, {}, body); }

std::string THttpClient::Get(const std::string& url) {
  std::ostringstream out;
  Perform(url, nullptr, {}, out);
  return std::move(out).str();
}

void THttpClient::Post(const std::string& url, const std::string& contentType, const std::string& requestBody,
                       std::ostream& body) {
  Perform(url, &requestBody, contentType, body);
}

std::string THttpClient::Post(const std::string& url, const std::string& contentType,
                              const std::string& requestBody) {
  std::ostringstream out;
  Perform(url, &requestBody, contentType, out);
  return std::move(out).str();
}

void THttpClient::Perform(const std::string& url, const std::string* postBody, const std::string& contentType,
                          std::ostream& body) {
  FResponseCode = 0;
  FStatusLine.clear();
  FResponseHeaders.clear();

  std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
  if (!curl) throw EHttpException("Unable to create an HTTP request handle", 0);

  std::unique_ptr<curl_slist, TSlistDeleter> headers;
  auto addHeader = [&headers](const std::string& line) {
    curl_slist* l = curl_slist_append(headers.get(), line.c_str());
    if (!l) throw EHttpException("Out of memory while building request headers", 0);
    headers.release();
    headers.reset(l);
  };
  for (const auto& line : CustomHeaders) {
    // curl drops a "Name:" line with no value; "Name;" is its way to send an empty header.
    size_t colon = line.find(':');
    if (colon != std::string::npos && line.find_first_not_of(" \t", colon + 1) == std::string::npos)
      addHeader(line.substr(0, colon) + ";");
    else
      addHeader(line);
  }
  if (postBody) {
    if (!contentType.empty()) addHeader("Content-Type: " + contentType);
    addHeader("Expect:");  // no 100-continue round trip
  }

  TTransfer t;
  t.Client = this;
  t.Body = &body;
  t.OnHeaders = &OnHeadersAvailable;
  char errbuf[CURL_ERROR_SIZE] = {0};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeoutMs));
#ifdef _WIN32
  // The Windows build's libcurl has no CA bundle: https trusts the Windows certificate store.
  curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  if (LowSpeedTimeSec > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, LowSpeedBytesPerSec);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, LowSpeedTimeSec);
  }
  if (TotalTimeoutMs > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, TotalTimeoutMs);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &HeaderCallback);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteCallback);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  t.MaxBody = MaxBodyBytes;
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &AbortCallback);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (postBody) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, postBody->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = CURLE_OK;
  bool finished;
  {
    TMultiTransfer transfer(c);
    finished = transfer.Run(t, IdleTimeoutMs, postBody ? static_cast<curl_off_t>(postBody->size()) : 0, rc);
  }

  if (t.HeadersDone) {
    FResponseCode = t.FinalStatus;
    FStatusLine = t.FinalStatusLine;
    FResponseHeaders = t.FinalHeaders;
  }
  if (t.Failure) std::rethrow_exception(t.Failure);
  if (rc == CURLE_ABORTED_BY_CALLBACK) CheckAbort("The HTTP request");
  if (!finished)
    throw EHttpException("Read timed out: nothing received for " + std::to_string(IdleTimeoutMs) + " ms", 0);
  if (rc != CURLE_OK) {
    std::string msg = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
    if (!t.WriteFailure.empty()) msg = t.WriteFailure;
    throw EHttpException(msg, 0);
  }
  if (!t.HeadersDone) throw EHttpException("The server sent no HTTP response", 0);
  if (FResponseCode >= 400) throw EHttpException(FStatusLine, FResponseCode, std::move(t.ErrorBody));
}

std::string UrlEncode(const std::string& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (unsigned char ch : value) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

}  // namespace tavrio
