// The simulator as its users meet it: a real process on a loopback port, spoken to over HTTP.
#include <gtest/gtest.h>
#include <httplib.h>
#include <simdjson.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>
#include <thread>

#include "prism-sim/PrismSimProcess.h"

using tavrio::test::TPrismSimProcess;

namespace {

// The authentication service's arithmetic, written out again here on purpose.
std::string Answer(const std::string& nonce) {
  // Worked example: nonce "1300" gives 1300 / 13 = 100, then 100 % 99999 = 100, then times 17 =
  // "1700". std::stoll throws on a nonce that is not a number.
  const long long n = std::stoll(nonce);
  return std::to_string((n / 13) % 99999 * 17);
}

// One JSON object of a page. Plain members are kept by text; the entries of its sbsinventoryqtys
// array are kept apart, each with its own key order.
struct TRow {
  std::vector<std::string> Names;  // member order
  // Every member except sbsinventoryqtys, keyed by name and valued through Text.
  std::map<std::string, std::string> Values;
  // True whenever the member exists, even with an empty array; the missing-quantity fault check
  // relies on telling its absence apart.
  bool HasQtys = false;
  std::vector<std::map<std::string, std::string>> Qtys;
  // Key order of each quantity object, parallel to Qtys.
  std::vector<std::vector<std::string>> QtyNames;
};

// Gives comparable text for any JSON value: strings without quotes, null and booleans as words,
// numbers and nested values as minified JSON, so 2.5 becomes "2.5" and -3 becomes "-3".
std::string Text(simdjson::dom::element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::STRING: return std::string(std::string_view(e));
    case simdjson::dom::element_type::NULL_VALUE: return "null";
    case simdjson::dom::element_type::BOOL: return bool(e) ? "true" : "false";
    default: return simdjson::minify(e);
  }
}

