// Support notifications: one event becomes an XML request, enciphered and posted to the
// maker's support server; the enciphered XML answer says whether it was taken. A call
// never raises: every outcome ends as a line in the program's log.
#pragma once
#include <cstdint>
#include <exception>
#include <string>

#include <pugixml.hpp>

namespace tavrio {

enum TRequestType { rqUndefined, rqLogRequest };
enum TResponseType { rsUndefined, rsSuccess, rsFailure };

std::string RequestTypeName(TRequestType Value);
TRequestType RequestTypeFromName(const std::string& Name);    // rqUndefined when unknown
std::string ResponseTypeName(TResponseType Value);
TResponseType ResponseTypeFromName(const std::string& Name);  // exact names; rsUndefined when unknown

// Random element names and contents: uniform over a-z A-Z 1-9 0 _, the first character
// from a-z A-Y only. Drawn from the system's cryptographic generator.
std::string RandomXMLText(int ALength);

// Text made safe for an XML 1.0 envelope that travels as ANSI bytes: characters XML 1.0
// cannot carry (controls other than tab, line feed and carriage return, invalid UTF-8)
// become U+FFFD; the result still holds UTF-8.
std::string SanitizeXMLText(const std::string& S);
// Serialised XML with every non-ASCII character and every carriage return written as a
// character reference: the text is then the same in any ANSI code page and in UTF-8,
// and a reader's line-end normalisation cannot turn CR into LF.
std::string AsciiXML(const std::string& Utf8XML);

// The envelope common to all requests sent to the support server.
class TAbstractRequest {
 public:
  TAbstractRequest();
  virtual ~TAbstractRequest();
  TAbstractRequest(const TAbstractRequest&) = delete;
  TAbstractRequest& operator=(const TAbstractRequest&) = delete;

  // Build the envelope (stamping FTimestamp) and encipher it: hexadecimal text.
  virtual std::string GetAsString();
  // Decipher and parse an envelope. Text that is not XML leaves the fields as they were
  // and logs why; cipher failures raise.
  virtual void SetAsString(const std::string& Value);
  virtual void ReadPropertiesFromXML(const pugi::xml_node& AElement);
  virtual void WritePropertiesToXML(pugi::xml_node& AElement);

  std::string AsString() { return GetAsString(); }
  void AsString(const std::string& Value) { SetAsString(Value); }

  // The envelope's XML text before it is enciphered (trimmed, no declaration).
  std::string BuildXML();

  TRequestType FRequestType = rqUndefined;
  std::string FClientID;
  std::string FTimestamp;

 protected:
  virtual const char* RootName() const { return "REQUEST"; }
  // Appends a field element and the random element that follows it.
  static void AddField(pugi::xml_node& AElement, const char* AName, const std::string& AValue);
  static std::string ChildText(const pugi::xml_node& AElement, const char* AName);
};

class TLogRequest : public TAbstractRequest {
 public:
  TLogRequest();
  void ReadPropertiesFromXML(const pugi::xml_node& AElement) override;
  void WritePropertiesToXML(pugi::xml_node& AElement) override;

  std::string FEventDatetime;
  int32_t FLevel = 0;
  std::string FLogType;
  std::string FLogMessage;
  std::string FArea;
  std::string FProductID;
  std::string FVersion;
};

class TAbstractResponse : public TAbstractRequest {
 public:
  // Bound to ARequest when given: its client ID and request type, response number 400.
  explicit TAbstractResponse(const TAbstractRequest* ARequest = nullptr);
  void ReadPropertiesFromXML(const pugi::xml_node& AElement) override;
  void WritePropertiesToXML(pugi::xml_node& AElement) override;

  int32_t FResponseNo = 0;
  TResponseType FResponseType = rsUndefined;
  std::string FResponseText;
  std::string FContent;

 protected:
  const char* RootName() const override { return "RESPONSE"; }
};

class TSupportNotifier {
 public:
  // The support server's address comes from the deployment settings (supporthost,
  // supportport); with no host the notifier logs each event as not sent.
  TSupportNotifier(const std::string& AProductID, const std::string& AVersion);
  virtual ~TSupportNotifier();

  const std::string& URI() const { return FURI; }
  void SetURI(const std::string& Value) { FURI = Value; }

  void Log(const std::string& AClientID, int32_t ALevel, const std::string& AMessage, const std::string& ALogType,
           const std::string& AArea) noexcept;
  void Info(const std::string& AClientID, int32_t ALevel, const std::string& AMessage,
            const std::string& AArea) noexcept;
  void Warning(const std::string& AClientID, int32_t ALevel, const std::string& AMessage,
               const std::string& AArea) noexcept;
  void Alert(const std::string& AClientID, int32_t ALevel, const std::string& AMessage,
             const std::string& AArea) noexcept;
  void Error(const std::string& AClientID, const std::string& AMessage, const std::string& AArea) noexcept;
  void Exc(const std::string& AClientID, const std::exception& E, const std::string& AArea) noexcept;

  // Time limits of one post.
  static constexpr int ConnectTimeoutMs = 10000;
  static constexpr int ReadTimeoutMs = 2000;

 private:
  // One exchange with the server; raises on any failure (Log logs it).
  void Send(const std::string& AClientID, int32_t ALevel, const std::string& AMessage, const std::string& ALogType,
            const std::string& AArea);
  std::string FProductID;
  std::string FVersion;
  std::string FURI;
};

}  // namespace tavrio
