// A one-shot loopback TCP server that answers each connection with canned bytes, for
// responses no real server sends on request (interim 1xx blocks, a body cut short).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace tavrio::test {

// Serves each accepted connection the same fixed reply, so a client that makes two requests gets
// the same bytes twice. Only the head of the most recent request is kept.
class TCannedServer {
 public:
  // Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads that port
  // back. The thread starts last, so FPort is already set before any connection can be served.
  explicit TCannedServer(std::string response) : FResponse(std::move(response)) {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(FListen, 8);
    socklen_t len = sizeof addr;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  // FStop is set before shutting down the listening socket. The shutdown makes a blocked accept
  // fail, Serve returns, and join completes.
  ~TCannedServer() {
    FStop = true;
    ::shutdown(FListen, SHUT_RDWR);
    ::close(FListen);
    FThread.join();
  }
  int Port() const { return FPort; }
  // Text of the last request head received.
  std::string LastRequest() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FLastRequest;
  }

 private:
  void Serve() {
    while (!FStop) {
      int c = ::accept(FListen, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // Only the request head is read, up to the blank line, and any request body is not awaited.
      // The loop also stops if the peer closes or the read fails.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(FMutex);
        FLastRequest = req;
      }
      size_t off = 0;
      while (off < FResponse.size()) {
        ssize_t n = ::send(c, FResponse.data() + off, FResponse.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::shutdown(c, SHUT_WR);
      // Input is drained until the client closes, because closing a socket that still holds unread
      // input can send a reset instead of a normal end.
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  }
  std::string FResponse;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  // This mutex is mutable so that the const LastRequest can lock it. FLastRequest is written on
  // the server thread and read on the test thread.
  mutable std::mutex FMutex;
  std::string FLastRequest;
  std::thread FThread;
};

}  // namespace tavrio::test