// A page as rows; raises simdjson_error for text that is not a JSON array of objects.
std::vector<TRow> Rows(const std::string& body) {
  simdjson::dom::parser parser;
  std::vector<TRow> rows;
  // Used as values, get_array and get_object throw simdjson_error on the wrong type; the
  // malformed-page test detects a broken body this way.
  simdjson::dom::array array = parser.parse(body).get_array();
  for (simdjson::dom::element e : array) {
    TRow row;
    simdjson::dom::object object = e.get_object();
    for (auto [key, value] : object) {
      // The sbsinventoryqtys key itself is recorded in Names too, so member-order checks include
      // it.
      row.Names.emplace_back(key);
      if (key == "sbsinventoryqtys") {
        row.HasQtys = true;
        simdjson::dom::array qtys = value.get_array();
        for (simdjson::dom::element q : qtys) {
          std::map<std::string, std::string> m;
          std::vector<std::string> names;
          simdjson::dom::object qo = q.get_object();
          for (auto [qk, qv] : qo) {
            m[std::string(qk)] = Text(qv);
            names.emplace_back(qk);
          }
          row.Qtys.push_back(m);
          row.QtyNames.push_back(names);
        }
      } else {
        row.Values[std::string(key)] = Text(value);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// A client as the connector uses one: request texts sent exactly as written.
class TClient {
 public:
  explicit TClient(const TPrismSimProcess& sim) : FHttp(sim.Host(), sim.Port()) {
    // Without URL encoding, parentheses, commas, semicolons and %-escapes reach the simulator byte
    // for byte; the request-log and percent-decoding tests compare against exactly that text.
    FHttp.set_url_encode(false);
    // The default read limit is 20 s. Tests that wait for a withheld answer lower it through
    // Http() and restore it afterwards.
    FHttp.set_read_timeout(20, 0);
  }

  httplib::Result Get(const std::string& pathAndQuery, const httplib::Headers& headers = {}) {
    return FHttp.Get(pathAndQuery.c_str(), headers);
  }
  httplib::Result Rest(const std::string& resource) {
    httplib::Headers h;
    // An empty Token sends no session header at all, which the session test uses for its steps
    // without a token.
    if (!Token.empty()) h.emplace("Auth-Session", Token);
    return Get("/v1/rest/" + resource, h);
  }
  std::string Nonce() {
    auto r = Get("/v1/rest/auth");
    EXPECT_TRUE(r);
    // Returns an empty string when no answer came; the EXPECT above has already failed the test by
    // then.
    return r ? r->get_header_value("Auth-Nonce") : "";
  }
  httplib::Result Answer(const std::string& nonce, const std::string& response, const std::string& credentials) {
    // The nonce and the computed answer travel as headers, the credentials as the query string.
    return Get("/v1/rest/auth?" + credentials, {{"Auth-Nonce", nonce}, {"Auth-Nonce-Response", response}});
  }
  void LoginAndSit(const std::string& credentials = "usr=sysadmin&pwd=sysadmin") {
    const std::string nonce = Nonce();
    // ::Answer picks the free function; a bare Answer here would name this member.
    auto r = Answer(nonce, ::Answer(nonce), credentials);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    Token = r->get_header_value("Auth-Session");
    ASSERT_FALSE(Token.empty());
    // Seats the session on workstation WS1. Until then the data resources answer 403.
    auto sit = Rest("sit?ws=WS1");
    ASSERT_TRUE(sit);
    ASSERT_EQ(sit->status, 200);
  }
  // Body of a 200 answer (fails the test otherwise).
  std::string Body(const std::string& resource) {
    // Failures are recorded with EXPECT, so the body is returned whatever the status, or an empty
    // string when no answer came.
    auto r = Rest(resource);
    EXPECT_TRUE(r) << resource;
    if (!r) return "";
    EXPECT_EQ(r->status, 200) << resource << ": " << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    return r->body;
  }
  httplib::Client& Http() { return FHttp; }

  std::string Token;

 private:
  httplib::Client FHttp;
};

// Active stores numbered below 254, ordered by subsidiary and then store number. The trailing &
// lets Page() be appended.
const std::string kStoreQuery =
    "store?cols=*&filter=((active,eq,1)AND(store_number,lt,254))&sorts=subsidiary_number,asc;store_number,asc&";
const std::string kVendorQuery = "vendor?cols=*&filter=(active,eq,1)AND(archived,eq,0)&";

// Asks for three quantity columns of the active items that have a quantity record for the given
// subsidiary and store.
std::string InventoryQuery(const std::string& sbs, const std::string& store) {
  return "inventory?cols=sid,upc,sbsinventoryqty.quantity,sbsinventoryqty.so_ordered_quantity,"
         "sbsinventoryqty.to_outgoing_ordered_quantity&filter=((active,eq,1)AND(sbsinventoryqty.subsidiary_sid,eq," +
         sbs + ")AND(sbsinventoryqty.store_sid,eq," + store + "))&";
}
// A page size of 1000 is what the paging test's expected sizes assume.
std::string Page(int n) { return "pagesize=1000&pageno=" + std::to_string(n); }

}  // namespace

// ------------------------------------------------------------------ login handshake

TEST(PrismSimLogin, SecondRequestIsChecked) {
  // Each case asks for a fresh nonce and answers it with that case's response and credentials.
  TPrismSimProcess sim;
  TClient client(sim);
  struct TCase {
    const char* Name;
    std::string (*Response)(const std::string& nonce);
    const char* Credentials;
    int Status;
  };
  // The right answer is always a multiple of 17, so adding 17 yields another well-formed but wrong
  // answer.
  const TCase cases[] = {
      {"right answer", [](const std::string& n) { return Answer(n); }, "usr=sysadmin&pwd=sysadmin", 200},
      {"answer off by 17", [](const std::string& n) { return std::to_string(std::stoll(Answer(n)) + 17); },
       "usr=sysadmin&pwd=sysadmin", 401},
      {"empty answer", [](const std::string&) { return std::string(); }, "usr=sysadmin&pwd=sysadmin", 401},
      {"wrong password", [](const std::string& n) { return Answer(n); }, "usr=sysadmin&pwd=sysadmin2", 401},
      {"wrong user", [](const std::string& n) { return Answer(n); }, "usr=admin&pwd=sysadmin", 401},
      {"no credentials", [](const std::string& n) { return Answer(n); }, "", 401},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string nonce = client.Nonce();
    ASSERT_FALSE(nonce.empty());
    EXPECT_GT(std::stoll(nonce), 0);
    auto r = client.Answer(nonce, c.Response(nonce), c.Credentials);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.Status);
    // A session token is handed out exactly when the login succeeds, and refusals carry an
    // explanatory body.
    EXPECT_EQ(r->has_header("Auth-Session"), c.Status == 200);
    if (c.Status != 200) {
      EXPECT_FALSE(r->body.empty());
    }
  }
}

TEST(PrismSimLogin, NonceMustBeIssuedAndIsUsedOnce) {
  TPrismSimProcess sim;
  TClient client(sim);
  const std::string nonce = client.Nonce();
  // Flipping one bit gives a number of the same form that the simulator never issued, so even its
  // correct answer must be refused.
  const std::string forged = std::to_string(std::stoll(nonce) ^ 0x100000);
  auto r = client.Answer(forged, Answer(forged), "usr=sysadmin&pwd=sysadmin");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  r = client.Answer(nonce, Answer(nonce), "usr=sysadmin&pwd=sysadmin");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  r = client.Answer(nonce, Answer(nonce), "usr=sysadmin&pwd=sysadmin");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401) << "a nonce answered once is spent";
}

TEST(PrismSimLogin, CredentialsArePercentDecoded) {
  // The user and password contain a space, &, =, + and %, each of which must be escaped in a
  // query.
  TPrismSimProcess sim({"--user", "ad min", "--password", "p&w=d+%"});
  TClient client(sim);
  // %20, %26, %3D, %2B and %25 stand for space, &, =, + and %, so this decodes to exactly the
  // configured pair.
  const std::string encoded = "usr=ad%20min&pwd=p%26w%3Dd%2B%25";
  client.LoginAndSit(encoded);
  // The log line holds the query still encoded, followed by the tab that starts the header part.
  EXPECT_NE(sim.ReadRequestLog().find("GET /v1/rest/auth?" + encoded + "\t"), std::string::npos)
      << "the log keeps the query as sent";
  const std::string nonce = client.Nonce();
  // Unescaped, the & ends pwd after "p", so the password compared is wrong.
  auto r = client.Answer(nonce, Answer(nonce), "usr=ad%20min&pwd=p&w=d+%");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401) << "an unescaped & splits the password";
}

