// The Prism client against the simulator over real HTTP: handshake, seating, the three
// queries as sent, paging, and each injected fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prism-sim/PrismSimProcess.h"
#include "prism/uTavrioPrismAPI.h"

using namespace tavrio;
using tavrio::test::TPrismSimProcess;

namespace {

// A using-declaration makes the protected ComputeNonceResponse callable here, so the test can
// compute the header the client should have sent for a given nonce.
class TNonce : public TPrismLogin {
 public:
  using TPrismLogin::ComputeNonceResponse;
};

// Disconnects whatever a test left connected, so tests stay independent.
class PrismSimTest : public ::testing::Test {
 protected:
  // Each test's simulator is a local that is gone by the time TearDown runs, so
  // DisconnectFromPrism may fail. Its errors are swallowed, and both globals are reset anyway so
  // the next test starts with no connection.
  void TearDown() override {
    if (PrismLogin) {
      try {
        DisconnectFromPrism();
      } catch (...) {
      }
    }
    PrismLogin.reset();
    PrismAPI.reset();
  }
  // The defaults are the credentials and workstation that a simulator started without arguments
  // accepts in these tests.
  static bool Connect(const TPrismSimProcess& sim, const std::string& user = "sysadmin",
                      const std::string& pwd = "sysadmin", const std::string& ws = "WS1") {
    return ConnectToPrism(sim.Host(), sim.Port(), user, pwd, ws);
  }
  // Request lines of the log whose target starts with 'prefix' (below /v1/rest/).
  static std::vector<std::string> Lines(const TPrismSimProcess& sim, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : sim.RequestLines())
      if (l.rfind("GET /v1/rest/" + prefix, 0) == 0) out.push_back(l);
    return out;
  }
  // Returns the value of one header from such a log line, or "<absent>". For "GET
  // /v1/rest/stand\tAuth-Session: abc" and "Auth-Session", p lands on the tab and moves past the
  // 12-letter name plus tab, colon and space. The value runs to the next tab or, as here, to the
  // end, giving "abc".
  static std::string Header(const std::string& line, const std::string& name) {
    size_t p = line.find("\t" + name + ": ");
    if (p == std::string::npos) return "<absent>";
    p += name.size() + 3;
    return line.substr(p, line.find('\t', p) - p);
  }
  // First store's subsidiary and store SID.
  static std::pair<std::string, std::string> FirstStore() {
    // A fresh store query, whose cursor stands on its first row.
    auto stores = PrismAPI->QueryStores();
    EXPECT_FALSE(stores->Eof());
    return {stores->Current()->Values("subsidiary_sid"), stores->Current()->Values("sid")};
  }
  // Counts rows from the current position, not from First(), and crosses page boundaries through
  // Next. Every row must carry a quantity line.
  static int WalkCount(TTavrioDataset& ds) {
    int n = 0;
    for (; !ds.Eof(); ds.Next()) {
      EXPECT_NE(ds.Current()->IndexOfName("quantity"), -1);
      ++n;
    }
    return n;
  }
};

// The client sends a bare auth request, then a second one carrying the nonce back with its
// computed response and the credentials, then sit with the session token. Afterwards the only
// default header is that token. Disconnecting sends stand with the same token and resets both
// globals.
TEST_F(PrismSimTest, HandshakeSeatingAndDisconnect) {
  TPrismSimProcess sim;
  ASSERT_TRUE(Connect(sim));
  ASSERT_TRUE(PrismLogin && PrismAPI);
  EXPECT_TRUE(PrismLogin->Seated());
  const std::string token = PrismLogin->AuthToken();
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(PrismAPI->PrismHeaders()->Items(), std::vector<std::string>{"Auth-Session: " + token});

  auto auth = Lines(sim, "auth");
  ASSERT_EQ(auth.size(), 2u);
  EXPECT_EQ(auth[0], "GET /v1/rest/auth");
  const std::string nonce = Header(auth[1], "Auth-Nonce");
  EXPECT_EQ(auth[1].substr(0, auth[1].find('\t')), "GET /v1/rest/auth?usr=sysadmin&pwd=sysadmin");
  EXPECT_EQ(Header(auth[1], "Auth-Nonce-Response"), TNonce::ComputeNonceResponse(nonce));
  auto sit = Lines(sim, "sit");
  ASSERT_EQ(sit.size(), 1u);
  EXPECT_EQ(sit[0], "GET /v1/rest/sit?ws=WS1\tAuth-Session: " + token);

  DisconnectFromPrism();
  EXPECT_FALSE(PrismLogin);
  EXPECT_FALSE(PrismAPI);
  auto stand = Lines(sim, "stand");
  ASSERT_EQ(stand.size(), 1u);
  EXPECT_EQ(stand[0], "GET /v1/rest/stand\tAuth-Session: " + token);
}

