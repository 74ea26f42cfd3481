/*
 * Implements the RPS login handshake and the REST GET transport. Login makes two GETs on "auth".
 * The header callback DoHeadersAvailable reads the first reply's Auth-Nonce; the second request
 * sends that nonce, its computed response and URL-encoded credentials, and the callback then
 * stores the reply's Auth-Session as the token. Sit and Stand send that token as a header.
 * TPrismAPI copies its header list into a fresh client for each GET and streams the body into an
 * ostream, or into a TStream through TStreamBuf.
 */
#include "prism/uKwPrismAPI.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <streambuf>
#include <string_view>

#include "prism/uTavrioPrismAPI.h"
#include "shared/uKwLogging.h"
#include "shared/uKwStreams.h"

namespace tavrio {

namespace {

// A fixed-length mask, so the log shows nothing of the token's length.
const char* const kMask = "********";

// Adapts a TStream to std::ostream so that a response body can be written into it.
class TStreamBuf : public std::streambuf {
 public:
  explicit TStreamBuf(TStream& s) : FStream(s) {}

 protected:
  // No put area is ever set, so every write lands here or in overflow. WriteBuffer takes an int32
  // count, so large writes go in pieces of at most 2^30 bytes; for example, 3·2^30 bytes make
  // three calls.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize done = 0;
    while (done < n) {
      auto chunk = static_cast<int32_t>(std::min<std::streamsize>(n - done, 1 << 30));
      FStream.WriteBuffer(s + done, chunk);
      done += chunk;
    }
    return n;
  }
  // EOF is answered with not_eof, which the stream reads as success; any other character is
  // written as a one-byte buffer.
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    char c = traits_type::to_char_type(ch);
    FStream.WriteBuffer(&c, 1);
    return ch;
  }

 private:
  TStream& FStream;
};

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  // Checking the size first keeps substr in range; a shorter string is never a match.
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

}  // namespace

// Matches the header name case-insensitively after trimming, so "auth-session : abc" becomes
// "auth-session : ********". Lines without a colon, and all other headers, come back unchanged.
std::string MaskHeaderLineForLog(const std::string& ALine) {
  size_t colon = ALine.find(':');
  if (colon == std::string::npos) return ALine;
  if (!SameText(Trim(ALine.substr(0, colon)), "Auth-Session")) return ALine;
  return ALine.substr(0, colon) + ": " + kMask;
}

// ---------------------------------------------------------------------------------------
// TPrismLogin

TPrismLogin::TPrismLogin(TKwLogger* ALogger, const std::string& AAuthToken)
    : FAuthToken(AAuthToken), FLogger(ALogger) {}

TPrismLogin::~TPrismLogin() = default;

// For example, "1300000" gives 100000 after division by 13, then 1 after mod 99999, so the result
// is "17". "12a", "+" and "" all count as -1 and return empty text.
std::string TPrismLogin::ComputeNonceResponse(const std::string& ANonce) {
  int64_t value = -1;
  const char* first = ANonce.data();
  const char* last = first + ANonce.size();
  if (first != last && *first == '+') ++first;  // a plus sign is a valid decimal sign too
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ANonce.empty() || ec != std::errc() || ptr != last || first == last) value = -1;
  if (value == -1) return {};
  // C++ division truncates and its remainder takes the dividend's sign, as RPS expects.
  int64_t a = value / 13;
  int64_t b = a % 99999;
  return std::to_string(b * 17);
}

// Only the first header of each name counts. Both fields are overwritten even when their header is
// absent, so every response resets them; Login relies on this to detect failure.
void TPrismLogin::DoHeadersAvailable(const std::vector<THttpHeader>& AHeaders) {
  std::string nonce, session;
  bool haveNonce = false, haveSession = false;
  for (const auto& h : AHeaders) {
    if (!haveNonce && SameText(h.Name, "Auth-Nonce")) {
      nonce = h.Value;
      haveNonce = true;
    } else if (!haveSession && SameText(h.Name, "Auth-Session")) {
      session = h.Value;
      haveSession = true;
    }
  }
  FNonce = nonce;
  FAuthToken = session;
}

