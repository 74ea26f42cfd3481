// The window's upload checks: "Test FTP" (an FTP or FTPS login or an SFTP test upload
// with the end-point on screen), "Test Email" (a short message through the SMTP server on
// screen) and "Push Last" (the batch files the service last left in the Batch folder,
// sent again by FTP, FTPS or SFTP, and by e-mail when that is ticked).
#pragma once
#include <string>
#include <vector>

#include "configurator/core/uTavrioActionView.h"

namespace tavrio {

class TKwFTPClient;

// The end-point edits of "Tavrio End-Points" as they are on screen.
struct TEndpointEdits {
  std::string Host;       // edtFTPHost; may carry ":port"
  std::string Username;   // edtFTPUsername
  std::string Password;   // edtFTPPassword
  std::string Directory;  // edtFTPDirectory
  bool SFTP = false;      // cbSFTP
  bool Atomic = true;     // cbAtomicUpload
  bool FTPS = false;      // cbFTPS (ignored with SFTP)
  std::string PinnedKey = {};  // edtFTPSPinnedKey
};

// btnTestTavrioFTPClick: the trimmed host, user name and password go into the settings
// record (memory only), then the SFTP or the FTP test runs.
void btnTestTavrioFTPClick(const TEndpointEdits& AEdits, TActionView& AView);
// A login to the FTP server (and a change to the directory when one is given); no file
// is transferred. "Success", "Failed -- no error" or "Failed: " + the reason. Over FTPS
// the message also shows the server's key ("sha256//..."), the value to pin for a
// server with a self-signed certificate.
void TestFTPEndpoint(const TEndpointEdits& AEdits, TActionView& AView);
// A login to the SFTP server of the settings record and the upload of "test.txt" into
// ADirectory, as the service uploads (atomically when AAtomic). The local copy gets a
// name of its own in the TEMP folder, created exclusively and deleted afterwards.
void TestSFTPEndpoint(const std::string& ADirectory, bool AAtomic, TActionView& AView);
// A new, uniquely named local file holding the SFTP test's line, in the TEMP folder
// (never an existing file or link). Its path, or empty with AError saying why.
std::string CreateSFTPTestFile(std::string& AError);

// The e-mail edits of "Tavrio End-Points" (and "SMTP debug") as they are on screen.
struct TEmailEdits {
  std::string Host;      // edtSMTPHost; may carry ":port"
  std::string Username;  // edtSMTPUsername
  std::string Password;  // edtSMTPPassword
  bool UseTLS = false;   // cbUseTLS: implicit TLS; else STARTTLS
  std::string FromAddress;  // edtUploadFromAddr
  std::string FromName;     // edtUploadFromName
  std::string To;           // edtUploadEmailAddr
  bool Debug = false;       // cbDebugSMTP
};

// btnTestTavrioEmailClick: a short message from the sender to the upload address. Shows
// "Success" or "Failed: " + the reason, each with what the server said last.
void btnTestTavrioEmailClick(const TEmailEdits& AEdits, TActionView& AView);

// What Push Last reads from the window.
struct TPushLastInput {
  bool UseFTPToUploadFiles = true;     // cbUseFTPToUploadFiles on screen
  bool SFTP = false;                   // cbSFTP on screen
  bool AtomicUpload = true;            // cbAtomicUpload on screen
  bool FTPS = false;                   // cbFTPS on screen
  std::string PinnedKey;               // edtFTPSPinnedKey on screen
  bool UseEmailToUploadFiles = false;  // cbUseEmailToUploadFiles on screen
  TEmailEdits Email;                   // the e-mail edits on screen
  std::vector<std::string> ClientIDs;  // the client-ID edit of each store row, in grid order
};

// btnPushLastClick. Returns the number of sends (a file sent by FTP and by e-mail counts
// twice).
int btnPushLastClick(const TPushLastInput& AInput, TActionView& AView);

// The batch file Push Last sends for a client ID typed in a store row: the Batch folder
// joined with the batch file name the service gives it; empty when the client ID leaves
// no usable character.
std::string PushLastBatchPath(const std::string& AClientID);

// Applies the window's network limits and the host (with an optional port) to a client.
void PrepareFTPClient(TKwFTPClient& AClient, const std::string& AHostText);

}  // namespace tavrio