TEST(PrismSimLogin, RefuseLoginAnswers401Always) {
  TPrismSimProcess sim({"--refuse-login"});
  TClient client(sim);
  // Even the first handshake step is refused, so no nonce is ever issued.
  auto r = client.Get("/v1/rest/auth");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_FALSE(r->has_header("Auth-Nonce"));
}

// ------------------------------------------------------------------ sessions and seating

TEST(PrismSimSession, ResourcesNeedTokenAndSeat) {
  TPrismSimProcess sim;
  TClient client(sim);
  struct TStep {
    const char* Resource;
    const char* Token;  // "" none, "bogus", or "login" for the real one
    int Status;
  };
  // The token from a real login is kept here and swapped in by name for each step.
  const std::string nonce = client.Nonce();
  auto login = client.Answer(nonce, Answer(nonce), "usr=sysadmin&pwd=sysadmin");
  ASSERT_TRUE(login);
  const std::string token = login->get_header_value("Auth-Session");
  // The steps run in order on one session and build on each other. Before seating, data answers
  // 403, and sit without ws is 400. After sit, the known resources answer 200 and an unknown one
  // 404. Stand unseats, so store is 403 again, and stand with no token is 401.
  const TStep steps[] = {
      {"store?cols=*", "", 401},          {"store?cols=*", "bogus", 401},   {"sit?ws=WS1", "bogus", 401},
      {"store?cols=*", "login", 403},     {"inventory?cols=sid", "login", 403}, {"sit", "login", 400},
      {"sit?ws=WS1", "login", 200},       {"store?cols=*", "login", 200},   {"vendor?cols=*", "login", 200},
      {"customer?cols=*", "login", 404},  {"stand", "login", 200},          {"store?cols=*", "login", 403},
      {"stand", "", 401},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(std::string(s.Resource) + " with token " + s.Token);
    client.Token = std::string(s.Token) == "login" ? token : s.Token;
    auto r = client.Rest(s.Resource);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, s.Status) << r->body;
  }
}

// ------------------------------------------------------------------ paging

TEST(PrismSimPaging, PageSizesAroundThePageLimit) {
  struct TCase {
    int Items;
    size_t Sizes[3];  // pages 1, 2, 3
  };
  // The sizes follow from 1000 rows per page: 1001 items give 1000 then 1, 2500 give 1000, 1000
  // and 500, and a page past the end is empty.
  for (const TCase& c : {TCase{999, {999, 0, 0}}, TCase{1000, {1000, 0, 0}}, TCase{1001, {1000, 1, 0}},
                         TCase{2500, {1000, 1000, 500}}}) {
    SCOPED_TRACE(c.Items);
    // Inactive items are generated so the active filter is exercised; the sid count below shows
    // they are left out.
    TPrismSimProcess sim({"--items", std::to_string(c.Items), "--inactive-share", "0.1", "--stores", "2"});
    TClient client(sim);
    client.LoginAndSit();
    // stores[1] is the second active store in subsidiary and store order.
    const auto stores = Rows(client.Body(kStoreQuery + Page(1)));
    ASSERT_EQ(stores.size(), 4u);
    const std::string query =
        InventoryQuery(stores[1].Values.at("subsidiary_sid"), stores[1].Values.at("sid"));
    std::set<std::string> sids;
    for (int page : {3, 1, 2}) {  // out of order on purpose: each page stands on its own
      const std::string body = client.Body(query + Page(page));
      const auto rows = Rows(body);
      EXPECT_EQ(rows.size(), c.Sizes[page - 1]) << "page " << page;
      if (rows.empty()) {
        // An empty page must be the literal empty array, not some other empty body.
        EXPECT_EQ(body, "[]");
      }
      for (const TRow& row : rows) {
        sids.insert(row.Values.at("sid"));
        // Members come in the order the cols list names them, with the quantity fields nested in
        // their own object.
        EXPECT_EQ(row.Names, (std::vector<std::string>{"sid", "upc", "sbsinventoryqtys"}));
        ASSERT_EQ(row.Qtys.size(), 1u);
        EXPECT_EQ(row.QtyNames[0],
                  (std::vector<std::string>{"quantity", "so_ordered_quantity", "to_outgoing_ordered_quantity"}));
      }
    }
    // Distinct sids across all pages equal to the item count show that pages neither overlap nor
    // skip items.
    EXPECT_EQ(sids.size(), static_cast<size_t>(c.Items)) << "pages overlap or leave items out";
  }
}

// ------------------------------------------------------------------ filters and sorts

