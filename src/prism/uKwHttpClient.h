// A small HTTP client over libcurl standing in for the HTTP component the Prism client,
// the support notifier and the support tests use. One handle per request; nothing
// survives a request but what the caller keeps.
#pragma once
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "shared/uKwExceptions.h"

namespace tavrio {

// A request made on a thread whose work was told to stop (uKwAbort) is abandoned within a
// second with EOperationAborted.
// Transport failures (refused, time-out, dropped body) and error statuses both raise
// EHttpException; for an error status ErrorCode() is the status and the message
// carries the status line, for a transport failure ErrorCode() is 0 and the message
// carries curl's error text.
class EHttpException : public Exception {
 public:
  EHttpException(std::string message, int errorCode, std::string errorBody = {})
      : Exception(std::move(message)), FErrorCode(errorCode), FErrorBody(std::move(errorBody)) {}
  std::string ClassName() const override {
    return FErrorCode ? "EIdHTTPProtocolException" : "EIdSocketError";
  }
  int ErrorCode() const { return FErrorCode; }
  const std::string& ErrorBody() const { return FErrorBody; }

 private:
  int FErrorCode;
  std::string FErrorBody;
};

struct THttpHeader {
  std::string Name;
  std::string Value;
};

class THttpClient {
 public:
  THttpClient();
  ~THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  // Request headers sent with every following request ("Name: value" lines).
  std::vector<std::string> CustomHeaders;
  int ConnectTimeoutMs = 15000;
  // A transfer that stays below LowSpeedBytesPerSec for LowSpeedTimeSec is abandoned.
  long LowSpeedBytesPerSec = 1;
  long LowSpeedTimeSec = 60;
  // Whole-request limit in ms; 0 = none. Every request has one unless a caller says otherwise.
  long TotalTimeoutMs = 5 * 60 * 1000;
  // A response body larger than this fails the request, so memory stays bounded (one
  // announced larger by its Content-Length, before any of it is read); 0 = none.
  static constexpr int64_t DefaultMaxBodyBytes = 256ll * 1024 * 1024;
  int64_t MaxBodyBytes = DefaultMaxBodyBytes;
  // Read (idle) limit in ms; 0 = none. Once the request has been sent, the exchange is
  // abandoned when no byte of the response has arrived for this long.
  long IdleTimeoutMs = 0;

  // Called once the headers of each response have been read (before its body).
  std::function<void(const std::vector<THttpHeader>&)> OnHeadersAvailable;

  // Body goes into 'body'; statuses >= 400 raise EHttpException after the body was read.
  void Get(const std::string& url, std::ostream& body);
  std::string Get(const std::string& url);
  void Post(const std::string& url, const std::string& contentType, const std::string& requestBody,
            std::ostream& body);
  std::string Post(const std::string& url, const std::string& contentType, const std::string& requestBody);

  int ResponseCode() const { return FResponseCode; }
  const std::string& ResponseStatusLine() const { return FStatusLine; }
  const std::vector<THttpHeader>& ResponseHeaders() const { return FResponseHeaders; }
  std::string ResponseHeader(const std::string& name) const;  // case-insensitive; empty when absent

 private:
  void Perform(const std::string& url, const std::string* postBody, const std::string& contentType,
               std::ostream& body);
  int FResponseCode = 0;
  std::string FStatusLine;
  std::vector<THttpHeader> FResponseHeaders;
};

// Percent-encodes every byte outside the unreserved set (RFC 3986) for use in a URL query.
std::string UrlEncode(const std::string& value);

}  // namespace tavrio