// A refused password still costs both auth requests, but no sit follows and neither global is set.
TEST_F(PrismSimTest, WrongPasswordSendsNoSitAndLeavesNothing) {
  TPrismSimProcess sim;
  EXPECT_FALSE(Connect(sim, "sysadmin", "wrong"));
  EXPECT_FALSE(PrismLogin);
  EXPECT_FALSE(PrismAPI);
  EXPECT_EQ(Lines(sim, "auth").size(), 2u);
  EXPECT_TRUE(Lines(sim, "sit").empty());

  // The login's own failure: the HTTP client's exception, unchanged.
  TPrismLogin login(nullptr, "");
  // Calling Login directly surfaces the HTTP client's exception, with the status line as its
  // message, and leaves the token empty.
  login.SetServerName(sim.Host());
  login.SetServerPort(sim.Port());
  login.SetUsername("sysadmin");
  login.SetPassword("wrong");
  try {
    login.Login();
    ADD_FAILURE() << "accepted";
  } catch (const EHttpException& e) {
    EXPECT_EQ(e.Message(), "HTTP/1.1 401 Unauthorized");
  }
  EXPECT_EQ(login.AuthToken(), "");
}

TEST_F(PrismSimTest, PasswordWithQuerySyntaxIsAccepted) {
  TPrismSimProcess sim({"--user", "a b", "--password", "p&ss=w%rd#+1"});
  ASSERT_TRUE(Connect(sim, "a b", "p&ss=w%rd#+1"));
  auto auth = Lines(sim, "auth");
  ASSERT_EQ(auth.size(), 2u);
  // Credentials are percent-encoded: space becomes %20, & becomes %26, = becomes %3D, % becomes
  // %25, # becomes %23 and + becomes %2B, so none of them can end or split a parameter.
  EXPECT_EQ(auth[1].substr(0, auth[1].find('\t')), "GET /v1/rest/auth?usr=a%20b&pwd=p%26ss%3Dw%25rd%23%2B1");
}

TEST_F(PrismSimTest, WorkstationNameIsEncoded) {
  TPrismSimProcess sim;
  ASSERT_TRUE(Connect(sim, "sysadmin", "sysadmin", "Back Office&1"));
  auto sit = Lines(sim, "sit");
  ASSERT_EQ(sit.size(), 1u);
  // The same encoding applies to the workstation: Back Office&1 becomes Back%20Office%261.
  EXPECT_EQ(sit[0].substr(0, sit[0].find('\t')), "GET /v1/rest/sit?ws=Back%20Office%261");
}

// Connecting again while connected first stands the old seat with the old token, then repeats the
// full handshake and gets a new token.
TEST_F(PrismSimTest, ConnectWhileConnectedStandsTheOldSeatFirst) {
  TPrismSimProcess sim;
  ASSERT_TRUE(Connect(sim));
  const std::string oldToken = PrismLogin->AuthToken();
  ASSERT_TRUE(Connect(sim));
  EXPECT_NE(PrismLogin->AuthToken(), oldToken);
  auto lines = sim.RequestLines();
  // auth, auth, sit, then stand (old token), auth, auth, sit
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[3], "GET /v1/rest/stand\tAuth-Session: " + oldToken);
  EXPECT_EQ(lines[4], "GET /v1/rest/auth");
}

TEST_F(PrismSimTest, RefusedLogin) {
  TPrismSimProcess sim({"--refuse-login"});
  EXPECT_FALSE(Connect(sim));
  EXPECT_FALSE(PrismLogin);
  EXPECT_TRUE(Lines(sim, "sit").empty());
  // With logins refused, the direct Login call wraps the status in the login's own message text,
  // which is compared exactly.
  TPrismLogin login(nullptr, "");
  login.SetServerName(sim.Host());
  login.SetServerPort(sim.Port());
  try {
    login.Login();
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Authorization service was not available:  HTTP/1.1 401 Unauthorized ()");
  }
}

