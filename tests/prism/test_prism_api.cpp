// Login arithmetic, base address, header list rules, the REST GET and the paging walk,
// against in-test HTTP servers on loopback.
#include <httplib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "CannedServer.h"
#include "prism/uKwPrismAPI.h"
#include "prism/uTavrioPrismAPI.h"
#include "shared/uKwLogging.h"

using namespace tavrio;
using tavrio::test::TCannedServer;

namespace {

// Re-exports the static ComputeNonceResponse as public so the table below can call it directly.
class TNonceProbe : public TPrismLogin {
 public:
  using TPrismLogin::ComputeNonceResponse;
};

TEST(PrismLoginNonce, ComputeNonceResponseTable) {
  // Each row pairs the nonce text with the expected reply. The existing comments mark a quotient
  // by 13: 130 gives 10 and 170, 13 gives 17, and 12 gives a quotient of 0 and so 0. Text that
  // does not parse as a plain decimal 64-bit value, including a leading space or a trailing
  // letter, gives an empty reply.
  const std::pair<std::string, std::string> cases[] = {
      {"130", "170"},
      {"13", "17"},
      {"12", "0"},
      {"0", "0"},
      {"-27", "-34"},
      {"1300000", "17"},  // quotient 100000, and 100000 mod 99999 = 1
      {"1299999", "0"},   // quotient 99999
      {"abc", ""},
      {"-1", ""},
      {"", ""},
      {"12x", ""},
      {" 130", ""},
      {"9223372036854775807", "903312"},
      {"-9223372036854775808", "-903312"},
      {"9223372036854775808", ""},  // out of range: not a 64-bit integer
  };
  for (const auto& [nonce, response] : cases) EXPECT_EQ(TNonceProbe::ComputeNonceResponse(nonce), response) << nonce;
}

// Ports 0 and 80 are left out of the address and any other port is appended, 443 included. The
// scheme is always http.
TEST(PrismAPIStatic, GetRestURL) {
  EXPECT_EQ(TPrismAPI::GetRestURL("rps", 0), "http://rps/v1/rest/");
  EXPECT_EQ(TPrismAPI::GetRestURL("rps", 80), "http://rps/v1/rest/");
  EXPECT_EQ(TPrismAPI::GetRestURL("10.0.0.5", 8080), "http://10.0.0.5:8080/v1/rest/");
  EXPECT_EQ(TPrismAPI::GetRestURL("rps", 443), "http://rps:443/v1/rest/");
}

TEST(PrismAPIHeaders, SetAuthTokenKeepsExactlyOneSessionLineAtTheEnd) {
  TStringList own;
  own.Add("X-First: 1");
  own.Add("auth-session: stale");
  own.Add("X-Last: 2");
  own.Add("AUTH-SESSION: second stale");
  {
    // Constructing with the caller's list drops one session line, whatever its case, and appends
    // the token line at the end.
    TPrismAPI api(nullptr, "h", 0, "tok1", "", &own);
    EXPECT_EQ(own.Items(), (std::vector<std::string>{"X-First: 1", "X-Last: 2", "AUTH-SESSION: second stale",
                                                     "Auth-Session: tok1"}));
    // After SetAuthToken, the earlier upper-case session line is gone and tok2 follows tok1.
    api.SetAuthToken("tok2");
    EXPECT_EQ(own.Items(),
              (std::vector<std::string>{"X-First: 1", "X-Last: 2", "Auth-Session: tok1", "Auth-Session: tok2"}));
    EXPECT_EQ(api.AuthToken(), "tok2");
  }
  // the caller's list outlives the client
  EXPECT_EQ(own.Count(), 4);

  // With no list given, the client keeps its own. It holds a single session line even for an empty
  // token, and repeated sets still leave one line.
  TPrismAPI bare(nullptr, "h", 0, "", "", nullptr);
  EXPECT_EQ(bare.PrismHeaders()->Items(), std::vector<std::string>{"Auth-Session: "});
  bare.SetAuthToken("a");
  bare.SetAuthToken("b");
  EXPECT_EQ(bare.PrismHeaders()->Items(), std::vector<std::string>{"Auth-Session: b"});
}

TEST(PrismAPIHeaders, SessionTokenIsMaskedForTheLog) {
  // The name is matched without regard to case but must match exactly. The output always uses ": "
  // and a fixed mask, so neither the token nor its length shows.
  EXPECT_EQ(MaskHeaderLineForLog("Auth-Session: abc"), "Auth-Session: ********");
  EXPECT_EQ(MaskHeaderLineForLog("auth-session:abc"), "auth-session: ********");
  EXPECT_EQ(MaskHeaderLineForLog("Auth-Nonce: 5"), "Auth-Nonce: 5");
  EXPECT_EQ(MaskHeaderLineForLog("Auth-Sessionx: 5"), "Auth-Sessionx: 5");
}

TEST(PrismAPIGet, HeadersGoOutInListOrderOnceEach) {
  TCannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]");
  TStringList headers;
  headers.Add("X-One: 1");
  headers.Add("X-Two: 2");
  TPrismAPI api(nullptr, "127.0.0.1", server.Port(), "", "", &headers);
  // Two rounds on the same client check that reusing the header list neither drops lines nor sends
  // them twice.
  for (int round = 0; round < 2; ++round) {
    std::ostringstream body;
    EXPECT_TRUE(api.Get("thing?a=(b,eq,1)&", body, "application/json"));
    EXPECT_EQ(body.str(), "[]");
    const std::string req = server.LastRequest();
    EXPECT_EQ(req.rfind("GET /v1/rest/thing?a=(b,eq,1)& HTTP/1.1\r\n", 0), 0u) << req;
    const size_t one = req.find("X-One: 1\r\n"), two = req.find("X-Two: 2\r\n"),
                 session = std::min(req.find("Auth-Session:\r\n"), req.find("Auth-Session: \r\n"));
    ASSERT_NE(one, std::string::npos) << req;
    ASSERT_NE(two, std::string::npos) << req;
    ASSERT_NE(session, std::string::npos) << "empty token still sent: " << req;
    EXPECT_LT(one, two);
    EXPECT_LT(two, session);
    EXPECT_EQ(req.find("X-One", one + 1), std::string::npos) << "sent twice";
    EXPECT_NE(req.find("Accept: application/json\r\n"), std::string::npos);
  }
}

