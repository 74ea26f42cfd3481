// SMTP client over libcurl: one message per call, with an optional attachment read from a
// stream. The connection is always encrypted: implicit TLS ("smtps") or a required
// STARTTLS, so the login and the message never travel in the clear. Failures say what
// the server said; the conversation can be followed line by line with the password
// masked.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "shared/uKwExceptions.h"

namespace tavrio {

class TStream;

TAVRIO_DECLARE_EXCEPTION(ESMTPException, EInOutError);

struct TMailMessage {
  std::string FromAddress;
  std::string FromName;  // may be empty
  std::string To;
  std::string Subject;
  std::string Body;  // plain text
  // Attachment (none when Attachment is null): the rest of the stream from its position.
  TStream* Attachment = nullptr;
  std::string AttachmentName;
  std::string AttachmentType = "text/csv";
};

class TKwSMTPClient {
 public:
  TKwSMTPClient();
  TKwSMTPClient(const TKwSMTPClient&) = delete;
  TKwSMTPClient& operator=(const TKwSMTPClient&) = delete;

  std::string Host;
  int Port = 0;  // 0: 465 with implicit TLS, 587 with STARTTLS
  std::string Username;  // empty: no login
  std::string Password;
  bool ImplicitTLS = false;  // else STARTTLS, refused servers fail
  int ConnectTimeoutMs = 15000;
  // A server that sends nothing for this long fails the message (0: no limit).
  int ReadTimeoutMs = 60000;

  // Each line of the conversation ("> " sent, "< " received, "* " libcurl's notes),
  // with the login's secrets replaced by "****". The message's content is not shown.
  std::function<void(const std::string&)> OnConversation;

  // Sends AMessage. False with LastError saying what failed.
  bool Send(const TMailMessage& AMessage);
  const std::string& LastError() const { return FLastError; }
  // The server's last reply line of the last Send: its answer to the message when sent,
  // its refusal when it refused something.
  const std::string& LastReply() const { return FLastRefusal.empty() ? FLastReply : FLastRefusal; }
  // The port Send uses.
  int EffectivePort() const { return Port > 0 ? Port : (ImplicitTLS ? 465 : 587); }

  // A bare address: one "@" with text on both sides, no blanks, control characters,
  // angle brackets, quotes or commas.
  static bool ValidAddress(const std::string& AAddress);
  // The From header's value: the name (quoted, or RFC 2047-encoded when not ASCII) and
  // the address in angle brackets.
  static std::string FromHeader(const std::string& AName, const std::string& AAddress);

  // Conversation bookkeeping (exposed for the debug callback).
  void Heard(int AType, const char* AData, size_t ASize);

 private:
  bool Fail(const std::string& AError) {
    FLastError = AError;
    return false;
  }
  void Line(const std::string& AText);
  std::string FLastError;
  std::string FLastReply;
  std::string FLastRefusal;  // the last 4xx or 5xx reply
  bool FInLogin = false;  // between AUTH and its final answer: what we send is secret
  char FErrorBuffer[256 + 1] = {};
};

}  // namespace tavrio
