// The SFTP client's connection, shared by its units (uKwSFTP, uKwSFTPSession,
// uKwSFTPHostKey): the socket, the non-blocking libssh2 session and the bounded waits on
// it, and the host-key rules. Not for use outside src/transfer.
#pragma once
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <poll.h>
#endif

#include "transfer/uKwSFTP.h"

namespace tavrio {

#ifdef _WIN32
using socket_t = SOCKET;
inline constexpr socket_t NoSocket = INVALID_SOCKET;
using pollfd_t = WSAPOLLFD;
#else
using socket_t = int;
inline constexpr socket_t NoSocket = -1;
using pollfd_t = struct pollfd;
#endif

// libssh2 (and with it the crypto back end) is set up once per process.
bool LibraryReady(std::string& AError);
// A non-blocking TCP connection to AHost:APort within ATimeoutMs over all its addresses;
// NoSocket with AError saying why.
socket_t ConnectTcp(const std::string& AHost, int APort, int ATimeoutMs, std::string& AError);
void CloseSocket(socket_t s);
// poll() of one socket.
int PollOne(pollfd_t* AFd, int ATimeoutMs);
// Errors after which the connection cannot be used any more.
bool IsConnectionError(int rc);
// Names of the SFTP status codes.
const char* SFTPStatusName(unsigned long AStatus);

// Host keys: the names of libssh2's key types, and the known-hosts file's key types.
const char* HostKeyTypeName(int AType);
int KnownHostKeyType(int AHostKeyType);
const char* KnownKeyAlgorithm(int AKnownTypeMask);
// Asks ASsh to prefer the key types the known-hosts file APath holds for AEntryName, so
// that a server offering several keys shows the one recorded.
void PreferKnownHostKeys(LIBSSH2_SESSION* ASsh, const std::string& APath, const std::string& AEntryName);

struct TSFTP::TSession {
  socket_t Sock = NoSocket;
  LIBSSH2_SESSION* Ssh = nullptr;
  LIBSSH2_SFTP* Sftp = nullptr;
  LIBSSH2_SFTP_HANDLE* Dir = nullptr;
  bool Broken = false;     // the connection failed or timed out; only teardown is left
  bool TimedOut = false;   // the last Pump gave up waiting
  bool Aborted = false;    // the last Pump gave up because a stop was requested
  int WaitMs = 15000;      // the longest wait for the server without progress

  // Waits until the socket is ready in the direction libssh2 is blocked on.
  bool WaitSocket();

  // Runs one libssh2 step until it stops asking to be called again. A wait that ends
  // without the socket becoming ready gives LIBSSH2_ERROR_TIMEOUT.
  template <class F>
  int Pump(F AStep) {
    TimedOut = false;
    Aborted = false;
    for (;;) {
      int rc = AStep();
      if (rc != LIBSSH2_ERROR_EAGAIN) {
        if (IsConnectionError(rc)) Broken = true;
        return rc;
      }
      if (!WaitSocket()) {
        TimedOut = true;
        Broken = true;
        return LIBSSH2_ERROR_TIMEOUT;
      }
    }
  }

  // Result of a libssh2 call that returns a pointer: 0 with a pointer, else the error.
  int LastErrno();

  // "AWhat: reason (libssh2 error N)[; SFTP status N (name)]".
  std::string ErrorText(const std::string& AWhat, int rc);
};

}  // namespace tavrio