void TPrismLogin::Login() {
  THttpClient http;
  http.OnHeadersAvailable = [this](const std::vector<THttpHeader>& h) { DoHeadersAvailable(h); };
  std::string url = TPrismAPI::GetRestURL(FServerName, FServerPort) + "auth";
  if (FLogger) FLogger->log(9, "GET: \"" + url + "\"", LOG_INFO, "TPrismLogin.Login");

  std::string response;
  try {
    response = http.Get(url);
  } catch (const std::exception& e) {
    // No TLS library is loaded for plain HTTP, so the list of failed TLS functions is empty.
    std::throw_with_nested(
        Exception("Authorization service was not available: " + response + " " + e.what() + " ()"));
  }
  // An empty nonce means the first reply carried no Auth-Nonce header.
  if (FNonce.empty()) throw Exception("Authorization service was not available: " + response);

  // The original nonce must be added before FNonce is replaced by its response.
  http.CustomHeaders.push_back("Auth-Nonce: " + FNonce);
  FNonce = ComputeNonceResponse(FNonce);
  http.CustomHeaders.push_back("Auth-Nonce-Response: " + FNonce);

  // Credentials are percent-encoded so that "&", "=" or "#" in them cannot change the query.
  url += "?usr=" + UrlEncode(FUsername) + "&pwd=" + UrlEncode(FPassword);
  // The callback runs again for this reply and sets FAuthToken from its Auth-Session header, or
  // clears it.
  response = http.Get(url);
  if (FAuthToken.empty())
    throw Exception("Authorization service responded, but authentication failed: [" + response + "]");
}

// A reply other than 200 returns false without raising. When the request throws, FSeated keeps its
// old value.
bool TPrismLogin::Sit(const std::string& AWorkstationName) {
  std::string url = TPrismAPI::GetRestURL(FServerName, FServerPort) + "sit?ws=" + UrlEncode(AWorkstationName);
  THttpClient http;
  if (FLogger) FLogger->log(9, "GET: \"" + url + "\"", LOG_INFO, "TPrismLogin.Sit");
  http.CustomHeaders.push_back("Auth-Session: " + FAuthToken);
  std::string response;
  bool result;
  try {
    response = http.Get(url);
    result = http.ResponseCode() == 200;
  } catch (const std::exception&) {
    std::throw_with_nested(Exception("Unable to seat workstation: " + response));
  }
  FSeated = result;
  return result;
}

// The status code is not checked, and FSeated is left as it was.
void TPrismLogin::Stand() {
  std::string url = TPrismAPI::GetRestURL(FServerName, FServerPort) + "stand";
  THttpClient http;
  http.CustomHeaders.push_back("Auth-Session: " + FAuthToken);
  std::string response;
  try {
    response = http.Get(url);
  } catch (const std::exception&) {
    std::throw_with_nested(Exception("Unable to unseat workstation: " + response));
  }
}

// ---------------------------------------------------------------------------------------
// TPrismAPI

TPrismAPI::TPrismAPI(TKwLogger* ALogger, const std::string& APrismHost, int APrismPort,
                     const std::string& AAuthToken, const std::string& AProxySID, TStringList* APrismHeaders)
    : FPrismHost(APrismHost), FPrismPort(APrismPort), FPrismHeaders(APrismHeaders), FLogger(ALogger),
      FProxySID(AProxySID) {
  // Without a caller's list, the client owns one, so FPrismHeaders is never null after
  // construction.
  if (!FPrismHeaders) {
    FOwnHeaders = std::make_unique<TStringList>();
    FPrismHeaders = FOwnHeaders.get();
  }
  // Puts the initial Auth-Session line into the header list.
  SetAuthToken(AAuthToken);
}

TPrismAPI::~TPrismAPI() {
  // Result sets the users did not free are cut loose from this client.
  std::vector<TTavrioDataset*> datasets;
  // The loop walks a swapped-out copy, so a change to FDatasets during DetachAPI cannot disturb
  // it.
  datasets.swap(FDatasets);
  for (TTavrioDataset* ds : datasets) ds->DetachAPI();
}

