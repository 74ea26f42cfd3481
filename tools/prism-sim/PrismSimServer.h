// The simulator's HTTP face: the nonce handshake, sessions and seating, the REST
// collections, fault injection, the request log and the /sim/ control endpoints.
#pragma once
#include <memory>
#include <string>

#include "PrismSimData.h"

namespace tavrio::sim {

// Faults are tied to a page number of any collection (0 = off), or, with FaultStore, of
// the inventory of that one store.
struct TSimFaults {
  int DelayMs = 0;        // before every answer under /v1/rest/
  int ErrorPage = 0;      // answer ErrorStatus with an HTML body
  int ErrorStatus = 500;
  int MalformedPage = 0;  // status 200, JSON cut short
  int MissingQtyPage = 0; // inventory items without "sbsinventoryqtys"
  int DropPage = 0;       // full Content-Length, half the body, connection closed
  int NoContentPage = 0;  // status 204, no body
  int RedirectPage = 0;   // status 302 with a Location and no body
  int TricklePage = 0;    // the page's body, one byte every TrickleMs
  int TrickleMs = 500;
  int OversizedPage = 0;  // a valid JSON array padded with blanks to OversizedMb MiB
  int OversizedMb = 300;
  bool RefuseLogin = false;
  std::string FaultStore;  // a store SID: page faults hit only its inventory; empty: every collection
};

// Name of the first fault value out of range ("" when all are valid).
std::string CheckFaults(const TSimFaults& f);

struct TSimServerConfig {
  std::string Host = "127.0.0.1";
  int Port = 0;  // 0: any free port
  std::string User = "sysadmin";
  std::string Password = "sysadmin";
  std::string RequestLog;  // file the request lines are appended to; empty: memory only
  TSimFaults Faults;
};

class TPrismSimServer {
 public:
  TPrismSimServer(TSimServerConfig config, std::shared_ptr<const TSimDataset> data);
  ~TPrismSimServer();
  TPrismSimServer(const TPrismSimServer&) = delete;
  TPrismSimServer& operator=(const TPrismSimServer&) = delete;

  // Binds the listening socket; returns the port. Raises std::runtime_error on failure.
  int Bind();
  // Serves until Stop (from any thread).
  void Run();
  void Stop();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// The answer the authentication service expects for a nonce text ("" when it is not a
// 64-bit decimal integer, or is -1).
std::string NonceResponse(const std::string& nonce);

}  // namespace tavrio::sim