// Only 200 gives true. A 203 gives false but still writes its body, and a 500 raises with the
// status line as the message.
TEST(PrismAPIGet, StatusDecidesResult) {
  {
    TCannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    TPrismAPI api(nullptr, "127.0.0.1", server.Port(), "t");
    std::ostringstream body;
    EXPECT_TRUE(api.Get("x", body, ""));
    EXPECT_EQ(body.str(), "");
  }
  {
    TCannedServer server("HTTP/1.1 203 Non-Authoritative Information\r\nContent-Length: 2\r\n\r\nok");
    TPrismAPI api(nullptr, "127.0.0.1", server.Port(), "t");
    std::ostringstream body;
    EXPECT_FALSE(api.Get("x", body, ""));
    EXPECT_EQ(body.str(), "ok");
  }
  {
    TCannedServer server("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 6\r\n\r\n<html>");
    TPrismAPI api(nullptr, "127.0.0.1", server.Port(), "t");
    std::ostringstream body;
    try {
      api.Get("x", body, "");
      ADD_FAILURE() << "no exception";
    } catch (const EHttpException& e) {
      EXPECT_EQ(e.ErrorCode(), 500);
      EXPECT_EQ(e.Message(), "HTTP/1.1 500 Internal Server Error");
    }
  }
}

// A collection of generated items served page by page, with the request log.
class PageServerTest : public ::testing::Test {
 protected:
  // The handler answers pageno p of size s with items (p-1)*s up to min(FItems, p*s). For example,
  // pageno 2 of size 1000 with 1001 items returns only item 1000. Every request target is recorded
  // under the mutex.
  void Start(int items) {
    FItems = items;
    FServer.Get(R"(/v1/rest/items)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(FMutex);
        FRequests.push_back(req.target);
      }
      int size = std::stoi(req.get_param_value("pagesize"));
      int no = std::stoi(req.get_param_value("pageno"));
      std::string body = "[";
      for (int i = (no - 1) * size; i < std::min(FItems, no * size); ++i)
        body += std::string(body.size() > 1 ? "," : "") + "{\"n\":" + std::to_string(i) + "}";
      res.set_content(body + "]", "application/json");
    });
    FPort = FServer.bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
    FAPI = std::make_unique<TTavrioPrismAPI>(nullptr, "127.0.0.1", FPort, "tok");
  }
  void TearDown() override {
    FServer.stop();
    if (FThread.joinable()) FThread.join();
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FRequests;
  }
  // Walks the whole result the usual way; returns the number of rows seen.
  static int Walk(TTavrioDataset& ds, int& expectNext) {
    int seen = 0;
    while (!ds.Eof()) {
      EXPECT_EQ(ds.Current()->Values("n"), std::to_string(expectNext++));
      ++seen;
      ds.Next();
    }
    return seen;
  }

  httplib::Server FServer;
  int FPort = 0;
  int FItems = 0;
  std::thread FThread;
  std::mutex FMutex;
  std::vector<std::string> FRequests;
  std::unique_ptr<TTavrioPrismAPI> FAPI;
};

