/*
 * Tests THttpClient against an in-process httplib server on a loopback port, and against
 * TCannedServer for raw replies no normal server produces. The fixture registers its routes in
 * SetUp, binds before starting the listening thread, and sets FEnding before stopping, so the
 * chunked providers that never finish let the server shut down. The cases cover the headers
 * callback, status handling, idle, total and body limits, stop requests and transport failures.
 * UrlEncode is checked against a table at the end.
 */
#include <httplib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "CannedServer.h"
#include "prism/uKwHttpClient.h"
#include "shared/uKwAbort.h"

using namespace tavrio;
using tavrio::test::TCannedServer;

namespace {

// An in-process HTTP server on a free loopback port.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FServer.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Echo-A", req.get_header_value("X-A"));
      res.set_header("X-Echo-B", req.get_header_value("X-B"));
      res.set_header("Auth-Session", "tok123");
      res.set_content("hello body", "text/plain");
    });
    FServer.Get("/denied", [](const httplib::Request&, httplib::Response& res) {
      res.status = 401;
      res.set_content("<html>no</html>", "text/html");
    });
    FServer.Get("/accepted", [](const httplib::Request&, httplib::Response& res) {
      res.status = 202;
      res.set_content("later", "text/plain");
    });
    FServer.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/hello");
    });
    FServer.Post("/post", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
    });
    // Answers after a pause (the client's read time-out is meant to cut it short).
    FServer.Get("/silent", [](const httplib::Request&, httplib::Response& res) {
      // The pause is 1000 ms against the 100 ms idle limit set in the read time-out test, so the
      // client gives up long before this body arrives.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      res.set_content("late", "text/plain");
    });
    // Twelve chunks 100 ms apart: longer in all than the read time-out of the test below,
    // but never silent for that long.
    FServer.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
      // The counter n is owned by the provider and counts its calls. Calls 0 to 11 each write one
      // "x", all but the first after a 100 ms pause, and call 12 pauses once more before ending
      // the body. That totals about 1.2 s with no gap over 100 ms.
      res.set_chunked_content_provider("text/plain", [n = 0](size_t, httplib::DataSink& sink) mutable {
        if (n > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (n++ == 12) {
          sink.done();
          return true;
        }
        return sink.write("x", 1);
      });
    });
    // One byte every 100 ms until the test ends.
    FServer.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Once FEnding is set the provider returns false, which ends the response so the server
        // thread can be stopped.
        return !FEnding && sink.write("x", 1);
      });
    });
    // Announces a body just over the client's default limit and would send it all.
    FServer.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      // The Content-Length announced here is the default MaxBodyBytes plus one, so the size alone
      // already exceeds the client's limit.
      const size_t length = static_cast<size_t>(THttpClient().MaxBodyBytes) + 1;
      res.set_content_provider(length, "application/json", [](size_t, size_t ALength, httplib::DataSink& sink) {
        // Each call writes at most 64 KiB of what remains to be sent.
        const std::string block(std::min<size_t>(ALength, 64 * 1024), 'x');
        return sink.write(block.data(), block.size());
      });
    });
    // A chunked body that never ends, sent as fast as the client takes it.
    FServer.Get("/flood", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
        const std::string block(64 * 1024, 'y');
        // Blocks are 64 KiB, so a 1 MiB limit is reached after 16 blocks.
        return !FEnding && sink.write(block.data(), block.size());
      });
    });
    // The bind happens before the listening thread starts, so FPort is valid before any request.
    // listen_after_bind blocks on its own thread.
    FPort = FServer.bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
  }
  void TearDown() override {
    // The order matters: FEnding stops the endless providers, stop ends the listener, and join
    // waits for the server thread.
    FEnding = true;
    FServer.stop();
    FThread.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(FPort) + path; }

  httplib::Server FServer;
  int FPort = 0;
  std::thread FThread;
  std::atomic<bool> FEnding{false};
};

TEST_F(HttpClientTest, GetSendsCustomHeadersAndReportsResponseHeadersBeforeBody) {
  THttpClient http;
  http.CustomHeaders = {"X-A: one", "X-B: two words"};
  std::ostringstream body;
  int calls = 0;
  std::string seenToken;
  // bodyWhenHeaders starts at 99, so a value of 0 proves the callback ran before any body byte
  // reached the stream.
  size_t bodyWhenHeaders = 99;
  http.OnHeadersAvailable = [&](const std::vector<THttpHeader>& headers) {
    ++calls;
    bodyWhenHeaders = body.str().size();
    for (const auto& h : headers)
      if (h.Name == "Auth-Session") seenToken = h.Value;
  };
  http.Get(Url("/hello"), body);
  EXPECT_EQ(body.str(), "hello body");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(bodyWhenHeaders, 0u);
  EXPECT_EQ(seenToken, "tok123");
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.ResponseStatusLine(), "HTTP/1.1 200 OK");
  // These checks show that header lookup ignores case and that a missing header gives an empty
  // string.
  EXPECT_EQ(http.ResponseHeader("x-echo-a"), "one");
  EXPECT_EQ(http.ResponseHeader("X-ECHO-B"), "two words");
  EXPECT_EQ(http.ResponseHeader("No-Such"), "");
}