TEST(PrismSimQueries, StoresAreFilteredAndSorted) {
  TPrismSimProcess sim({"--subsidiaries", "3", "--stores", "4"});
  TClient client(sim);
  client.LoginAndSit();
  const auto rows = Rows(client.Body(kStoreQuery + Page(1)));
  // 3 subsidiaries times 4 stores.
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[0].Names, (std::vector<std::string>{"sid", "store_number", "store_code", "store_name",
                                                      "subsidiary_sid", "subsidiary_number", "subsidiary_name",
                                                      "active"}));
  for (size_t i = 0; i < rows.size(); ++i) {
    // Rows go through the subsidiaries in blocks of four: row 5 is subsidiary 5 / 4 + 1 = 2 and
    // store 5 % 4 + 1 = 2.
    EXPECT_EQ(rows[i].Values.at("subsidiary_number"), std::to_string(i / 4 + 1));
    EXPECT_EQ(rows[i].Values.at("store_number"), std::to_string(i % 4 + 1));
    EXPECT_EQ(rows[i].Values.at("active"), "true");
  }

  // Unfiltered, each subsidiary also has an inactive store and one numbered 254 or more.
  const auto all = Rows(client.Body("store?cols=*&pagesize=1000&pageno=1"));
  // 18 = the 12 active low-numbered stores plus 3 inactive and 3 high-numbered ones.
  ASSERT_EQ(all.size(), 18u);
  int inactive = 0, high = 0;
  for (const TRow& r : all) {
    inactive += r.Values.at("active") == "false";
    high += std::stoi(r.Values.at("store_number")) >= 254;
  }
  EXPECT_EQ(inactive, 3);
  EXPECT_EQ(high, 3);

  // Descending and without the active filter, so subsidiary 3's high-numbered store comes first.
  // Store 2 lands fifth because this list also holds that subsidiary's inactive store above it.
  const auto desc = Rows(client.Body("store?cols=store_number,subsidiary_number&sorts=subsidiary_number,desc;"
                                     "store_number,desc&pagesize=5&pageno=1"));
  ASSERT_EQ(desc.size(), 5u);
  // cols narrows the members to those listed and keeps them in that order.
  EXPECT_EQ(desc[0].Names, (std::vector<std::string>{"store_number", "subsidiary_number"}));
  EXPECT_EQ(desc[0].Values.at("subsidiary_number"), "3");
  EXPECT_GE(std::stoi(desc[0].Values.at("store_number")), 254);
  EXPECT_EQ(desc[4].Values.at("subsidiary_number"), "3");
  EXPECT_EQ(desc[4].Values.at("store_number"), "2");
}

TEST(PrismSimQueries, VendorsAreFiltered) {
  TPrismSimProcess sim({"--vendors", "8"});
  TClient client(sim);
  client.LoginAndSit();
  const auto active = Rows(client.Body(kVendorQuery + Page(1)));
  // 8 active, unarchived vendors out of the 12 listed below, so 4 are generated inactive or
  // archived.
  ASSERT_EQ(active.size(), 8u);
  for (const TRow& r : active) {
    EXPECT_EQ(r.Values.at("active"), "true");
    EXPECT_EQ(r.Values.at("archived"), "false");
    EXPECT_FALSE(r.Values.at("vend_code").empty());
  }
  EXPECT_EQ(Rows(client.Body("vendor?cols=*&pagesize=1000&pageno=1")).size(), 12u);
}

TEST(PrismSimQueries, InventoryFilterPinsSubsidiaryAndStore) {
  TPrismSimProcess sim({"--subsidiaries", "2", "--stores", "2", "--items", "40", "--inactive-share", "0.25"});
  TClient client(sim);
  client.LoginAndSit();
  const auto stores = Rows(client.Body(kStoreQuery + Page(1)));
  ASSERT_EQ(stores.size(), 4u);
  // With two stores per subsidiary, rows 0 and 2 are the first stores of the two subsidiaries.
  const std::string sbs1 = stores[0].Values.at("subsidiary_sid"), store1 = stores[0].Values.at("sid");
  const std::string sbs2 = stores[2].Values.at("subsidiary_sid"), store2 = stores[2].Values.at("sid");
  struct TCase {
    std::string Query;
    size_t Rows;
  };
  // Each store lists the 40 active items; a store of the other subsidiary, an unknown store or an
  // empty SID gives none. The last two cases drop the active condition: 13 inactive items, and 40
  // + 13 = 53 in all.
  const TCase cases[] = {
      {InventoryQuery(sbs1, store1), 40},
      {InventoryQuery(sbs2, store2), 40},
      {InventoryQuery(sbs1, store2), 0},  // store of the other subsidiary
      {InventoryQuery(sbs1, "999"), 0},
      {InventoryQuery(sbs1, ""), 0},
      {"inventory?cols=sid&filter=((active,eq,0)AND(sbsinventoryqty.store_sid,eq," + store1 + "))&", 13},
      {"inventory?cols=sid,active&filter=(sbsinventoryqty.store_sid,eq," + store1 + ")&", 53},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Query);
    EXPECT_EQ(Rows(client.Body(c.Query + Page(1))).size(), c.Rows);
  }
  // Items of one subsidiary are distinct from the other's.
  const auto a = Rows(client.Body(InventoryQuery(sbs1, store1) + Page(1)));
  const auto b = Rows(client.Body(InventoryQuery(sbs2, store2) + Page(1)));
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // Different first sids show that the two subsidiaries' item lists are separate.
  EXPECT_NE(a[0].Values.at("sid"), b[0].Values.at("sid"));
}