TEST_F(PrismSimTest, UnreachableServer) {
  int port;
  {
    TPrismSimProcess sim;
    port = sim.Port();
  }
  EXPECT_FALSE(ConnectToPrism("127.0.0.1", port, "sysadmin", "sysadmin", "WS1"));
  EXPECT_FALSE(PrismLogin);
  TPrismLogin login(nullptr, "tok");
  login.SetServerName("127.0.0.1");
  login.SetServerPort(port);
  try {
    // Stand and Sit on a fresh login each raise an error with a fixed prefix and nothing after it,
    // and a failed Sit leaves the login unseated.
    login.Stand();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to unseat workstation: ");
  }
  try {
    login.Sit("WS");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to seat workstation: ");
  }
  EXPECT_FALSE(login.Seated());
}

TEST_F(PrismSimTest, QueriesAreSentAsListed) {
  // Three items and two stores. Store numbers must stay under 254, as the store filter asks.
  TPrismSimProcess sim({"--items", "3", "--stores", "2"});
  ASSERT_TRUE(Connect(sim));
  auto [sbs, store] = FirstStore();
  auto stores = PrismAPI->QueryStores();
  for (; !stores->Eof(); stores->Next()) EXPECT_LT(std::stoi(stores->Current()->Values("store_number")), 254);
  auto vendors = PrismAPI->QueryVendors();
  EXPECT_FALSE(vendors->Eof());
  EXPECT_FALSE(vendors->Current()->Values("vend_code").empty());
  auto inv = PrismAPI->QueryInventory(sbs, store, 0, "");
  EXPECT_EQ(WalkCount(*inv), 3);
  // '&' and '#' in a SID stay inside the filter parameter
  auto weird = PrismAPI->QueryInventory("", "1&pagesize=1#x", 0, "");
  // The SID with query syntax is percent-encoded inside the filter, so it matches nothing and
  // gives an empty result rather than changing the page size.
  EXPECT_TRUE(weird->Eof());

  auto target = [](const std::string& l) { return l.substr(0, l.find('\t')); };
  // Every query asks for 1000 rows per page, starting at page 1.
  const std::string tail = "&pagesize=1000&pageno=1";
  // Index 0 is FirstStore's request, the first store query sent.
  EXPECT_EQ(target(Lines(sim, "store")[0]),
            "GET /v1/rest/store?cols=*&filter=((active,eq,1)AND(store_number,lt,254))&sorts=subsidiary_number,asc;"
            "store_number,asc" + tail);
  EXPECT_EQ(target(Lines(sim, "vendor")[0]), "GET /v1/rest/vendor?cols=*&filter=(active,eq,1)AND(archived,eq,0)" + tail);
  auto inventory = Lines(sim, "inventory");
  ASSERT_EQ(inventory.size(), 2u);
  EXPECT_EQ(target(inventory[0]),
            "GET /v1/rest/inventory?cols=sid,upc,sbsinventoryqty.quantity,sbsinventoryqty.so_ordered_quantity,"
            "sbsinventoryqty.to_outgoing_ordered_quantity&filter=((active,eq,1)AND(sbsinventoryqty.subsidiary_sid,eq," +
                sbs + ")AND(sbsinventoryqty.store_sid,eq," + store + "))" + tail);
  EXPECT_EQ(target(inventory[1]),
            "GET /v1/rest/inventory?cols=sid,upc,sbsinventoryqty.quantity,sbsinventoryqty.so_ordered_quantity,"
            "sbsinventoryqty.to_outgoing_ordered_quantity&filter=((active,eq,1)AND(sbsinventoryqty.subsidiary_sid,eq,)"
            "AND(sbsinventoryqty.store_sid,eq,1%26pagesize%3D1%23x))" + tail);
  // Data requests carry the session token as a header.
  EXPECT_EQ(Header(inventory[0], "Auth-Session"), PrismLogin->AuthToken());
}

TEST_F(PrismSimTest, InventoryPagingAtPageBoundaries) {
  struct Case {
    int items, pages;
  } cases[] = {{0, 1}, {999, 1}, {1000, 2}, {1001, 2}};
  for (const auto& c : cases) {
    TPrismSimProcess sim({"--items", std::to_string(c.items), "--stores", "1", "--subsidiaries", "1"});
    ASSERT_TRUE(Connect(sim));
    auto [sbs, store] = FirstStore();
    auto inv = PrismAPI->QueryInventory(sbs, store, 0, "");
    EXPECT_EQ(inv->Eof(), c.items == 0);
    if (c.items == 0) {
      EXPECT_EQ(inv->First(), nullptr);
    }
    EXPECT_EQ(WalkCount(*inv), c.items) << c.items;
    auto lines = Lines(sim, "inventory");
    ASSERT_EQ(static_cast<int>(lines.size()), c.pages) << c.items;
    for (int p = 0; p < c.pages; ++p)
      EXPECT_NE(lines[p].find("&pagesize=1000&pageno=" + std::to_string(p + 1) + "\t"), std::string::npos);
    DisconnectFromPrism();
  }
}