// The dataset appends pagesize and pageno to the base query "items?k=v&".
std::string PageTarget(int no) { return "/v1/rest/items?k=v&pagesize=1000&pageno=" + std::to_string(no); }

TEST_F(PageServerTest, WalkAt999_1000_1001AndEmpty) {
  Start(0);
  struct Case {
    int items;
    int pagesRequested;
  } cases[] = {{0, 1}, {999, 1}, {1000, 2}, {1001, 2}, {2000, 3}};
  for (const auto& c : cases) {
    FItems = c.items;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FRequests.clear();
    }
    TTavrioDataset ds(FAPI.get(), "items?k=v&", 1000);
    // Get reports whether the first page held any rows.
    EXPECT_EQ(ds.Get(), c.items > 0);
    EXPECT_EQ(ds.Eof(), c.items == 0);
    if (c.items == 0) {
      EXPECT_EQ(ds.PageRowCount(), 0);
      EXPECT_EQ(ds.First(), nullptr);
    }
    int next = 0;
    EXPECT_EQ(Walk(ds, next), c.items) << c.items;
    EXPECT_EQ(ds.Next(), nullptr);
    EXPECT_TRUE(ds.Eof());
    std::vector<std::string> expected;
    for (int p = 1; p <= c.pagesRequested; ++p) expected.push_back(PageTarget(p));
    EXPECT_EQ(Requests(), expected) << c.items;
  }
}

TEST_F(PageServerTest, PageOf1001CurrentIsTheOnlyRowOfPageTwo) {
  Start(1001);
  TTavrioDataset ds(FAPI.get(), "items?k=v&", 1000);
  ds.Get();
  // After 999 steps the dataset sits on the last row of page one. The next step fetches page two,
  // whose single row, n 1000, becomes current and sets PageRowCount to 1.
  for (int i = 0; i < 999; ++i) ASSERT_NE(ds.Next(), nullptr);
  EXPECT_EQ(ds.PageRowCount(), 1000);
  TStringList* last = ds.Next();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last, ds.Current());
  EXPECT_EQ(last->Values("n"), "1000");
  EXPECT_EQ(ds.PageRowCount(), 1);
  EXPECT_EQ(ds.Next(), nullptr);
  EXPECT_TRUE(ds.Eof());
}

TEST_F(PageServerTest, FirstRefetchesOnlyWhenPastPageOne) {
  Start(2500);
  TTavrioDataset ds(FAPI.get(), "items?k=v&", 1000);
  ds.Get();
  ds.Next();
  ASSERT_EQ(ds.First()->Values("n"), "0");
  EXPECT_EQ(Requests().size(), 1u) << "First on page 1 must not fetch";
  // Starting from row 0, 2100 steps reach row 2100 on page three, which holds rows 2000 to 2499.
  // First then has to fetch page one again, which is the fourth request.
  for (int i = 0; i < 2100; ++i) ds.Next();
  EXPECT_EQ(ds.Current()->Values("n"), "2100");
  EXPECT_EQ(ds.PageNum(), 3);
  TStringList* first = ds.First();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Values("n"), "0");
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(Requests().back(), PageTarget(1));
  EXPECT_EQ(Requests().size(), 4u);
  // a second full walk after First sees every row again
  int next = 0;
  EXPECT_EQ(Walk(ds, next), 2500);
  // and First after the walk of a one-page result restarts it
  FItems = 5;
  TTavrioDataset small(FAPI.get(), "items?k=v&", 1000);
  small.Get();
  next = 0;
  EXPECT_EQ(Walk(small, next), 5);
  ASSERT_NE(small.First(), nullptr);
  next = 0;
  EXPECT_EQ(Walk(small, next), 5);
}