TEST(PrismSimQueries, BadQueriesAnswer400) {
  TPrismSimProcess sim;
  TClient client(sim);
  client.LoginAndSit();
  for (const char* q : {"store?filter=((active,eq,1)", "store?filter=(active,eq,1", "store?filter=active,eq,1",
                        "store?filter=(active,xx,1)", "store?filter=(nosuch,eq,1)", "store?filter=(active,eq)",
                        "store?filter=(active,eq,1)OR(store_number,lt,3)", "store?filter=(active,eq,1)(store_number,lt,3)",
                        "store?cols=sid,nosuch", "store?sorts=store_number,up", "store?sorts=nosuch,asc",
                        "store?pagesize=abc", "store?pagesize=0", "store?pageno=0", "store?pageno=-1",
                        "inventory?cols=sbsinventoryqty.nosuch", "inventory?cols=other.quantity",
                        "vendor?cols=sbsinventoryqty.quantity"}) {
    SCOPED_TRACE(q);
    auto r = client.Rest(q);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_FALSE(r->body.empty());
  }
}

// ------------------------------------------------------------------ fixture data

const char* const kFixture = R"({
  "subsidiaries": [{"sid": "1", "number": 7, "name": "Main Co"}],
  "stores": [
    {"sid": "11", "store_number": 3, "store_code": "003", "store_name": "Downtown", "subsidiary_sid": "1"},
    {"sid": "12", "store_number": 2, "store_code": "002", "store_name": "Mall", "subsidiary_sid": "1", "active": 1},
    {"sid": "13", "store_number": 300, "store_code": "300", "store_name": "Depot", "subsidiary_sid": "1"},
    {"sid": "14", "store_number": 4, "store_name": "Closed", "subsidiary_sid": "1", "active": false}],
  "vendors": [{"vend_code": "A1", "vend_name": "Acme \"Tools\""}, {"vend_code": "B2", "archived": true}],
  "items": [
    {"sid": "100", "upc": "012", "qtys": [
      {"subsidiary_sid": "1", "store_sid": "11", "quantity": 2.5, "so_ordered_quantity": 0, "to_outgoing_ordered_quantity": 1},
      {"subsidiary_sid": "1", "store_sid": "12", "quantity": -3, "so_ordered_quantity": 1}]},
    {"sid": "101", "upc": null, "qtys": [{"subsidiary_sid": "1", "store_sid": "11", "quantity": 4}]},
    {"sid": "102", "upc": "555", "active": 0, "qtys": [{"subsidiary_sid": "1", "store_sid": "11", "quantity": 9}]},
    {"sid": "103", "upc": 777, "qtys": [{"subsidiary_sid": "1", "store_sid": "12", "quantity": 1}]}]
})";

TEST(PrismSimFixture, ServesTheFixture) {
  TPrismSimProcess sim({}, kFixture);
  TClient client(sim);
  client.LoginAndSit();

  // Only stores 11 and 12 pass the store query, since 13 is numbered 300 and 14 is inactive. Store
  // 12 comes first because its store number 2 is lower.
  const auto stores = Rows(client.Body(kStoreQuery + Page(1)));
  ASSERT_EQ(stores.size(), 2u);
  EXPECT_EQ(stores[0].Values.at("sid"), "12");  // sorted by store number
  EXPECT_EQ(stores[1].Values.at("subsidiary_number"), "7");
  EXPECT_EQ(stores[1].Values.at("subsidiary_name"), "Main Co");

  // B2 is archived, so only A1 remains, and its escaped quotes come back intact.
  const auto vendors = Rows(client.Body(kVendorQuery + Page(1)));
  ASSERT_EQ(vendors.size(), 1u);
  EXPECT_EQ(vendors[0].Values.at("vend_name"), "Acme \"Tools\"");

  const std::string body11 = client.Body(InventoryQuery("1", "11") + Page(1));
  // The raw text is checked so that 2.5 is known to go out as a JSON number, not a string.
  EXPECT_NE(body11.find("\"quantity\":2.5,"), std::string::npos) << body11;
  const auto store11 = Rows(body11);
  // Items 100 and 101 hold records for store 11; item 102 does too but is inactive.
  ASSERT_EQ(store11.size(), 2u);
  EXPECT_EQ(store11[0].Values.at("sid"), "100");
  ASSERT_EQ(store11[0].Qtys.size(), 1u) << "only the record of the store asked for";
  EXPECT_EQ(store11[0].Qtys[0].at("to_outgoing_ordered_quantity"), "1");
  // A null upc is passed through as null.
  EXPECT_EQ(store11[1].Values.at("upc"), "null");

  const auto store12 = Rows(client.Body(InventoryQuery("1", "12") + Page(1)));
  ASSERT_EQ(store12.size(), 2u);
  EXPECT_EQ(store12[0].Qtys.at(0).at("quantity"), "-3");
  EXPECT_EQ(store12[0].Qtys.at(0).at("so_ordered_quantity"), "1");
  // Item 103's numeric upc reads back as 777 through Text.
  EXPECT_EQ(store12[1].Values.at("upc"), "777");

  // Without a store condition the item carries all its records.
  const auto all = Rows(client.Body("inventory?cols=sid,sbsinventoryqty.store_sid&filter=(sid,eq,100)&"));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Qtys.size(), 2u);
}

