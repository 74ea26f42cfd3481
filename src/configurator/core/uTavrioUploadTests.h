// The window's upload checks: "Test FTP" (an FTP login or an SFTP test upload with the
// end-point on screen) and "Push Last" (the batch files the service last left in the
// Batch folder, sent again by FTP or SFTP).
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
};

// btnTestTavrioFTPClick: the trimmed host, user name and password go into the settings
// record (memory only), then the SFTP or the FTP test runs.
void btnTestTavrioFTPClick(const TEndpointEdits& AEdits, TActionView& AView);
// A login to the FTP server (and a change to the directory when one is given); no file
// is transferred. "Success", "Failed -- no error" or "Failed: " + the reason.
void TestFTPEndpoint(const TEndpointEdits& AEdits, TActionView& AView);
// A login to the SFTP server of the settings record and the upload of "test.txt" into
// ADirectory, as the service uploads (atomically when AAtomic). The local copy gets a
// name of its own in the TEMP folder, created exclusively and deleted afterwards.
void TestSFTPEndpoint(const std::string& ADirectory, bool AAtomic, TActionView& AView);
// A new, uniquely named local file holding the SFTP test's line, in the TEMP folder
// (never an existing file or link). Its path, or empty with AError saying why.
std::string CreateSFTPTestFile(std::string& AError);

// What Push Last reads from the window.
struct TPushLastInput {
  bool UseFTPToUploadFiles = true;     // cbUseFTPToUploadFiles on screen
  bool SFTP = false;                   // cbSFTP on screen
  bool AtomicUpload = true;            // cbAtomicUpload on screen
  std::vector<std::string> ClientIDs;  // the client-ID edit of each store row, in grid order
};

// btnPushLastClick. Returns the number of batch files sent.
int btnPushLastClick(const TPushLastInput& AInput, TActionView& AView);

// The batch file Push Last sends for a client ID typed in a store row: the Batch folder
// joined with the batch file name the service gives it; empty when the client ID leaves
// no usable character.
std::string PushLastBatchPath(const std::string& AClientID);

// Applies the window's network limits and the host (with an optional port) to a client.
void PrepareFTPClient(TKwFTPClient& AClient, const std::string& AHostText);

}  // namespace tavrio
