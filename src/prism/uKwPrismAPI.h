// Login handshake, workstation seating and the REST transport of the Retail Pro Prism
// server (RPS). Plain HTTP; each request uses a fresh HTTP client object.
#pragma once
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "prism/uKwHttpClient.h"
#include "shared/uKwExceptions.h"
#include "shared/uKwStringList.h"

namespace tavrio {

class TKwLogger;
class TStream;

// Obtains a session token from the RPS authentication service ("auth") and seats a
// workstation under it. Used for one login only: Login, Sit, later Stand, then freed.
class TPrismLogin {
 public:
  TPrismLogin(TKwLogger* ALogger, const std::string& AAuthToken);
  virtual ~TPrismLogin();
  TPrismLogin(const TPrismLogin&) = delete;
  TPrismLogin& operator=(const TPrismLogin&) = delete;

  // Two-request nonce handshake; returns only with a non-empty AuthToken, raises
  // Exception otherwise.
  void Login();
  // True when RPS answered 200; raises "Unable to seat workstation: ..." on a failed request.
  bool Sit(const std::string& AWorkstationName);
  // Raises "Unable to unseat workstation: ..." on a failed request.
  void Stand();

  int ServerPort() const { return FServerPort; }
  void SetServerPort(int Value) { FServerPort = Value; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& Value) { FPassword = Value; }
  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& Value) { FUsername = Value; }
  const std::string& ServerName() const { return FServerName; }
  void SetServerName(const std::string& Value) { FServerName = Value; }
  const std::string& AuthToken() const { return FAuthToken; }
  void SetAuthToken(const std::string& Value) { FAuthToken = Value; }
  const std::string& CertPath() const { return FCertPath; }
  void SetCertPath(const std::string& Value) { FCertPath = Value; }
  const std::string& KeyPath() const { return FKeyPath; }
  void SetKeyPath(const std::string& Value) { FKeyPath = Value; }
  bool Seated() const { return FSeated; }

 protected:
  // The RPS nonce arithmetic: (nonce div 13) mod 99999 * 17; empty for text that is not
  // a 64-bit decimal integer, and for -1.
  static std::string ComputeNonceResponse(const std::string& ANonce);

 private:
  void DoHeadersAvailable(const std::vector<THttpHeader>& AHeaders);

  int FServerPort = 0;
  std::string FPassword;
  std::string FUsername;
  std::string FServerName;
  std::string FAuthToken;
  std::string FNonce;
  std::string FCertPath;
  std::string FKeyPath;
  bool FSeated = false;
  TKwLogger* FLogger;
};

class TTavrioDataset;

// REST client: GET of resources below "/v1/rest/" with the session token as a header.
class TPrismAPI {
 public:
  // APrismHeaders, when given, stays the caller's and must outlive this object; without
  // it the client keeps a list of its own.
  TPrismAPI(TKwLogger* ALogger, const std::string& APrismHost, int APrismPort, const std::string& AAuthToken,
            const std::string& AProxySID = "", TStringList* APrismHeaders = nullptr);
  virtual ~TPrismAPI();
  TPrismAPI(const TPrismAPI&) = delete;
  TPrismAPI& operator=(const TPrismAPI&) = delete;

  // "http://" host [":" port unless 0 or 80] "/v1/rest/"
  static std::string GetRestURL(const std::string& ServerName, int Port);

  // GET of the base address followed by AResourceAndParams; the body is appended to
  // AResponseStream. True exactly for status 200; raises (after logging) on a failed request.
  bool Get(const std::string& AResourceAndParams, std::ostream& AResponseStream, const std::string& AFormat);
  bool Get(const std::string& AResourceAndParams, TStream& AResponseStream, const std::string& AFormat);
  // Status of the last Get's response (0 before any, or when none arrived).
  int LastResponseCode() const { return FLastResponseCode; }

  const std::string& PrismHost() const { return FPrismHost; }
  int PrismPort() const { return FPrismPort; }
  const std::string& AuthToken() const { return FAuthToken; }
  void SetAuthToken(const std::string& Value);
  TStringList* PrismHeaders() const { return FPrismHeaders; }
  const std::string& ProxySID() const { return FProxySID; }

  // Result sets register here so that the ones still alive when the client goes away
  // are cut loose instead of keeping a dangling client.
  void RegisterDataset(TTavrioDataset* ADataset);
  void UnregisterDataset(TTavrioDataset* ADataset);

 private:
  std::string FPrismHost;
  int FPrismPort;
  std::string FAuthToken;
  TStringList* FPrismHeaders;
  std::unique_ptr<TStringList> FOwnHeaders;
  TKwLogger* FLogger;
  std::string FProxySID;
  std::vector<TTavrioDataset*> FDatasets;
  int FLastResponseCode = 0;
};

// A header line as it may be written to the log: the session token is replaced by stars.
std::string MaskHeaderLineForLog(const std::string& ALine);

}  // namespace tavrio