TEST(PrismSimFixture, BadFixtureStopsTheStart) {
  // Each of these must stop the simulator before it listens, which the fixture reports as
  // runtime_error: a store pointing at an undefined subsidiary, an unknown vendor field, cut-off
  // JSON and a non-numeric quantity.
  for (const char* fixture : {R"({"stores":[{"sid":"1","store_number":1,"subsidiary_sid":"9"}]})",
                              R"({"vendors":[{"vend_code":"A","colour":"red"}]})", R"({"items":[{"sid":)",
                              R"({"items":[{"sid":"1","qtys":[{"store_sid":"2","quantity":"many"}]}]})"}) {
    SCOPED_TRACE(fixture);
    EXPECT_THROW(TPrismSimProcess({}, fixture), std::runtime_error);
  }
}

// ------------------------------------------------------------------ faults

TEST(PrismSimFaults, PageFaultSwitches) {
  struct TCase {
    std::vector<std::string> Args;
    int Page;
    // Captureless lambdas convert to this function pointer. An ASSERT inside one ends only that
    // check.
    void (*Check)(const httplib::Result& r);
  };
  // Each case names its fault switch, the page it hits and a check of that page's answer. A
  // dropped page cuts the body short, so no Result comes back at all.
  const TCase cases[] = {
      {{"--error-page", "2"}, 2,
       [](const httplib::Result& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->status, 500);
         EXPECT_EQ(r->get_header_value("Content-Type"), "text/html");
         EXPECT_NE(r->body.find("<html>"), std::string::npos);
       }},
      {{"--error-page", "1", "--error-status", "503"}, 1,
       [](const httplib::Result& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->status, 503);
       }},
      {{"--malformed-page", "2"}, 2,
       [](const httplib::Result& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->status, 200);
         EXPECT_THROW(Rows(r->body), simdjson::simdjson_error);
       }},
      {{"--missing-qty-page", "2"}, 2,
       [](const httplib::Result& r) {
         ASSERT_TRUE(r);
         const auto rows = Rows(r->body);
         ASSERT_EQ(rows.size(), 500u);
         for (const TRow& row : rows) EXPECT_FALSE(row.HasQtys);
         EXPECT_EQ(rows[0].Names, (std::vector<std::string>{"sid", "upc"}));
       }},
      {{"--drop-page", "2"}, 2, [](const httplib::Result& r) { EXPECT_FALSE(r) << "the body was cut short"; }},
      {{"--no-content-page", "2"}, 2,
       [](const httplib::Result& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->status, 204);
         EXPECT_EQ(r->body, "");
       }},
      {{"--redirect-page", "2"}, 2,
       [](const httplib::Result& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->status, 302);
         EXPECT_EQ(r->body, "");
         EXPECT_EQ(r->get_header_value("Location"), "/v1/rest/moved");
       }},
      {{"--oversized-page", "2", "--oversized-mb", "3"}, 2,
       [](const httplib::Result& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->status, 200);
         EXPECT_EQ(r->body.size(), 3u << 20);
         const auto rows = Rows(r->body);  // still the page's rows, padded with blanks
         ASSERT_EQ(rows.size(), 500u);
         EXPECT_TRUE(rows[0].HasQtys);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args[0]);
    std::vector<std::string> args = c.Args;
    // 1500 items in one subsidiary put 1000 rows on page 1 and the remaining 500 on page 2, which
    // the checks count on.
    args.insert(args.end(), {"--items", "1500", "--subsidiaries", "1"});
    TPrismSimProcess sim(args);
    TClient client(sim);
    client.LoginAndSit();
    // Page faults hit every collection, so this query needs no store list first.
    const std::string query = "inventory?cols=sid,upc,sbsinventoryqty.quantity&filter=(active,eq,1)&";
    // healthy is the other of the two pages: 2 when the fault is on page 1, otherwise 1.
    const int healthy = c.Page == 1 ? 2 : 1;
    const auto rows = Rows(client.Body(query + Page(healthy)));  // the other page is untouched
    EXPECT_EQ(rows.size(), healthy == 1 ? 1000u : 500u);
    if (!rows.empty()) {
      EXPECT_TRUE(rows[0].HasQtys);
    }
    // Rest returns the raw result, so checks can see a missing answer or a non-200 status.
    c.Check(client.Rest(query + Page(c.Page)));
  }
}

