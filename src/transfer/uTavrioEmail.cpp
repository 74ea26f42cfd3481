/*
 * Connects the SMTP client to the connector's settings and its upload routes. PresetSMTPClient
 * fills a TKwSMTPClient from settings or screen texts. TEmailUploadRoute uses that client to mail
 * each batch file as a CSV attachment. Its connect step only checks the configuration, because the
 * client opens a connection per message in Send. SendTestEmail runs the same checks and then sends
 * a message without an attachment.
 */
#include "transfer/uTavrioEmail.h"

#include "shared/uKwLogging.h"
#include "shared/uKwStringList.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "transfer/uTavrioFTP.h"

namespace tavrio {

TEmailAddressing EmailAddressingFromSettings() {
  const TTavrioSettings& S = Settings();
  return {Trim(S.uploadfromaddr), Trim(S.uploadfromname), Trim(S.uploademailaddr)};
}

void PresetSMTPClient(TKwSMTPClient& AClient, const std::string& AHostText, const std::string& AUsername,
                      const std::string& APassword, bool AImplicitTLS, bool ADebug) {
  // Without ":port" the port stays 0, so the client's EffectivePort picks 465 or 587 from the TLS
  // mode.
  SplitHostAndPort(AHostText, 0, AClient.Host, AClient.Port);
  AClient.Username = Trim(AUsername);
  AClient.Password = Trim(APassword);
  AClient.ImplicitTLS = AImplicitTLS;
  if (ADebug)
    AClient.OnConversation = [](const std::string& ALine) { LogMsg(9, "SMTP " + ALine, LOG_INFO, "SMTP"); };
  else
    AClient.OnConversation = nullptr;
}

void PresetSMTPClient(TKwSMTPClient& AClient) {
  const TTavrioSettings& S = Settings();
  PresetSMTPClient(AClient, S.smtphost, S.smtpusername, S.smtppassword, S.smtpusetls, S.debugsmtp);
}

TEmailUploadRoute::TEmailUploadRoute(TKwSMTPClient& AClient, TEmailAddressing AAddressing)
    : TUploadRoute(TUploadOptions{}), FClient(AClient), FAddressing(std::move(AAddressing)) {}

bool TEmailUploadRoute::DoConnect() {
  // FReady is cleared first, so a failed check leaves the route unusable even after an earlier
  // success.
  FReady = false;
  if (Trim(FClient.Host).empty()) return Fail("no SMTP server is set");
  if (FAddressing.To.empty()) return Fail("no upload e-mail address is set");
  if (!TKwSMTPClient::ValidAddress(FAddressing.To))
    return Fail("the upload e-mail address \"" + FAddressing.To + "\" is not a valid e-mail address");
  if (FAddressing.FromAddress.empty()) return Fail("no sender address is set");
  if (!TKwSMTPClient::ValidAddress(FAddressing.FromAddress))
    return Fail("the sender address \"" + FAddressing.FromAddress + "\" is not a valid e-mail address");
  FReady = true;
  return Succeed();
}

std::string TEmailUploadRoute::RemotePath(const std::string& ARemoteName) const {
  return ARemoteName + " attached for " + FAddressing.To;
}

void TEmailUploadRoute::RaiseLastError() const { throw ESMTPException(FLastError); }

// The attachment is the rest of ASource from its current position; Send reads it during the
// transfer.
bool TEmailUploadRoute::DoSend(TStream& ASource, const std::string& ARemoteName) {
  if (!FReady) return Fail("e-mail of " + ARemoteName + ": the route is not connected");
  TMailMessage m;
  m.FromAddress = FAddressing.FromAddress;
  m.FromName = FAddressing.FromName;
  m.To = FAddressing.To;
  m.Subject = "Tavrio batch file " + ARemoteName;
  m.Body = "The inventory batch file " + ARemoteName + " is attached.\r\n";
  m.Attachment = &ASource;
  m.AttachmentName = ARemoteName;
  m.AttachmentType = "text/csv";
  if (!FClient.Send(m)) return Fail(FClient.LastError());
  return Succeed();
}

bool SendTestEmail(TKwSMTPClient& AClient, const TEmailAddressing& AAddressing, std::string& AServerSaid,
                   std::string& AError) {
  TEmailUploadRoute check(AClient, AAddressing);
  // Connect runs DoConnect's checks, so the test fails with the same messages as a real upload
  // would.
  bool ok = check.Connect().Ok;
  if (ok) {
    TMailMessage m;
    m.FromAddress = AAddressing.FromAddress;
    m.FromName = AAddressing.FromName;
    m.To = AAddressing.To;
    m.Subject = "Tavrio connector test message";
    m.Body = "This is a test message from the Tavrio connector's configurator.\r\n";
    ok = AClient.Send(m);
    AError = AClient.LastError();
  } else {
    AError = check.LastError();
  }
  // The reply is taken in both cases, so the screen can show what the server answered even when
  // Send failed.
  AServerSaid = AClient.LastReply();
  return ok;
}

}  // namespace tavrio