TEST_F(PrismSimTest, FirstAfterPageThreeRefetchesPageOne) {
  // 2500 items make pages of 1000, 1000 and 500. From row 1, 2200 Next calls reach row 2201, which
  // is on page 3. First() then fetches page 1 again as the fourth request.
  TPrismSimProcess sim({"--items", "2500", "--stores", "1", "--subsidiaries", "1"});
  ASSERT_TRUE(Connect(sim));
  auto [sbs, store] = FirstStore();
  auto inv = PrismAPI->QueryInventory(sbs, store, 0, "");
  const std::string firstSid = inv->Current()->Values("sid");
  for (int i = 0; i < 2200; ++i) ASSERT_NE(inv->Next(), nullptr);
  EXPECT_EQ(inv->PageNum(), 3);
  TStringList* first = inv->First();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Values("sid"), firstSid);
  auto lines = Lines(sim, "inventory");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[3].find("&pageno=1\t"), std::string::npos);
}

// Each fault of the simulator, met on page 2 of a walk (or on the first page).
TEST_F(PrismSimTest, InjectedFaults) {
  struct Case {
    std::vector<std::string> args;
    std::string what;  // expected in the message
    int code;          // -1: EPrismDataError; otherwise EHttpException with this ErrorCode
  } cases[] = {
      {{"--error-page", "2"}, "HTTP/1.1 500 Internal Server Error", 500},
      {{"--error-page", "2", "--error-status", "503"}, "HTTP/1.1 503", 503},
      {{"--malformed-page", "2"}, "Invalid page from RPS", -1},
      {{"--missing-qty-page", "2"}, "no \"sbsinventoryqtys\"", -1},
      {{"--drop-page", "2"}, "", 0},
      // Answers that are not errors to HTTP but carry no data: never the end of the result.
      {{"--no-content-page", "2"}, "page 2 was answered with HTTP status 204", -1},
      {{"--redirect-page", "2"}, "page 2 was answered with HTTP status 302", -1},
  };
  for (const auto& c : cases) {
    // 1500 items make page 1 a full 1000 rows and page 2 the remaining 500.
    std::vector<std::string> args = {"--items", "1500", "--stores", "1", "--subsidiaries", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    TPrismSimProcess sim(args);
    ASSERT_TRUE(Connect(sim)) << c.what;
    auto [sbs, store] = FirstStore();
    auto inv = PrismAPI->QueryInventory(sbs, store, 0, "");
    // 999 Next calls reach row 1000, the last of page 1, so the following Next must fetch page 2
    // and meet the fault.
    for (int i = 0; i < 999; ++i) ASSERT_NE(inv->Next(), nullptr);
    try {
      inv->Next();
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const EHttpException& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << e.Message();
      EXPECT_NE(e.Message().find(c.what), std::string::npos) << e.Message();
      // A dropped connection shows as ErrorCode 0 with an empty expected text, which find matches
      // anywhere, so only a non-empty message is checked.
      if (c.code == 0) {
        EXPECT_FALSE(e.Message().empty());
      }
    } catch (const EPrismDataError& e) {
      // Data errors, including the 204 and 302 answers, must be the cases marked -1.
      EXPECT_EQ(c.code, -1) << e.Message();
      EXPECT_NE(e.Message().find(c.what), std::string::npos) << e.Message();
    }
    DisconnectFromPrism();
  }
}

TEST_F(PrismSimTest, DelayedServerStillAnswers) {
  // Answers delayed by 300 ms must still be waited for and give all five rows.
  TPrismSimProcess sim({"--delay-ms", "300", "--items", "5"});
  ASSERT_TRUE(Connect(sim));
  auto [sbs, store] = FirstStore();
  auto inv = PrismAPI->QueryInventory(sbs, store, 0, "");
  EXPECT_EQ(WalkCount(*inv), 5);
}

TEST_F(PrismSimTest, ErrorOnFirstPageFailsTheQuery) {
  TPrismSimProcess sim({"--error-page", "1"});
  ASSERT_TRUE(Connect(sim));
  // A failing first page fails the query call itself, before any row is returned.
  EXPECT_THROW(PrismAPI->QueryStores(), EHttpException);
}

TEST_F(PrismSimTest, DisconnectWithoutConnectionRaises) {
  // TearDown left both globals empty, so there is nothing to disconnect.
  EXPECT_THROW(DisconnectFromPrism(), Exception);
}

}  // namespace