TEST(PrismSimFaults, DelayHoldsEveryAnswer) {
  TPrismSimProcess sim({"--delay-ms", "4000"});
  TClient client(sim);
  auto faults = client.Get("/sim/faults");
  ASSERT_TRUE(faults);
  EXPECT_NE(faults->body.find("\"delay_ms\":4000"), std::string::npos) << faults->body;
  // A 0.3 s read limit against a 4 s delay: the request must time out.
  client.Http().set_read_timeout(0, 300000);
  EXPECT_FALSE(client.Get("/v1/rest/auth")) << "answered before the delay ran out";
  // The limit is raised again before the control request.
  client.Http().set_read_timeout(20, 0);
  auto set = client.Http().Post("/sim/faults?delay_ms=0");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  // With the delay cleared, 0.3 s is enough.
  client.Http().set_read_timeout(0, 300000);
  auto r = client.Get("/v1/rest/auth");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(PrismSimFaults, ControlEndpointSetsAndResets) {
  TPrismSimProcess sim({"--error-page", "3"});
  TClient client(sim);
  client.LoginAndSit();
  const std::string q = "vendor?cols=*&pagesize=2&pageno=";
  // The command-line fault makes page 3 fail while page 1 is served.
  EXPECT_EQ(client.Rest(q + "3")->status, 500);
  EXPECT_EQ(client.Rest(q + "1")->status, 200);

  // Settings can also come as a form body. The new error_page replaces the old one, so page 3 is
  // served again and page 1 fails with 502.
  auto set = client.Http().Post("/sim/faults", "error_page=1&error_status=502&refuse_login=true",
                                "application/x-www-form-urlencoded");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  EXPECT_EQ(client.Rest(q + "1")->status, 502);
  EXPECT_EQ(client.Rest(q + "3")->status, 200);
  EXPECT_EQ(client.Get("/v1/rest/auth")->status, 401);

  // A non-numeric page, an unknown setting name and status 42 are each refused.
  for (const char* bad : {"/sim/faults?error_page=x", "/sim/faults?colour=1", "/sim/faults?error_status=42"}) {
    auto r = client.Http().Post(bad);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad;
  }

  ASSERT_EQ(client.Get("/sim/reset")->status, 200);  // back to the command line's faults
  EXPECT_EQ(client.Rest(q + "1")->status, 200);
  EXPECT_EQ(client.Rest(q + "3")->status, 500);
  // Reset also lifts refuse_login.
  EXPECT_EQ(client.Get("/v1/rest/auth")->status, 200);
}

// Page faults scoped to one store: its inventory fails, every other query is served; the
// control endpoint sets and clears the scope.
TEST(PrismSimFaults, FaultStoreLimitsPageFaultsToOneStore) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "2", "--items", "10", "--error-page", "1"});
  TClient client(sim);
  client.LoginAndSit();
  EXPECT_EQ(client.Rest(kStoreQuery + Page(1))->status, 500) << "unscoped, the fault hits every collection";
  // Scopes the page faults to the second store; its SID is checked below against the store list.
  ASSERT_EQ(client.Http().Post("/sim/faults?fault_store=600000000000100002")->status, 200);
  const auto stores = Rows(client.Body(kStoreQuery + Page(1)));
  ASSERT_EQ(stores.size(), 2u);
  ASSERT_EQ(stores[1].Values.at("sid"), "600000000000100002");
  const std::string sbs = stores[0].Values.at("subsidiary_sid");
  // Store 0's inventory is outside the scope and is fully served: all 10 items.
  EXPECT_EQ(Rows(client.Body(InventoryQuery(sbs, stores[0].Values.at("sid")) + Page(1))).size(), 10u);
  EXPECT_EQ(client.Rest(InventoryQuery(sbs, stores[1].Values.at("sid")) + Page(1))->status, 500);
  // A SID that only starts like the faulty one is another store.
  EXPECT_EQ(client.Rest(InventoryQuery(sbs, "6000000000001000021") + Page(1))->status, 200);
  EXPECT_NE(client.Get("/sim/faults")->body.find("\"fault_store\":\"600000000000100002\""), std::string::npos);
  // %2C is a comma, so this asks for two stores and is refused.
  EXPECT_EQ(client.Http().Post("/sim/faults?fault_store=1%2C2")->status, 400);
  // An empty value clears the scope, after which the fault hits every collection again.
  ASSERT_EQ(client.Http().Post("/sim/faults?fault_store=")->status, 200);
  EXPECT_EQ(client.Rest(InventoryQuery(sbs, stores[0].Values.at("sid")) + Page(1))->status, 500);
}