// A 401 is raised with the status line as the message, the code as ErrorCode, and the page in
// ErrorBody. The caller's stream stays empty.
TEST_F(HttpClientTest, ErrorStatusRaisesWithStatusLineAndKeepsBodyOutOfStream) {
  THttpClient http;
  std::ostringstream body;
  try {
    http.Get(Url("/denied"), body);
    FAIL() << "no exception";
  } catch (const EHttpException& e) {
    EXPECT_EQ(e.Message(), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(e.ErrorCode(), 401);
    EXPECT_EQ(e.ErrorBody(), "<html>no</html>");
    EXPECT_EQ(e.ClassName(), "EIdHTTPProtocolException");
  }
  EXPECT_EQ(body.str(), "");
  EXPECT_EQ(http.ResponseCode(), 401);
}

TEST_F(HttpClientTest, NonErrorStatusesReturnNormally) {
  THttpClient http;
  EXPECT_EQ(http.Get(Url("/accepted")), "later");
  EXPECT_EQ(http.ResponseCode(), 202);
  // redirects are reported, not followed
  EXPECT_EQ(http.Get(Url("/redirect")), "");
  EXPECT_EQ(http.ResponseCode(), 302);
  EXPECT_EQ(http.ResponseHeader("Location"), "/hello");
}

TEST_F(HttpClientTest, PostSendsBodyAndContentType) {
  THttpClient http;
  std::string big(5000, 'x');  // large enough that curl would ask for 100-continue
  EXPECT_EQ(http.Post(Url("/post"), "text/xml", big), "text/xml|" + big);
  EXPECT_EQ(http.ResponseCode(), 200);
}

TEST_F(HttpClientTest, ExceptionFromHeaderHandlerAbortsAndPropagates) {
  THttpClient http;
  http.OnHeadersAvailable = [](const std::vector<THttpHeader>&) { throw Exception("handler says no"); };
  std::ostringstream body;
  // The inner catch checks the message and then rethrows, so EXPECT_THROW can also confirm that
  // the handler's own exception type comes through.
  EXPECT_THROW(
      {
        try {
          http.Get(Url("/hello"), body);
        } catch (const Exception& e) {
          EXPECT_EQ(e.Message(), "handler says no");
          throw;
        }
      },
      Exception);
  EXPECT_EQ(body.str(), "");
}

// An idle limit of 100 ms fails the 1000 ms silence as a socket error with code 0. A limit of 800
// ms passes the trickle, which lasts about 1.2 s in total but never goes quiet for more than about
// 100 ms. A limit of 0 waits out the full second.
TEST_F(HttpClientTest, ReadTimeoutCountsSilenceNotTheWholeExchange) {
  THttpClient http;
  http.IdleTimeoutMs = 100;
  try {
    http.Get(Url("/silent"));
    FAIL() << "no exception";
  } catch (const EHttpException& e) {
    EXPECT_EQ(e.ErrorCode(), 0);
    EXPECT_EQ(e.ClassName(), "EIdSocketError");
    EXPECT_EQ(e.Message(), "Read timed out: nothing received for 100 ms");
  }
  http.IdleTimeoutMs = 800;
  EXPECT_EQ(http.Get(Url("/trickle")), std::string(12, 'x'));
  http.IdleTimeoutMs = 0;  // none
  EXPECT_EQ(http.Get(Url("/silent")), "late");
}

TEST_F(HttpClientTest, AStopRequestAbandonsTheRequestInProgress) {
  std::atomic<bool> stop{false};
  THttpClient http;
  EXPECT_EQ(http.Get(Url("/hello")), "hello body") << "no stop named: nothing to abandon";
  // A stop flag is named for requests from here on. The stopper sets it after 300 ms, and only
  // that can end the endless body.
  TAbortScope scope(stop);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  // The page would never end; the stop ends it.
  EXPECT_THROW(http.Get(Url("/endless")), EOperationAborted);
  stopper.join();
  // The flag is still set, so the next request must fail at once with the abandonment message.
  try {
    http.Get(Url("/hello"));
    FAIL() << "a request after the stop went out";
  } catch (const EOperationAborted& e) {
    EXPECT_EQ(e.Message(), "The HTTP request was abandoned: a stop was requested");
  }
}

TEST_F(HttpClientTest, EveryRequestHasATotalLimitAndABoundedBody) {
  THttpClient http;
  EXPECT_GT(http.TotalTimeoutMs, 0);
  EXPECT_GT(http.MaxBodyBytes, 0);
  // The body is 10 bytes: a limit of 5 raises, and a limit of exactly 10 is accepted. The endless
  // route never goes quiet, so only TotalTimeoutMs of 500 ms can end it.
  http.MaxBodyBytes = 5;
  try {
    http.Get(Url("/hello"));
    FAIL() << "a body over the limit was taken";
  } catch (const EHttpException& e) {
    EXPECT_EQ(e.Message(), "the response body is larger than 5 bytes");
  }
  http.MaxBodyBytes = 10;
  EXPECT_EQ(http.Get(Url("/hello")), "hello body");
  // Never silent, but never done either: the total limit ends it.
  http.TotalTimeoutMs = 500;
  EXPECT_THROW(http.Get(Url("/endless")), EHttpException);
}

// A body over the limit fails the request without the caller's stream receiving more than
// the limit: refused from its Content-Length before any of it is read, or, chunked and
// endless, at the limit.
TEST_F(HttpClientTest, ABodyOverTheLimitIsRefusedWithoutBeingHeld) {
  struct Case {
    const char* Path;
    int64_t Limit;  // 0: the client's default
    size_t Held;    // what the caller's stream may hold when it is refused
  } cases[] = {{"/huge", 0, 0}, {"/flood", 1 << 20, 1 << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    THttpClient http;
    if (c.Limit > 0) http.MaxBodyBytes = c.Limit;
    std::ostringstream body;
    try {
      http.Get(Url(c.Path), body);
      FAIL() << "a body over the limit was taken";
    } catch (const EHttpException& e) {
      EXPECT_EQ(e.Message(), "the response body is larger than " + std::to_string(http.MaxBodyBytes) + " bytes");
      EXPECT_EQ(e.ErrorCode(), 0);
    }
    EXPECT_LE(body.str().size(), c.Held);
    // ResponseCode is 200 because the status line was read before the body was refused.
    EXPECT_EQ(http.ResponseCode(), 200);
  }
}

TEST(HttpClientTransport, RefusedConnectionRaisesWithErrorCodeZero) {
  int port;
  {
    // The probe takes a free port, and its destructor releases it, so the connection below is
    // refused. The check for "onnect" accepts either capitalisation.
    TCannedServer probe("");  // take a free port, then release it
    port = probe.Port();
  }
  THttpClient http;
  try {
    http.Get("http://127.0.0.1:" + std::to_string(port) + "/x");
    FAIL() << "no exception";
  } catch (const EHttpException& e) {
    EXPECT_EQ(e.ErrorCode(), 0);
    EXPECT_EQ(e.ClassName(), "EIdSocketError");
    EXPECT_NE(e.Message().find("onnect"), std::string::npos) << e.Message();
  }
}

// The canned stream sends a 100 Continue block before the real reply. The callback must fire once,
// with only the final headers, and the interim header must not be visible.
TEST(HttpClientTransport, InterimResponsesAreSkipped) {
  TCannedServer server(
      "HTTP/1.1 100 Continue\r\nX-Interim: yes\r\n\r\n"
      "HTTP/1.1 200 OK\r\nAuth-Nonce: 42\r\nContent-Length: 2\r\n\r\nok");
  THttpClient http;
  int calls = 0;
  std::vector<THttpHeader> seen;
  http.OnHeadersAvailable = [&](const std::vector<THttpHeader>& h) {
    ++calls;
    seen = h;
  };
  EXPECT_EQ(http.Get("http://127.0.0.1:" + std::to_string(server.Port()) + "/"), "ok");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(http.ResponseHeader("Auth-Nonce"), "42");
  EXPECT_EQ(http.ResponseHeader("X-Interim"), "");
  // The two headers are Auth-Nonce and Content-Length, in the order they were received.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Name, "Auth-Nonce");
}

TEST(HttpClientTransport, BodyCutShortRaises) {
  // The reply announces 100 bytes but sends 8 and then closes, so the read ends short and raises
  // with code 0.
  TCannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[{\"a\":1}");
  THttpClient http;
  std::ostringstream body;
  try {
    http.Get("http://127.0.0.1:" + std::to_string(server.Port()) + "/", body);
    FAIL() << "no exception";
  } catch (const EHttpException& e) {
    EXPECT_EQ(e.ErrorCode(), 0);
    EXPECT_FALSE(e.Message().empty());
  }
}

TEST(HttpClientTransport, NotHttpRaises) {
  TCannedServer server("SSH-2.0-OpenSSH_9.2\r\n");
  THttpClient http;
  EXPECT_THROW(http.Get("http://127.0.0.1:" + std::to_string(server.Port()) + "/"), EHttpException);
}

TEST(HttpClientTransport, OtherSchemesAreRefused) {
  THttpClient http;
  EXPECT_THROW(http.Get("file:///etc/passwd"), EHttpException);
}

// Unreserved characters pass unchanged. Every other byte becomes %XX in uppercase hex, and
// multi-byte sequences are encoded byte by byte.
TEST(UrlEncodeTest, EncodesEverythingOutsideUnreserved) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"abcXYZ019-_.~", "abcXYZ019-_.~"},
      {"a&b=c", "a%26b%3Dc"},
      {"p w+d%", "p%20w%2Bd%25"},
      {"?#/", "%3F%23%2F"},
      {"\xC3\xA9", "%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlEncode(c.in), c.out) << c.in;
}

}  // namespace
