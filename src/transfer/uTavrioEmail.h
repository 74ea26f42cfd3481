// The e-mail route: a batch file sent as an attachment ("text/csv", under the batch
// file's name) from the configured sender to the listing service's upload address,
// through the retailer's SMTP server (TKwSMTPClient).
#pragma once
#include <string>

#include "transfer/uKwSMTPClient.h"
#include "transfer/uTavrioUpload.h"

namespace tavrio {

// Who sends to whom.
struct TEmailAddressing {
  std::string FromAddress;  // uploadfromaddr
  std::string FromName;     // uploadfromname
  std::string To;           // uploademailaddr
};

// The settings' addressing, trimmed.
TEmailAddressing EmailAddressingFromSettings();

// Sets an SMTP client to the settings: smtphost (with an optional ":port"), smtpusername,
// smtppassword, smtpusetls (implicit TLS; else STARTTLS); with debugsmtp the conversation
// goes to the log at level 9 (the password masked).
void PresetSMTPClient(TKwSMTPClient& AClient);
// The same from texts on screen; AHostText may carry ":port".
void PresetSMTPClient(TKwSMTPClient& AClient, const std::string& AHostText, const std::string& AUsername,
                      const std::string& APassword, bool AImplicitTLS, bool ADebug);

class TEmailUploadRoute : public TUploadRoute {
 public:
  // AClient is used, not owned.
  TEmailUploadRoute(TKwSMTPClient& AClient, TEmailAddressing AAddressing);
  const char* Name() const override { return "e-mail"; }
  bool Connected() override { return FReady; }
  void Disconnect() noexcept override { FReady = false; }
  std::string RemotePath(const std::string& ARemoteName) const override;
  [[noreturn]] void RaiseLastError() const override;
  TKwSMTPClient& Client() { return FClient; }
  const TEmailAddressing& Addressing() const { return FAddressing; }

 protected:
  // Checks the addresses and the server name (SMTP connects per message).
  bool DoConnect() override;
  bool DoSend(TStream& ASource, const std::string& ARemoteName) override;

 private:
  TKwSMTPClient& FClient;
  TEmailAddressing FAddressing;
  bool FReady = false;
};

// "Test Email": a short message from the sender to the upload address. True when the
// server took it; AServerSaid is the server's last reply either way, AError the reason
// of a failure.
bool SendTestEmail(TKwSMTPClient& AClient, const TEmailAddressing& AAddressing, std::string& AServerSaid,
                   std::string& AError);

}  // namespace tavrio