// A trickled page is held back byte by byte; stopping the simulator ends it at once.
TEST(PrismSimFaults, TrickledPageHoldsTheBodyBack) {
  TPrismSimProcess sim({"--trickle-page", "1", "--trickle-ms", "2000"});
  TClient client(sim);
  client.LoginAndSit();
  const std::string query = "vendor?cols=vend_code&pagesize=1&pageno=";
  // Each byte waits 2 s, so a 0.5 s read limit receives nothing.
  client.Http().set_read_timeout(0, 500000);
  EXPECT_FALSE(client.Rest(query + "1")) << "the first byte came before its pause";
  client.Http().set_read_timeout(20, 0);
  EXPECT_EQ(client.Rest(query + "2")->status, 200) << "other pages are untouched";

  // At 1 ms per byte the same page arrives whole within the normal timeout.
  auto set = client.Http().Post("/sim/faults?trickle_ms=1");
  ASSERT_TRUE(set);
  ASSERT_EQ(set->status, 200);
  auto slow = client.Rest(query + "1");
  ASSERT_TRUE(slow);
  EXPECT_EQ(Rows(slow->body).size(), 1u);

  ASSERT_EQ(client.Http().Post("/sim/faults?trickle_ms=60000")->status, 200);
  // Log lines are counted now; the helper thread's four requests come after them.
  const size_t logged = sim.RequestLines().size();
  // The waiting client runs on its own thread with a 60 s limit, because its answer only ends when
  // the simulator stops.
  std::thread waiting([&sim] {
    TClient other(sim);
    other.Http().set_read_timeout(60, 0);
    other.LoginAndSit();
    other.Rest("vendor?cols=vend_code&pagesize=1&pageno=1");
  });
  while (sim.RequestLines().size() < logged + 4)  // nonce, login, sit, then the trickled page
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Stop sends SIGTERM and kills after 10 s, and a kill yields -1. So 0 shows the simulator exited
  // by itself while a 60 s pause per byte was pending.
  EXPECT_EQ(sim.Stop(), 0) << "a trickling answer kept the simulator from stopping (killed)";
  waiting.join();
}

// curl -X POST sends no body and no Content-Length; the parameters in the query still count.
TEST(PrismSimFaults, ControlEndpointTakesAPostWithoutBody) {
  TPrismSimProcess sim;
  // Sends a hand-written request over a plain socket, so no client library adds a body or
  // Content-Length. Returns everything read until the server closes or 10 s pass without data, or
  // an empty string when connecting or writing fails.
  auto raw = [&sim](const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(sim.Port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      timeval tv{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char buf[4096];
      // Connection: close in each request makes the server end the stream, which ends this loop.
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
  };
  const std::string answer =
      raw("POST /sim/faults?no_content_page=2&redirect_page=3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  TClient client(sim);
  const std::string faults = client.Get("/sim/faults")->body;
  // Both settings from the query took effect and are listed side by side in the state text.
  EXPECT_NE(faults.find("\"no_content_page\":2,\"redirect_page\":3"), std::string::npos) << faults;
  // A trickle of zero ms is refused, and reset can also be reached by POST.
  EXPECT_EQ(raw("POST /sim/faults?trickle_ms=0 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
  EXPECT_EQ(raw("POST /sim/reset HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_NE(client.Get("/sim/faults")->body.find("\"no_content_page\":0"), std::string::npos);
}

// ------------------------------------------------------------------ request log

TEST(PrismSimLog, RecordsEachRequestAsReceived) {
  TPrismSimProcess sim;
  TClient client(sim);
  const std::string nonce = client.Nonce();
  const std::string answer = Answer(nonce);
  auto login = client.Answer(nonce, answer, "usr=sysadmin&pwd=sysadmin");
  ASSERT_TRUE(login);
  const std::string token = login->get_header_value("Auth-Session");
  client.Token = token;
  // %20 stays encoded in the log, as it was sent.
  client.Rest("sit?ws=Back%20Office");
  client.Rest("store?cols=*&filter=((active,eq,1)AND(store_number,lt,254))&sorts=subsidiary_number,asc;"
              "store_number,asc&pagesize=1000&pageno=1");
  client.Rest("nothing/here");
  client.Get("/sim/faults");  // control requests stay out of the log

  // Each line is the method and the path with its query as received, then the request's auth
  // headers after tabs. The first nonce request has none, and the unknown resource is logged like
  // any other.
  const std::vector<std::string> expected = {
      "GET /v1/rest/auth",
      "GET /v1/rest/auth?usr=sysadmin&pwd=sysadmin\tAuth-Nonce: " + nonce + "\tAuth-Nonce-Response: " + answer,
      "GET /v1/rest/sit?ws=Back%20Office\tAuth-Session: " + token,
      "GET /v1/rest/store?cols=*&filter=((active,eq,1)AND(store_number,lt,254))&sorts=subsidiary_number,asc;"
      "store_number,asc&pagesize=1000&pageno=1\tAuth-Session: " + token,
      "GET /v1/rest/nothing/here\tAuth-Session: " + token,
  };
  EXPECT_EQ(sim.RequestLines(), expected);
  auto over = client.Get("/sim/requests");
  ASSERT_TRUE(over);
  // /sim/requests serves the same text as the file.
  EXPECT_EQ(over->body, sim.ReadRequestLog());

  client.Get("/sim/reset");
  // Reset empties the served log but not the file.
  EXPECT_EQ(client.Get("/sim/requests")->body, "");
  EXPECT_EQ(sim.RequestLines().size(), expected.size()) << "the file keeps what it has";
  EXPECT_EQ(sim.Stop(), 0) << "SIGTERM ends it cleanly";
}