void TPrismAPI::RegisterDataset(TTavrioDataset* ADataset) { FDatasets.push_back(ADataset); }

// Removes one occurrence; an unregistered pointer is ignored.
void TPrismAPI::UnregisterDataset(TTavrioDataset* ADataset) {
  auto it = std::find(FDatasets.begin(), FDatasets.end(), ADataset);
  if (it != FDatasets.end()) FDatasets.erase(it);
}

std::string TPrismAPI::GetRestURL(const std::string& ServerName, int Port) {
  std::string url = "http://" + ServerName;
  if (Port != 0 && Port != 80) url += ":" + std::to_string(Port);
  return url + "/v1/rest/";
}

void TPrismAPI::SetAuthToken(const std::string& Value) {
  FAuthToken = Value;
  if (!FPrismHeaders) return;
  // Removes only the first line whose name starts with "AUTH-SESSION" in any case; the new line is
  // always appended at the end.
  for (int i = 0; i < FPrismHeaders->Count(); ++i) {
    if (StartsWithNoCase(FPrismHeaders->Strings(i), "AUTH-SESSION")) {
      FPrismHeaders->Delete(i);
      break;
    }
  }
  FPrismHeaders->Add("Auth-Session: " + FAuthToken);
}

bool TPrismAPI::Get(const std::string& AResourceAndParams, TStream& AResponseStream, const std::string& AFormat) {
  TStreamBuf buf(AResponseStream);
  std::ostream out(&buf);
  // Errors thrown by the buffer are caught by the stream and turned into badbit; this mask
  // rethrows them out of Get.
  out.exceptions(std::ios::badbit);
  return Get(AResourceAndParams, out, AFormat);
}

bool TPrismAPI::Get(const std::string& AResourceAndParams, std::ostream& AResponseStream,
                    const std::string& AFormat) {
  static constexpr std::string_view kArea = "TPrismAPI.Get";
  // Every page of a walk passes here: the trace lines are only formatted when level 9 is
  // on, so that a normal run pays one comparison per line and no string building.
  const bool trace = FLogger && FLogger->LogLevel() >= 9;
  auto log9 = [this, trace](std::string_view msg, std::string_view area) {
    if (trace) FLogger->log(9, msg, LOG_INFO, area);
  };
  if (FLogger) FLogger->logenter(9, kArea);
  bool result = false;
  // Reset first, so a request that fails before any reply leaves 0.
  FLastResponseCode = 0;
  try {
    log9("Instantiating HTTP object", kArea);
    THttpClient http;
    log9("constructing URL", kArea);
    std::string url = GetRestURL(FPrismHost, FPrismPort) + AResourceAndParams;
    log9("constructing headers", kArea);
    http.CustomHeaders.clear();
    for (int i = 0; i < FPrismHeaders->Count(); ++i) {
      const std::string& line = FPrismHeaders->Strings(i);
      // The session token is masked before the header is logged.
      if (trace) log9("     " + std::to_string(i) + ". " + MaskHeaderLineForLog(line), "");
      http.CustomHeaders.push_back(line);
    }
    log9("setting format", kArea);
    if (!AFormat.empty()) {
      if (trace) log9("     " + AFormat, "");
      http.CustomHeaders.push_back("Accept: " + AFormat);
    }
    if (trace) log9("performing GET operation on : " + url, kArea);
    http.Get(url, AResponseStream);
    log9("checking result code", kArea);
    FLastResponseCode = http.ResponseCode();
    result = FLastResponseCode == 200;
    log9("freeing HTTP object", kArea);
  } catch (const std::exception& e) {
    if (FLogger) FLogger->exc(e, kArea);
    // After logging, the exception is rethrown unchanged; logexit is then skipped.
    throw;
  }
  if (FLogger) FLogger->logexit(9, kArea);
  return result;
}

}  // namespace tavrio
