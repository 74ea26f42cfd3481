/*
 * Builds the support envelope and carries one log event to the support server. Log fills a
 * TLogRequest. Its GetAsString stamps the time and has BuildXML write the root, the RequestType
 * attribute and each field followed by a random element. The text is then made ASCII-only and
 * enciphered with a TCrypt built from the deployment settings. The hex text is posted, and the
 * answer is read into a TAbstractResponse through SetAsString. Subclasses add their fields by
 * overriding the two property methods. Log catches every exception and turns each outcome into a
 * line in the log.
 */
#include "uKwNotifySupport.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "platform/codepage.h"
#include "prism/uKwHttpClient.h"
#include "shared/uKwDateTime.h"
#include "shared/uKwExceptions.h"
#include "shared/uKwLogging.h"
#include "shared/uTavrioDeployment.h"
#include "uKwCrypt.h"

namespace tavrio {

namespace {

// 63 characters; the first 51 (a-z, A-Y) may start a name or a content.
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890_";
constexpr unsigned kAlphabetSize = 63;
constexpr unsigned kFirstCharSize = 51;
constexpr int kRandomNameLength = 8;
constexpr int kRandomContentLength = 32;
static_assert(sizeof kAlphabet - 1 == kAlphabetSize);

// A uniform index below 'range' from random bytes: bytes at or above the largest
// multiple of 'range' are thrown away so that no index is favoured.
unsigned RandomIndex(unsigned range) {
  // This is the largest multiple of range not above 256. For range 63 the limit is 252, so bytes
  // 252 to 255 are skipped and each index has exactly 4 byte values mapping to it.
  const unsigned limit = 256 - 256 % range;
  for (;;) {
    unsigned char buf[16];
    // Raises rather than using a weaker source; the exception reaches Log, which logs it.
    if (RAND_bytes(buf, sizeof buf) != 1) throw Exception("The system's random generator failed");
    for (unsigned char b : buf)
      if (b < limit) return b % range;
  }
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Encodes one code point as 1 to 4 bytes and assumes a valid value. Callers pass only decoded
// characters or U+FFFD, which gives EF BF BD.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 character at s[i]; returns its length, 0 when the bytes there are
// not a valid (shortest-form, non-surrogate) character.
size_t DecodeUtf8(const std::string& s, size_t i, uint32_t& cp) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  size_t len;
  uint32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string counts as invalid, so no byte past the end is
  // read.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (at(i + k) & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below the minimum of 0x80), values above U+10FFFF
  // and UTF-16 surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// The XML 1.0 Char production: tab, LF, CR and everything from space upward, except surrogates,
// U+FFFE and U+FFFF.
bool XmlChar(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The deployment file may give the IV as its 8 characters or as their 16 hexadecimal
// digits; the two cannot be mistaken for each other.
std::string SupportIVHex(const std::string& value) {
  // Exactly 16 characters are passed on as hex digits. Otherwise 8 ANSI bytes are turned into hex,
  // and any other length is passed on unchanged for the TDESCrypt constructor to reject.
  if (value.size() == 16) return value;
  std::string bytes = platform::Utf8ToAnsi(value);
  return bytes.size() == 8 ? BytesToHex(bytes) : value;
}

// A new cipher object is built for each encipher or decipher call, so a bad key or IV raises
// ECryptError from here.
std::unique_ptr<TCrypt> CreateSupportCrypt() {
  return std::make_unique<TCrypt>(Deployment().supportkey, SupportIVHex(Deployment().supportiv));
}

std::string BuildURI() {
  const auto& d = Deployment();
  if (d.supporthost.empty()) return {};
  std::string host = d.supporthost;
  // A host with a colon and no leading bracket is taken as an IPv6 literal: ::1 becomes [::1].
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";  // IPv6 literal
  // An empty host has already returned an empty URI, which Log treats as no server configured.
  // Port 21502 is used when the settings give no port.
  return "http://" + host + ":" + (d.supportport.empty() ? std::string("21502") : d.supportport);
}

}  // namespace

std::string RequestTypeName(TRequestType Value) {
  switch (Value) {
    case rqLogRequest: return "rqLogRequest";
    default: return "rqUndefined";
  }
}

TRequestType RequestTypeFromName(const std::string& Name) {
  return Name == "rqLogRequest" ? rqLogRequest : rqUndefined;
}

std::string ResponseTypeName(TResponseType Value) {
  switch (Value) {
    case rsSuccess: return "rsSuccess";
    case rsFailure: return "rsFailure";
    default: return "rsUndefined";
  }
}

TResponseType ResponseTypeFromName(const std::string& Name) {
  if (Name == "rsSuccess") return rsSuccess;
  if (Name == "rsFailure") return rsFailure;
  return rsUndefined;
}

// A length of 0 or below gives an empty string. Each character takes at least one RandomIndex
// draw.
std::string RandomXMLText(int ALength) {
  std::string out;
  out.reserve(static_cast<size_t>(ALength > 0 ? ALength : 0));
  for (int i = 0; i < ALength; ++i) out += kAlphabet[RandomIndex(i == 0 ? kFirstCharSize : kAlphabetSize)];
  return out;
}

// Walks the text one decoded character at a time. Bytes 41 FF 42 become A, U+FFFD, B. Byte 01 is
// valid UTF-8 but not an XML character, so it also becomes U+FFFD.
std::string SanitizeXMLText(const std::string& S) {
  std::string out;
  out.reserve(S.size());
  for (size_t i = 0; i < S.size();) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(S, i, cp);
    if (len == 0) {
      AppendUtf8(out, 0xFFFD);  // one replacement per byte that is not part of a character
      ++i;
      continue;
    }
    if (XmlChar(cp))
      out.append(S, i, len);
    else
      AppendUtf8(out, 0xFFFD);
    i += len;
  }
  return out;
}

// For example, é (U+E9) becomes &#xE9;. The output is pure ASCII, so the ANSI conversion in EncStr
// leaves it unchanged.
std::string AsciiXML(const std::string& Utf8XML) {
  std::string out;
  out.reserve(Utf8XML.size());
  for (size_t i = 0; i < Utf8XML.size();) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(Utf8XML, i, cp);
    if (len == 0) {  // cannot happen after SanitizeXMLText; keep the text well formed anyway
      cp = 0xFFFD;
      len = 1;
    }
    if (cp == '\r') {
      out += "&#xD;";  // a raw carriage return would reach the reader as a line feed
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else {
      char ref[16];
      std::snprintf(ref, sizeof ref, "&#x%X;", static_cast<unsigned>(cp));
      out += ref;
    }
    i += len;
  }
  return out;
}

// ---------------------------------------------------------------------------------------

TAbstractRequest::TAbstractRequest() = default;
TAbstractRequest::~TAbstractRequest() = default;

// Because of the random element after each field, two envelopes with equal fields still differ in
// their random parts.
void TAbstractRequest::AddField(pugi::xml_node& AElement, const char* AName, const std::string& AValue) {
  AElement.append_child(AName).text().set(SanitizeXMLText(AValue).c_str());
  AElement.append_child(RandomXMLText(kRandomNameLength).c_str())
      .text()
      .set(RandomXMLText(kRandomContentLength).c_str());
}

// An absent child gives an empty string.
std::string TAbstractRequest::ChildText(const pugi::xml_node& AElement, const char* AName) {
  return AElement.child(AName).text().get();
}

// Element order is the RequestType attribute, one random element, ClientID, Timestamp, then the
// subclass fields. The text is saved raw without a declaration, then made ASCII and trimmed.
std::string TAbstractRequest::BuildXML() {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child(RootName());
  root.append_attribute("RequestType").set_value(RequestTypeName(FRequestType).c_str());
  root.append_child(RandomXMLText(kRandomNameLength).c_str()).text().set(RandomXMLText(kRandomContentLength).c_str());
  AddField(root, "ClientID", FClientID);
  AddField(root, "Timestamp", FTimestamp);
  WritePropertiesToXML(root);
  std::ostringstream os;
  doc.save(os, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return Trim(AsciiXML(os.str()));
}

// FTimestamp is stamped on each call, so the envelope carries the time it was built.
std::string TAbstractRequest::GetAsString() {
  FTimestamp = FormatDateTime("yyyymmddhhnnsszzz", Now());
  std::string xml = BuildXML();
  return CreateSupportCrypt()->EncStr(xml);
}

void TAbstractRequest::SetAsString(const std::string& Value) {
  static const char* kArea = "TAbstractRequest.SetAsString";
  // Hex, length and key errors from deciphering raise out of here; only plain text that is not XML
  // is logged and returned from.
  std::string text = Trim(CreateSupportCrypt()->DecStr(Value));
  if (text.empty() || text[0] != '<') {
    LogErr("The answer is not an XML document (" + std::to_string(text.size()) + " characters after deciphering)",
           kArea);
    return;
  }
  pugi::xml_document doc;
  // parse_ws_pcdata keeps whitespace-only text, so a field holding only blanks is read back as
  // blanks rather than as empty.
  pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                                                  pugi::encoding_utf8);
  if (!parsed) {
    LogErr(std::string("The answer is not well-formed XML: ") + parsed.description() + " at offset " +
               std::to_string(parsed.offset),
           kArea);
    return;
  }
  pugi::xml_node root = doc.document_element();
  if (std::string(root.name()) != RootName()) {
    LogErr(std::string("The answer has no ") + RootName() + " element", kArea);
    return;
  }
  // A missing attribute leaves FRequestType as it was.
  if (pugi::xml_attribute type = root.attribute("RequestType")) FRequestType = RequestTypeFromName(type.value());
  ReadPropertiesFromXML(root);
}

void TAbstractRequest::ReadPropertiesFromXML(const pugi::xml_node& AElement) {
  FClientID = ChildText(AElement, "ClientID");
  FTimestamp = ChildText(AElement, "Timestamp");
}

void TAbstractRequest::WritePropertiesToXML(pugi::xml_node&) {}

// ---------------------------------------------------------------------------------------

TLogRequest::TLogRequest() { FRequestType = rqLogRequest; }

void TLogRequest::ReadPropertiesFromXML(const pugi::xml_node& AElement) {
  TAbstractRequest::ReadPropertiesFromXML(AElement);
  FEventDatetime = ChildText(AElement, "EventDatetime");
  // strtol gives 0 for a missing or non-numeric Level.
  FLevel = static_cast<int32_t>(std::strtol(ChildText(AElement, "Level").c_str(), nullptr, 10));
  FLogType = ChildText(AElement, "LogType");
  FLogMessage = ChildText(AElement, "LogMessage");
  FArea = ChildText(AElement, "Area");
  FProductID = ChildText(AElement, "ProductID");
  FVersion = ChildText(AElement, "Version");
}

void TLogRequest::WritePropertiesToXML(pugi::xml_node& AElement) {
  AddField(AElement, "EventDatetime", FEventDatetime);
  AddField(AElement, "Level", std::to_string(FLevel));
  AddField(AElement, "LogType", FLogType);
  AddField(AElement, "LogMessage", FLogMessage);
  AddField(AElement, "Area", FArea);
  // The ClientID element therefore appears twice in a log request, once from the base envelope and
  // once here.
  AddField(AElement, "ClientID", FClientID);  // the support server reads it here as well
  AddField(AElement, "ProductID", FProductID);
  AddField(AElement, "Version", FVersion);
}

// ---------------------------------------------------------------------------------------

TAbstractResponse::TAbstractResponse(const TAbstractRequest* ARequest) {
  // Without a request the response keeps its defaults: response number 0 and type rsUndefined.
  if (ARequest) {
    FClientID = ARequest->FClientID;
    FRequestType = ARequest->FRequestType;
    FResponseNo = 400;
    FResponseText.clear();
  }
}

void TAbstractResponse::ReadPropertiesFromXML(const pugi::xml_node& AElement) {
  FResponseType = ResponseTypeFromName(ChildText(AElement, "ResponseType"));
  FResponseText = ChildText(AElement, "ResponseText");
  FContent = ChildText(AElement, "Content");
}

void TAbstractResponse::WritePropertiesToXML(pugi::xml_node& AElement) {
  // ReadPropertiesFromXML reads back only the last three of these four fields.
  AddField(AElement, "ResponseNo", std::to_string(FResponseNo));
  AddField(AElement, "ResponseType", ResponseTypeName(FResponseType));
  AddField(AElement, "ResponseText", FResponseText);
  AddField(AElement, "Content", FContent);
}

// ---------------------------------------------------------------------------------------

TSupportNotifier::TSupportNotifier(const std::string& AProductID, const std::string& AVersion)
    : FProductID(AProductID), FVersion(AVersion), FURI(BuildURI()) {}

TSupportNotifier::~TSupportNotifier() = default;

// noexcept: exceptions from Send become log lines here, and LogExit runs after both outcomes.
void TSupportNotifier::Log(const std::string& AClientID, int32_t ALevel, const std::string& AMessage,
                           const std::string& ALogType, const std::string& AArea) noexcept {
  static const char* kArea = "TSupportNotifier.Log";
  LogEnter(9, kArea);
  try {
    if (FURI.empty()) {
      // Nothing to wait for: the event is dropped at once, and the log says so.
      LogMsg(0, "Support notification not sent: no support server is configured (" + ALogType + " from " + AArea + ")",
             LOG_WARNING, "");
    } else {
      Send(AClientID, ALevel, AMessage, ALogType, AArea);
    }
  } catch (const std::exception& E) {
    LogExc(E, kArea);
  } catch (...) {
    LogMsg(0, "Unknown error in TSupportNotifier.Log", LOG_ERROR, "");
  }
  LogExit(9, kArea);
}

void TSupportNotifier::Send(const std::string& AClientID, int32_t ALevel, const std::string& AMessage,
                            const std::string& ALogType, const std::string& AArea) {
  // Double quotes in the message are sent as single quotes.
  std::string message = AMessage;
  for (char& c : message)
    if (c == '"') c = '\'';

  TLogRequest request;
  TAbstractResponse response;
  request.FEventDatetime = FormatDateTime("mm/dd/yyyy hh:nn:ss.zzz", Now());
  request.FClientID = AClientID;
  request.FProductID = FProductID;
  request.FVersion = FVersion;
  request.FLevel = ALevel;
  request.FLogMessage = message;
  request.FLogType = ALogType;
  request.FArea = AArea;

  // Hexadecimal text: its ANSI bytes are its ASCII bytes.
  std::string body = request.GetAsString();

  THttpClient http;
  http.ConnectTimeoutMs = ConnectTimeoutMs;
  // The read time-out: a server that takes the request and then stays silent is given
  // up once nothing has arrived for ReadTimeoutMs; the whole exchange never outlasts the
  // connect and read time-outs together.
  http.IdleTimeoutMs = ReadTimeoutMs;
  http.LowSpeedTimeSec = 0;
  // With the constants shown, 10000 + 2000 gives 12000 ms for the whole post.
  http.TotalTimeoutMs = ConnectTimeoutMs + ReadTimeoutMs;
  std::string answer = http.Post(FURI, std::string(), body);

  // An empty answer is treated as the server being unavailable, and this message is what Log
  // writes.
  if (answer.empty()) throw Exception("The registration server is down for maintenance. Please try again later.");

  // An answer that cannot be deciphered raises. One that is not XML leaves FResponseType at
  // rsUndefined and is logged below as a failure with empty text.
  response.SetAsString(answer);
  if (response.FResponseType == rsSuccess)
    LogMsg(1, "Support notification sent", LOG_INFO, "");
  else
    LogMsg(0, "Support notification failed: " + response.FResponseText, LOG_ERROR, "");
}

void TSupportNotifier::Info(const std::string& AClientID, int32_t ALevel, const std::string& AMessage,
                            const std::string& AArea) noexcept {
  Log(AClientID, ALevel, AMessage, "INFO", AArea);
}

void TSupportNotifier::Warning(const std::string& AClientID, int32_t ALevel, const std::string& AMessage,
                               const std::string& AArea) noexcept {
  Log(AClientID, ALevel, AMessage, "WARNING", AArea);
}

void TSupportNotifier::Alert(const std::string& AClientID, int32_t ALevel, const std::string& AMessage,
                             const std::string& AArea) noexcept {
  Log(AClientID, ALevel, AMessage, "ALERT", AArea);
}

// Error and Exc always send level 0.
void TSupportNotifier::Error(const std::string& AClientID, const std::string& AMessage,
                             const std::string& AArea) noexcept {
  Log(AClientID, 0, AMessage, "ERROR", AArea);
}

// If building the message throws, an empty message is sent so that the noexcept promise holds.
void TSupportNotifier::Exc(const std::string& AClientID, const std::exception& E, const std::string& AArea) noexcept {
  std::string message;
  try {
    message = ExceptionClassName(E) + ": " + E.what();
  } catch (...) {
    message.clear();
  }
  Log(AClientID, 0, message, "EXCEPTION", AArea);
}

}  // namespace tavrio