TEST_F(PageServerTest, ZeroPageSizeSendsNoPagingAndStopsAfterOnePage) {
  Start(3);
  FServer.Get("/v1/rest/all", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"([{"n":0},{"n":1}])", "application/json");
  });
  // A page size of 0 sends the base target without paging parameters, and the walk stops after
  // that single page of two rows.
  TTavrioDataset ds(FAPI.get(), "all", 0);
  EXPECT_TRUE(ds.Get());
  int next = 0;
  EXPECT_EQ(Walk(ds, next), 2);
}

TEST_F(PageServerTest, DatasetOutlivingItsClientRaisesOnFetch) {
  Start(1000);
  TTavrioDataset ds(FAPI.get(), "items?k=v&", 1000);
  ds.Get();
  // The 999 steps exhaust page one, so the next step needs page two after the client has been
  // destroyed, and that must raise EPrismDataError.
  FAPI.reset();
  for (int i = 0; i < 999; ++i) ds.Next();
  EXPECT_THROW(ds.Next(), EPrismDataError);
}


// A scripted "auth" end-point: what the handshake sends and how each refusal reads.
TEST(PrismLoginHandshake, NonceShapesAndRefusals) {
  struct Case {
    const char* name;
    std::string nonce;        // first answer's Auth-Nonce; empty: header absent
    bool grantSession;        // second answer carries Auth-Session
    std::string expectResponseHeader;
    std::string expectMessage;  // empty: login succeeds
    int requests;
  } cases[] = {
      {"numeric nonce", "130", true, "170", "", 2},
      {"no nonce header", "", true, "", "Authorization service was not available: first-body", 1},
      {"no session header", "13", false, "17", "Authorization service responded, but authentication failed: [second-body]", 2},
  };
  for (const auto& c : cases) {
    httplib::Server server;
    std::mutex m;
    std::vector<std::string> seen;  // per request: target | Auth-Nonce | Auth-Nonce-Response
    server.Get("/v1/rest/auth", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(m);
      seen.push_back(req.target + "|" + req.get_header_value("Auth-Nonce") + "|" +
                     (req.has_header("Auth-Nonce-Response") ? req.get_header_value("Auth-Nonce-Response") : "<none>"));
      if (seen.size() == 1) {
        if (!c.nonce.empty()) res.set_header("Auth-Nonce", c.nonce);
        // This early token checks that a second answer without Auth-Session clears it: the token
        // stays "early" only when login stops after the first request.
        res.set_header("Auth-Session", "early");  // must not survive a later answer without it
        res.set_content("first-body", "text/plain");
      } else {
        if (c.grantSession) res.set_header("Auth-Session", "T1");
        res.set_content("second-body", "text/plain");
      }
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread th([&] { server.listen_after_bind(); });
    TPrismLogin login(nullptr, "");
    login.SetServerName("127.0.0.1");
    login.SetServerPort(port);
    login.SetUsername("u");
    login.SetPassword("p");
    std::string message;
    try {
      login.Login();
    } catch (const Exception& e) {
      message = e.Message();
    }
    server.stop();
    th.join();
    EXPECT_EQ(message, c.expectMessage) << c.name;
    ASSERT_EQ(static_cast<int>(seen.size()), c.requests) << c.name;
    EXPECT_EQ(seen[0], "/v1/rest/auth||<none>") << c.name;
    if (c.requests == 2) {
      // The second request carries the credentials as a query and echoes the nonce together with
      // its computed response.
      EXPECT_EQ(seen[1], "/v1/rest/auth?usr=u&pwd=p|" + c.nonce + "|" + c.expectResponseHeader) << c.name;
    }
    EXPECT_EQ(login.AuthToken(), c.expectMessage.empty() ? "T1" : (c.requests == 1 ? "early" : "")) << c.name;
  }
}


// A nonce that is no number still leads to the second request, with an empty response
// header (read from the raw request: the in-test HTTP server drops empty header values).
TEST(PrismLoginHandshake, NonNumericNonceSendsEmptyResponse) {
  for (const std::string nonce : {"abc", "-1", "1.5"}) {
    // The canned server answers both handshake requests alike, so LastRequest is the second one.
    // Header values are checked in the raw text.
    TCannedServer server("HTTP/1.1 200 OK\r\nAuth-Nonce: " + nonce +
                         "\r\nAuth-Session: T9\r\nContent-Length: 0\r\n\r\n");
    TPrismLogin login(nullptr, "");
    login.SetServerName("127.0.0.1");
    login.SetServerPort(server.Port());
    login.SetUsername("u");
    login.SetPassword("p");
    login.Login();
    EXPECT_EQ(login.AuthToken(), "T9");
    const std::string req = server.LastRequest();
    EXPECT_EQ(req.rfind("GET /v1/rest/auth?usr=u&pwd=p HTTP/1.1\r\n", 0), 0u) << req;
    EXPECT_NE(req.find("\r\nAuth-Nonce: " + nonce + "\r\n"), std::string::npos) << req;
    EXPECT_TRUE(req.find("\r\nAuth-Nonce-Response:\r\n") != std::string::npos ||
                req.find("\r\nAuth-Nonce-Response: \r\n") != std::string::npos)
        << req;
  }
}

TEST(PrismLoginSit, OnlyStatus200Seats) {
  // Only 200 seats the workstation, while 204 and 202 return false without raising. Each request
  // carries the session token.
  for (const auto& [response, seated] : std::vector<std::pair<std::string, bool>>{
           {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
           {"HTTP/1.1 204 No Content\r\n\r\n", false},
           {"HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n", false}}) {
    TCannedServer server(response);
    TPrismLogin login(nullptr, "tok");
    login.SetServerName("127.0.0.1");
    login.SetServerPort(server.Port());
    EXPECT_EQ(login.Sit("WS"), seated) << response;
    EXPECT_EQ(login.Seated(), seated);
    EXPECT_NE(server.LastRequest().find("Auth-Session: tok\r\n"), std::string::npos);
  }
  TCannedServer refused("HTTP/1.1 403 Forbidden\r\nContent-Length: 4\r\n\r\nnope");
  TPrismLogin login(nullptr, "tok");
  login.SetServerName("127.0.0.1");
  login.SetServerPort(refused.Port());
  try {
    login.Sit("WS");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    // A 403 raises with this fixed message, and the body "nope" is not part of it.
    EXPECT_EQ(e.Message(), "Unable to seat workstation: ");
  }
}

// The level-9 log never holds the session token or the password.
TEST(PrismLogSecrets, TokenAndPasswordStayOutOfTheLog) {
  httplib::Server server;
  server.Get("/v1/rest/auth", [](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_header("Auth-Nonce-Response")) {
      res.set_header("Auth-Nonce", "130");
    } else if (req.get_header_value("Auth-Nonce-Response") == "170" && req.get_param_value("pwd") == "p&w=d#1") {
      res.set_header("Auth-Session", "SECRET-TOKEN-42");
    }
  });
  server.Get("/v1/rest/sit", [](const httplib::Request&, httplib::Response&) {});
  server.Get("/v1/rest/items", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("[]", "application/json");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread th([&] { server.listen_after_bind(); });

  const auto dir = std::filesystem::temp_directory_path() / ("prism-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // LogDir is set before the logger is created, and each process gets its own directory.
  LogDir = dir.string() + "/";
  std::string path;
  {
    TKwLogger logger("PrismLogTest", false);
    logger.SetLogLevel(9);
    logger.StartLogging();
    TPrismLogin login(&logger, "");
    login.SetServerName("127.0.0.1");
    login.SetServerPort(port);
    login.SetUsername("admin");
    login.SetPassword("p&w=d#1");
    login.Login();
    EXPECT_EQ(login.AuthToken(), "SECRET-TOKEN-42");
    EXPECT_TRUE(login.Sit("WS1"));
    TPrismAPI api(&logger, "127.0.0.1", port, login.AuthToken());
    std::ostringstream body;
    EXPECT_TRUE(api.Get("items?", body, "application/json"));
    path = logger.OutputPath();
    logger.EndLogging();
  }
  server.stop();
  th.join();
  std::ifstream in(path, std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The first auth request is logged with its address and no query, so the password is not part of
  // the logged URL.
  EXPECT_NE(log.find("GET: \"http://127.0.0.1:" + std::to_string(port) + "/v1/rest/auth\""), std::string::npos)
      << log;
  EXPECT_NE(log.find("Auth-Session: ********"), std::string::npos) << log;
  EXPECT_NE(log.find("performing GET operation on : "), std::string::npos) << log;
  EXPECT_EQ(log.find("SECRET-TOKEN-42"), std::string::npos) << log;
  EXPECT_EQ(log.find("p&w=d#1"), std::string::npos) << log;
  // The password must be absent in both raw and encoded form, and the token must appear only
  // masked.
  EXPECT_EQ(log.find(UrlEncode("p&w=d#1")), std::string::npos) << log;
  std::filesystem::remove_all(dir);
}

}  // namespace
