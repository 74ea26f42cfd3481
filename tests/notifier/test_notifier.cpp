// The support notifier against an in-test support server on loopback: the envelope on
// the wire, the answers and what each leaves in the log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "SupportServer.h"
#include "service/uKwCrypt.h"
#include "service/uKwNotifySupport.h"
#include "shared/uKwDateTime.h"
#include "shared/uKwExceptions.h"
#include "shared/uKwLogging.h"
#include "shared/uTavrioDeployment.h"

namespace tavrio {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "K7#pQ2!vR9xZ4mW8";
constexpr const char* kIV = "1F2E3D4C5B6A7988";
constexpr const char* kInstallation = "ORVEX-TEST-0042";

// Counts non-overlapping matches, because each search resumes after the end of the previous match:
// "aa" in "aaaa" counts 2, not 3.
int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A unique folder with a deployment file and the log, the global logger started in it
// and the clock stopped at 29 February 2024 13:45:07.089.
class NotifierTest : public ::testing::Test {
 protected:
  // Each test gets its own folder named from the process id, the test name and a counter, so
  // parallel runs and repeated tests never share a log or deployment file. Any leftover folder of
  // the same name is removed first.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    FDir = fs::temp_directory_path() /
           ("notifier-" + std::to_string(::getpid()) + "-" + info->name() + "-" + std::to_string(++FCounter));
    fs::remove_all(FDir);
    fs::create_directories(FDir);
    // Fixing the clock is what makes the expected Timestamp "20240229134507089" and EventDatetime
    // "02/29/2024 13:45:07.089" exact in every envelope.
    SetClock([] { return EncodeDateTime({2024, 2, 29, 13, 45, 7, 89}); });
    // LogDir is set before StartGlobalLogging, so the log lands under the test folder; later tests
    // clear FDir/logs to start a fresh file.
    LogDir = (FDir / "logs").string() + "/";
    StartGlobalLogging("NotifierTest", false);
  }
  // Logging ends before the folder is removed. The clock is reset so later tests see real time.
  // The error_code overload keeps a failed removal from throwing out of teardown.
  void TearDown() override {
    EndGlobalLogging();
    ResetClock();
    std::error_code ec;
    fs::remove_all(FDir, ec);
  }

  void Deploy(const std::string& lines) {
    const fs::path file = FDir / "TavrioPrismDeploy.ini";
    // The temporary stream is flushed and closed at the end of this statement, so LoadDeployment
    // reads the whole text.
    std::ofstream(file) << lines;
    LoadDeployment(file.string());
  }
  void DeployFor(const test::TSupportServer& server) {
    // Points the notifier at the in-test server on loopback, with the same key and IV the server
    // deciphers with.
    Deploy("supporthost=127.0.0.1\nsupportport=" + std::to_string(server.Port()) + "\nsupportkey=" + kKey +
           "\nsupportiv=" + kIV + "\ninstallationid=" + kInstallation + "\n");
  }
  // Ends the log and returns its text.
  std::string LogText() {
    // The path is taken while the logger still exists. With no logger running the path is empty,
    // the open fails and the result is "".
    std::string path = GlobalLogger ? GlobalLogger->OutputPath() : std::string();
    EndGlobalLogging();
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  fs::path FDir;
  // Shared by every fixture instance, so each SetUp gets a new suffix even when the same test runs
  // repeatedly.
  static inline int FCounter = 0;
};

TEST_F(NotifierTest, EachOperationSendsOneEnvelopeInTheWireFormat) {
  test::TSupportServer server(kKey, kIV);
  DeployFor(server);
  // One answer serves every post, so all six cases should log a success.
  server.Answer(server.Response("rsSuccess", ""));

  struct TCase {
    std::function<void(TSupportNotifier&)> Call;
    const char* LogType;
    const char* Level;
    const char* Message;
    const char* Area;
  };
  // Built outside the lambdas and captured by reference; it outlives the loop that calls them.
  const EConvertError error("'x1' is not a valid integer");
  const TCase cases[] = {
      {[](TSupportNotifier& n) { n.Info(kInstallation, 5, "a \"quoted\" word", "Scan \"A\""); }, "INFO", "5",
       "a 'quoted' word", "Scan \"A\""},
      {[](TSupportNotifier& n) { n.Warning(kInstallation, 3, "low disk", "Batch"); }, "WARNING", "3", "low disk",
       "Batch"},
      {[](TSupportNotifier& n) { n.Alert(kInstallation, 1, "The Tavrio service has restarted.", "Connector.Enable"); },
       "ALERT", "1", "The Tavrio service has restarted.", "Connector.Enable"},
      {[](TSupportNotifier& n) { n.Error(kInstallation, "disk full", "TransmitBatch"); }, "ERROR", "0", "disk full",
       "TransmitBatch"},
      {[&error](TSupportNotifier& n) { n.Exc(kInstallation, error, "ScanInventory while calling TransmitBatch"); },
       "EXCEPTION", "0", "EConvertError: 'x1' is not a valid integer", "ScanInventory while calling TransmitBatch"},
      {[](TSupportNotifier& n) { n.Log(kInstallation, -7, "", "CUSTOM", ""); }, "CUSTOM", "-7", "", ""},
  };
  // A fresh notifier per case, each reading the deployment loaded above; its URI must match the
  // server's.
  for (const auto& c : cases) {
    TSupportNotifier notifier("TAVRIOPRISM", "1.2.3.4");
    EXPECT_EQ(notifier.URI(), server.URI());
    c.Call(notifier);
  }

  auto envelopes = server.Envelopes();
  // An ASSERT rather than an EXPECT, because the index loop below pairs envelopes with cases by
  // position.
  ASSERT_EQ(envelopes.size(), std::size(cases));
  for (size_t i = 0; i < envelopes.size(); ++i) {
    const auto& e = envelopes[i];
    SCOPED_TRACE(e.XML);
    EXPECT_EQ(e.Problems, std::vector<std::string>{});
    EXPECT_EQ(e.Path, "/");
    EXPECT_EQ(e.Field("LogType"), cases[i].LogType);
    EXPECT_EQ(e.Field("Level"), cases[i].Level);
    // Double quotes in the message arrive as apostrophes, while the area keeps them. Error and Exc
    // carry level 0, and Exc sends the exception class, a colon and its message.
    EXPECT_EQ(e.Field("LogMessage"), cases[i].Message);
    EXPECT_EQ(e.Field("Area"), cases[i].Area);
    EXPECT_EQ(e.Field("ClientID"), kInstallation);
    EXPECT_EQ(e.Field("ProductID"), "TAVRIOPRISM");
    EXPECT_EQ(e.Field("Version"), "1.2.3.4");
    EXPECT_EQ(e.Field("Timestamp"), "20240229134507089");
    EXPECT_EQ(e.Field("EventDatetime"), "02/29/2024 13:45:07.089");
  }
  EXPECT_EQ(CountOf(LogText(), "Support notification sent"), static_cast<int>(std::size(cases)));
}

TEST_F(NotifierTest, TwoEnvelopesOfOneEventDifferOnlyInRandomElementsAndTimestamp) {
  test::TSupportServer server(kKey, kIV);
  DeployFor(server);
  server.Answer(server.Response("rsSuccess", ""));
  // Two sends of the same event while the clock moves on by a second.
  TLogRequest request;
  request.FClientID = kInstallation;
  request.FEventDatetime = "02/29/2024 13:45:07.089";
  request.FLevel = 1;
  request.FLogType = "ALERT";
  request.FLogMessage = "No successful uploads since 02-27-2024 13:00:00";
  request.FArea = "CheckLastSuccessfulRun";
  request.FProductID = "TAVRIOPRISM";
  request.FVersion = "1.2.3.4";
  // GetAsString is called twice on the same request. The clock moves from 13:45:07.089 to
  // 13:45:08.090 between the calls, which is why the two timestamps below differ in both the
  // seconds and the milliseconds.
  std::string first = request.GetAsString();
  SetClock([] { return EncodeDateTime({2024, 2, 29, 13, 45, 8, 90}); });
  std::string second = request.GetAsString();

  // Each body must decipher with the test key and read as a log envelope with no problems before
  // the two are compared.
  for (const std::string& body : {first, second}) {
    test::TSupportEnvelope env;
    env.Body = body;
    env.XML = TCrypt(kKey, kIV).DecStr(body);
    test::ReadLogEnvelope(env);
    EXPECT_EQ(env.Problems, std::vector<std::string>{}) << env.XML;
  }
  test::TSupportEnvelope a, b;
  a.Body = first, b.Body = second;
  a.XML = TCrypt(kKey, kIV).DecStr(first);
  b.XML = TCrypt(kKey, kIV).DecStr(second);
  test::ReadLogEnvelope(a);
  test::ReadLogEnvelope(b);
  // CompareSameEvent lists every difference other than the random elements and the timestamp; an
  // empty list means the bodies are the same event.
  EXPECT_EQ(test::CompareSameEvent(a, b), std::vector<std::string>{});
  EXPECT_EQ(a.Field("Timestamp"), "20240229134507089");
  EXPECT_EQ(b.Field("Timestamp"), "20240229134508090");

  // The same holds for what the notifier posts for one event sent twice.
  TSupportNotifier notifier("TAVRIOPRISM", "1.2.3.4");
  notifier.Alert(kInstallation, 1, "The database was not ready.", "Connector.Enable");
  notifier.Alert(kInstallation, 1, "The database was not ready.", "Connector.Enable");
  // Only the two Alert calls posted anything, because the bodies built above were never sent, so
  // the server holds exactly these two.
  auto posted = server.Envelopes();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(test::CompareSameEvent(posted[0], posted[1]), std::vector<std::string>{});
}

TEST_F(NotifierTest, AwkwardTextArrivesAsWellFormedXmlAndDecodesBack) {
  test::TSupportServer server(kKey, kIV);
  DeployFor(server);
  server.Answer(server.Response("rsSuccess", ""));
  // The three bytes of U+FFFD in UTF-8, used to spell the expected replacements.
  const std::string fffd = "\xEF\xBF\xBD";
  struct TCase {
    std::string Sent;
    std::string Received;
  };
  const TCase cases[] = {
      {"<b>Tom & Jerry's</b> ]]> &amp; \"x\"", "<b>Tom & Jerry's</b> ]]> &amp; 'x'"},
      {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80 \xE2\x82\xAC",
       "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80 \xE2\x82\xAC"},
      {"tab\there\nline\r\nCR\rend", "tab\there\nline\r\nCR\rend"},
      {"  padded  ", "  padded  "},
      {"   ", "   "},
      // Characters XML 1.0 cannot carry, and bytes that are not UTF-8, arrive as U+FFFD.
      {std::string("nul\0soh\x01us\x1F" "del\x7F", 15), "nul" + fffd + "soh" + fffd + "us" + fffd + "del\x7F"},
      {"bad \xC3( \xFF end \xED\xA0\x80", "bad " + fffd + "( " + fffd + " end " + fffd + fffd + fffd},
  };
  for (const auto& c : cases) {
    TSupportNotifier notifier("TAVRIOPRISM", "1.2.3.4");
    // The same text is sent as both message and area, so the area check below can reuse the
    // expected message.
    notifier.Info(kInstallation, 1, c.Sent, c.Sent);
  }
  auto envelopes = server.Envelopes();
  ASSERT_EQ(envelopes.size(), std::size(cases));
  for (size_t i = 0; i < envelopes.size(); ++i) {
    SCOPED_TRACE(envelopes[i].XML);
    EXPECT_EQ(envelopes[i].Problems, std::vector<std::string>{});
    EXPECT_EQ(envelopes[i].Field("LogMessage"), cases[i].Received);
    // The area is not touched by the quote rule.
    std::string area = cases[i].Received;
    // Only the first case has a double quote, so only there does the area differ from the received
    // message.
    if (cases[i].Sent.find('"') != std::string::npos) area = "<b>Tom & Jerry's</b> ]]> &amp; \"x\"";
    EXPECT_EQ(envelopes[i].Field("Area"), area);
  }
}

TEST_F(NotifierTest, EveryAnswerEndsAsItsLogLines) {
  test::TSupportServer server(kKey, kIV);
  DeployFor(server);
  const std::string sent = "Support notification sent";
  const std::string failed = "Support notification failed: ";
  const std::string exc = " in TSupportNotifier.Log: ";
  struct TCase {
    const char* Name;
    std::string Body;
    int Status;
    std::vector<std::string> Expected;  // each appears once in the log
  };
  // Each entry gives the server's body and HTTP status, and the log lines that must appear exactly
  // once.
  const TCase cases[] = {
      {"success", server.Response("rsSuccess", "ok"), 200, {sent}},
      {"failure with its text", server.Response("rsFailure", "Client K12 is unknown & <locked>"), 200,
       {failed + "Client K12 is unknown & <locked>"}},
      {"unknown response type", server.Response("RSSUCCESS", "case matters"), 200, {failed + "case matters"}},
      {"first ResponseType counts",
       server.Encipher("<RESPONSE><ResponseType>rsFailure</ResponseType><ResponseType>rsSuccess</ResponseType>"
                       "<ResponseText>first</ResponseText><ResponseText>second</ResponseText></RESPONSE>"),
       200, {failed + "first\r\n"}},
      {"no ResponseType", server.Encipher("<RESPONSE><ResponseText>why</ResponseText></RESPONSE>"), 200,
       {failed + "why\r\n"}},
      {"empty body", "", 200,
       {"Exception" + exc + "The registration server is down for maintenance. Please try again later."}},
      {"garbage blocks", "00112233445566778899AABBCCDDEEFF", 200,
       {"The answer is not an XML document", failed + "\r\n"}},
      {"not hex", "Service Unavailable!", 200, {"ECryptError" + exc + "Text is not hexadecimal"}},
      {"odd length", "4AEEDA39C98EF2B", 200, {"ECryptError" + exc + "Hexadecimal text has an odd number of digits"}},
      {"part of a block", "4AEEDA39C98EF2B2AABB", 200,
       {"ECryptError" + exc + "Cipher text of 10 bytes is not a whole number of 8-byte blocks"}},
      {"enciphered text that is not XML", server.Encipher("Service Unavailable"), 200,
       {"The answer is not an XML document", failed + "\r\n"}},
      {"broken XML", server.Encipher("<RESPONSE><ResponseType>rsSuccess</ResponseType"), 200,
       {"The answer is not well-formed XML", failed + "\r\n"}},
      {"XML without RESPONSE", server.Encipher("<ANSWER><ResponseType>rsSuccess</ResponseType></ANSWER>"), 200,
       {"The answer has no RESPONSE element", failed + "\r\n"}},
      {"error status", server.Response("rsSuccess", ""), 500, {"EIdHTTPProtocolException" + exc}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // LogText ended the previous session, so logging is restarted for each case before the
    // notifier runs.
    StartGlobalLogging("NotifierTest", false);
    // The answer is replaced per case before the notifier is built, so each Alert meets its own
    // body and status.
    server.Answer(c.Body, c.Status);
    TSupportNotifier notifier("TAVRIOPRISM", "1.2.3.4");
    notifier.Alert(kInstallation, 1, "The database was not ready.", "Connector.Enable");
    std::string log = LogText();
    // The failure lines for "first ResponseType counts" and "no ResponseType" end with CRLF after
    // the text: the first ResponseText is used, not the second. An empty body logs an Exception
    // whose message is the maintenance text.
    for (const auto& line : c.Expected) EXPECT_EQ(CountOf(log, line), 1) << line << "\n" << log;
    // Exactly one outcome line per event.
    EXPECT_EQ(CountOf(log, sent) + CountOf(log, failed) + CountOf(log, exc), 1) << log;
    // Start the next case's log in a fresh file.
    fs::remove_all(FDir / "logs");
  }
  // Every case, failing ones included, still reached the server with one envelope.
  EXPECT_EQ(server.Envelopes().size(), std::size(cases));
}

TEST_F(NotifierTest, SilentOrMissingServerIsLoggedAndDoesNotReachTheCaller) {
  {
    test::TSupportServer server(kKey, kIV);
    DeployFor(server);
    // The server accepts the post but never answers. The resulting EIdSocketError must be logged
    // and not thrown, so reaching the next line is itself part of the check.
    server.AnswerNothing();
    TSupportNotifier notifier("TAVRIOPRISM", "1.2.3.4");
    notifier.Info(kInstallation, 1, "The number of processed records for Tavrio was 12", "ScanInventory");
    EXPECT_EQ(server.Envelopes().size(), 1u);
  }
  // The server has been destroyed with its block, so its port is closed, but the deployment still
  // points there.
  std::string log = LogText();
  EXPECT_EQ(CountOf(log, "EIdSocketError in TSupportNotifier.Log: "), 1) << log;

  // Nobody listens any more on that port.
  StartGlobalLogging("NotifierTest", false);
  TSupportNotifier notifier("TAVRIOPRISM", "1.2.3.4");
  notifier.Info(kInstallation, 1, "again", "ScanInventory");
  log = LogText();
  // The log folder was not cleared, so this text still holds the first socket error and the count
  // becomes 2.
  EXPECT_EQ(CountOf(log, "EIdSocketError in TSupportNotifier.Log: "), 2) << log;
}

TEST_F(NotifierTest, DeploymentValuesDecideWhetherAndWhereItSends) {
  struct TCase {
    const char* Name;
    std::string Lines;
    std::string URI;
    std::string Logged;
  };
  const TCase cases[] = {
      {"no host", "supportkey=" + std::string(kKey) + "\nsupportiv=" + kIV + "\n", "",
       "Support notification not sent: no support server is configured (ALERT from Connector.Enable)"},
      {"no key", "supporthost=127.0.0.1\nsupportport=9\nsupportiv=" + std::string(kIV) + "\n", "http://127.0.0.1:9",
       "ECryptError in TSupportNotifier.Log: No value passed into SetKey"},
      {"bad IV", "supporthost=127.0.0.1\nsupportport=9\nsupportkey=" + std::string(kKey) + "\nsupportiv=0102\n",
       "http://127.0.0.1:9",
       "ECryptError in TSupportNotifier.Log: The initialisation vector must be 16 hexadecimal digits, not 4"},
      {"default port, IPv6 host", "supporthost=::1\n", "http://[::1]:21502", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StartGlobalLogging("NotifierTest", false);
    Deploy(c.Lines);
    TSupportNotifier notifier("TAVRIOPRISM", "1.2.3.4");
    EXPECT_EQ(notifier.URI(), c.URI);
    // The continue skips LogText and the folder cleanup, which is harmless only because this case
    // is last.
    if (c.Logged.empty()) continue;
    notifier.Alert(kInstallation, 1, "The database was not ready.", "Connector.Enable");
    std::string log = LogText();
    EXPECT_EQ(CountOf(log, c.Logged), 1) << log;
    fs::remove_all(FDir / "logs");
  }
}

TEST_F(NotifierTest, InitialisationVectorMayBeGivenAsItsEightCharacters) {
  // The server deciphers with the hexadecimal form of the IV. Both deployments below must produce
  // envelopes it reads without problems, so the eight characters and their sixteen hex digits
  // count as the same IV.
  test::TSupportServer server(kKey, BytesToHex("ExIV0123"));
  server.Answer(server.Response("rsSuccess", ""));
  for (const std::string& iv : {std::string("ExIV0123"), BytesToHex("ExIV0123")}) {
    Deploy("supporthost=127.0.0.1\nsupportport=" + std::to_string(server.Port()) + "\nsupportkey=" + kKey +
           "\nsupportiv=" + iv + "\n");
    TSupportNotifier notifier("TAVRIOPRISM", "");
    notifier.Info(kInstallation, 1, "iv " + iv, "Test");
  }
  auto envelopes = server.Envelopes();
  ASSERT_EQ(envelopes.size(), 2u);
  for (const auto& e : envelopes) EXPECT_EQ(e.Problems, std::vector<std::string>{});
  // An empty version passes through as an empty field rather than blocking the send.
  EXPECT_EQ(envelopes[0].Field("Version"), "");
  EXPECT_EQ(CountOf(LogText(), "Support notification sent"), 2);
}

TEST(TAbstractResponse, BindsToItsRequestAndRoundTrips) {
  TLogRequest request;
  request.FClientID = kInstallation;
  // A response built from a request copies its client ID and request type and starts with response
  // number 400. One built with no request has neither and starts at 0.
  TAbstractResponse bound(&request);
  EXPECT_EQ(bound.FClientID, kInstallation);
  EXPECT_EQ(bound.FRequestType, rqLogRequest);
  EXPECT_EQ(bound.FResponseNo, 400);
  TAbstractResponse unbound;
  EXPECT_EQ(unbound.FRequestType, rqUndefined);
  EXPECT_EQ(unbound.FClientID, "");
  EXPECT_EQ(unbound.FResponseNo, 0);
  EXPECT_EQ(TAbstractRequest().FRequestType, rqUndefined);

  const std::string dir = (fs::temp_directory_path() / ("notifier-resp-" + std::to_string(::getpid()))).string();
  fs::create_directories(dir);
  std::ofstream(dir + "/deploy.ini") << "supportkey=" << kKey << "\nsupportiv=" << kIV << "\n";
  // The round trips below run only after a deployment with the support key and IV is loaded.
  LoadDeployment(dir + "/deploy.ini");
  bound.FResponseType = rsFailure;
  bound.FResponseText = "Unknown client <" + std::string(kInstallation) + ">";
  bound.FContent = "x & y";
  TAbstractResponse read;
  // Markup and ampersands in the text and the content come back unchanged, so whatever escaping
  // GetAsString applies is undone by SetAsString.
  read.SetAsString(bound.GetAsString());
  EXPECT_EQ(read.FResponseType, rsFailure);
  EXPECT_EQ(read.FResponseText, bound.FResponseText);
  EXPECT_EQ(read.FContent, "x & y");
  TLogRequest copy;
  request.FLogMessage = "m";
  request.FLevel = 9;
  copy.SetAsString(request.GetAsString());
  EXPECT_EQ(copy.FClientID, kInstallation);
  EXPECT_EQ(copy.FLogMessage, "m");
  EXPECT_EQ(copy.FLevel, 9);
  // The timestamp is carried in the text rather than taken from the clock when the copy is read.
  EXPECT_EQ(copy.FTimestamp, request.FTimestamp);
  fs::remove_all(dir);
}

TEST(RandomXMLText, UniformOverTheAlphabetWithARestrictedFirstCharacter) {
  // 63 characters: 26 lower case, 26 upper case, 10 digits and the underscore.
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890_";
  std::map<char, int> first, rest;
  const int draws = 10000;
  for (int i = 0; i < draws; ++i) {
    std::string s = RandomXMLText(32);
    ASSERT_EQ(s.size(), 32u);
    ++first[s[0]];
    for (size_t k = 1; k < s.size(); ++k) ++rest[s[k]];
  }
  // The first character: every one of a-z and A-Y, nothing else.
  EXPECT_EQ(first.size(), 51u);
  // Index below 51 means a-z (26) or A-Y (25): never Z, a digit or the underscore.
  for (const auto& [c, n] : first) EXPECT_LT(alphabet.find(c), 51u) << c;
  // Later characters: all 63, each within 10% of its share (about 7 standard deviations),
  // which a modulo bias of 5/4 on some characters would break.
  ASSERT_EQ(rest.size(), 63u);
  // 31 later positions times 10000 draws gives 310000 characters, about 4920.6 per character. The
  // standard deviation is about 69.6, so the 10% band of about 492 is roughly 7 deviations. As an
  // example of the bias this catches, a byte taken modulo 63 gives four characters 5 chances in
  // 256 against 4, which puts them about 25% over their share.
  const double expected = draws * 31.0 / 63.0;
  for (const auto& [c, n] : rest) {
    EXPECT_NE(alphabet.find(c), std::string::npos);
    EXPECT_NEAR(n, expected, expected * 0.10) << c;
  }
  // A length other than 32 gives a string of exactly that length.
  EXPECT_EQ(RandomXMLText(8).size(), 8u);
}

}  // namespace
}  // namespace tavrio
