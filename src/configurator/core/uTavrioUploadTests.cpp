/*
 * Runs the window's upload checks and Push Last against the end-points typed on screen. Each
 * action builds an FTP, SFTP or SMTP client and applies the shared connect and reply limits. It
 * then wraps the client in an upload route and reports through TActionView: the status line while
 * working, a message box at the end, and a log line. Test FTP first copies the trimmed host, user
 * name and password into the settings record, then either logs in over FTP or FTPS or uploads a
 * new temp file over SFTP. Push Last walks the store rows' client IDs, finds each batch file in
 * the Batch folder, sends it over the chosen file route and, when ticked, by e-mail, and counts
 * every successful send.
 */
#include "configurator/core/uTavrioUploadTests.h"

#include <cstdio>
#include <filesystem>
#include <random>

#include "platform/files.h"
#include "platform/folders.h"
#include "shared/uKwExceptions.h"
#include "shared/uKwLogging.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uTavrioBatchNames.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioPrismFolders.h"
#include "transfer/uKwFTPClient.h"
#include "transfer/uKwSMTPClient.h"
#include "transfer/uTavrioEmail.h"
#include "transfer/uTavrioFTP.h"
#include "transfer/uTavrioUpload.h"

namespace tavrio {

// The connect limit in milliseconds (15 s) that every client built here gets; the reply or idle
// limit below is 30 s.
int ActionConnectTimeoutMs = 15000;
int ActionReplyTimeoutMs = 30000;

namespace fs = std::filesystem;

namespace {

// The string's bytes are read as UTF-8 by going through std::u8string, not through the platform's
// narrow encoding.
fs::path U8Path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// False on any error (missing path, no access) and for folders or other non-regular entries; the
// error_code keeps it from throwing.
bool FileExists(const std::string& APath) {
  std::error_code ec;
  return fs::is_regular_file(U8Path(APath), ec);
}

// The SFTP client takes its connect and idle limits from the same two globals as the FTP and SMTP
// clients.
void PrepareSFTPClient(TSFTP& AClient) {
  AClient.SetConnectTimeout(ActionConnectTimeoutMs);
  AClient.SetIdleTimeout(ActionReplyTimeoutMs);
}

}  // namespace

// Port 21 is used when the text carries none: "host:2121" gives port 2121, plain "host" gives 21.
void PrepareFTPClient(TKwFTPClient& AClient, const std::string& AHostText) {
  SplitHostAndPort(AHostText, 21, AClient.Host, AClient.Port);
  AClient.ConnectTimeoutMs = ActionConnectTimeoutMs;
  AClient.ReadTimeoutMs = ActionReplyTimeoutMs;
}

// ------------------------------------------------------------------ Test FTP

void btnTestTavrioFTPClick(const TEndpointEdits& AEdits, TActionView& AView) {
  // The record is written before the test because the SFTP test takes only the directory and the
  // atomic flag, and its route connects with the host and credentials of the settings record; the
  // FTP test reads the edits directly.
  TTavrioSettings& s = Settings();
  s.ftphost = Trim(AEdits.Host);
  s.ftpusername = Trim(AEdits.Username);
  s.ftppassword = Trim(AEdits.Password);
  if (AEdits.SFTP)
    TestSFTPEndpoint(AEdits.Directory, AEdits.Atomic, AView);
  else
    TestFTPEndpoint(AEdits, AView);
}

namespace {

// What Test FTP adds over FTPS: the key the server showed, and whether it is the pinned one.
std::string ServerKeyNote(const TKwFTPClient& AFtp, bool AConnected) {
  // No note for plain FTP, or when the client recorded no server key.
  if (!AFtp.UseTLS || AFtp.ServerKeyPin().empty()) return {};
  // After a login, the note says whether trust came from certificate checks (no pin set) or from
  // the pin.
  if (AConnected)
    return "\nServer key: " + AFtp.ServerKeyPin() +
           (AFtp.PinnedPublicKey.empty() ? " (certificate verified)" : " (the pinned key)");
  // After a failure, the recorded key is offered as a value to pin, with a caution.
  return "\nThe server's key is " + AFtp.ServerKeyPin() +
         "\nPin it (\"Pinned server key\") only when you know this is your server.";
}

}  // namespace

void TestFTPEndpoint(const TEndpointEdits& AEdits, TActionView& AView) {
  const char* area = "TestFTPEndpoint";
  TKwFTPClient ftp;
  try {
    PrepareFTPClient(ftp, AEdits.Host);
    ftp.Username = Trim(AEdits.Username);
    ftp.Password = Trim(AEdits.Password);
    ftp.UseTLS = AEdits.FTPS;
    ftp.PinnedPublicKey = Trim(AEdits.PinnedKey);
    // The route enters the directory after the login.
    TFTPUploadRoute route(ftp, {Trim(AEdits.Directory), AEdits.Atomic});
    // A refused connection becomes an exception so the catch below shows the route's reason; the
    // else branch covers a Connect that reported success but left no connection.
    if (!route.Connect()) route.RaiseLastError();
    if (route.Connected()) {
      // The session is closed before the result is shown; nothing is transferred.
      route.Disconnect();
      LogMsg(1, std::string(route.Name()) + " test of " + ftp.Host + " succeeded", LOG_INFO, area);
      AView.ShowMessage("Success" + ServerKeyNote(ftp, true));
    } else {
      LogMsg(0, "FTP test of " + ftp.Host + ": no connection and no error", LOG_ERROR, area);
      AView.ShowMessage("Failed -- no error");
    }
  } catch (const std::exception& e) {
    LogExc(e, area);
    // On failure ServerKeyNote still runs, so a TLS login refused over an unknown key shows that
    // key.
    AView.ShowMessage(std::string("Failed: ") + e.what() + ServerKeyNote(ftp, false));
  }
}

// ------------------------------------------------------------------ Test Email

namespace {

void PrepareSMTPClient(TKwSMTPClient& AClient, const TEmailEdits& AEdits) {
  PresetSMTPClient(AClient, AEdits.Host, AEdits.Username, AEdits.Password, AEdits.UseTLS, AEdits.Debug);
  AClient.ConnectTimeoutMs = ActionConnectTimeoutMs;
  AClient.ReadTimeoutMs = ActionReplyTimeoutMs;
}

TEmailAddressing AddressingOf(const TEmailEdits& AEdits) {
  return {Trim(AEdits.FromAddress), Trim(AEdits.FromName), Trim(AEdits.To)};
}

}  // namespace

void btnTestTavrioEmailClick(const TEmailEdits& AEdits, TActionView& AView) {
  const char* area = "btnTestTavrioEmailClick";
  TKwSMTPClient smtp;
  PrepareSMTPClient(smtp, AEdits);
  // The status is set and events are pumped before the blocking send, so the line is painted while
  // the send waits.
  AView.SetStatus("Sending a test e-mail...");
  AView.ProcessMessages();
  std::string said, error;
  const bool ok = SendTestEmail(smtp, AddressingOf(AEdits), said, error);
  // The server's words are added only when it said something.
  const std::string server = said.empty() ? std::string() : "\nThe server said: " + said;
  if (ok) {
    LogMsg(1, "E-mail test through " + smtp.Host + " succeeded: " + said, LOG_INFO, area);
    AView.SetStatus("Test e-mail sent");
    AView.ShowMessage("Success" + server);
  } else {
    LogMsg(0, "E-mail test through " + smtp.Host + " failed: " + error, LOG_ERROR, area);
    AView.SetStatus("Test e-mail failed");
    // The server's reply is added only when the error text does not already contain it, so it is
    // not shown twice; with an empty reply nothing is added.
    AView.ShowMessage("Failed: " + error + (error.find(said) == std::string::npos ? server : std::string()));
  }
}

std::string CreateSFTPTestFile(std::string& AError) {
  // One generator, seeded once from random_device, serves every call.
  static std::mt19937_64 random{std::random_device{}()};
  std::string path;
  // Up to eight names are tried; the file is created exclusively, so a name that is already taken
  // fails and the next random name is tried.
  for (int attempt = 0; attempt < 8; ++attempt) {
    char name[40];
    // Sixteen hex digits of a 64-bit value; the whole name is 37 characters, which fits the
    // 40-byte buffer.
    std::snprintf(name, sizeof name, "tavrio-sftp-test-%016llx.txt", static_cast<unsigned long long>(random()));
    path = JoinPath({platform::TempFolder(), name});
    AError = platform::CreateNewFile(path, "This is a test file\r\n");
    if (AError.empty()) return path;
  }
  // After eight failures the last path tried and its error are reported, and the empty path tells
  // the caller to skip the upload.
  AError = "Cannot create the local test file " + path + ": " + AError;
  return {};
}

void TestSFTPEndpoint(const std::string& ADirectory, bool AAtomic, TActionView& AView) {
  const char* area = "TestSFTPEndpoint";
  // Only the directory and the atomic flag come from the edits; the route's host and credentials
  // come from the settings record.
  TSFTPUploadRoute route({Trim(ADirectory), AAtomic});
  PrepareSFTPClient(route.Client());
  bool ok = false;
  std::string error;
  // Three outcomes: a refused connect, a connect that dropped, or a live session that gets the
  // test upload.
  if (!route.Connect()) {
    error = route.LastError();
    AView.ShowMessage("Connection failed -- check host name and credentials");
  } else if (!route.Connected()) {
    error = "the server closed the connection";
    AView.ShowMessage("Connect succeeded but then dropped");
  } else {
    const std::string local = CreateSFTPTestFile(error);
    if (!local.empty()) {
      // The same place and the same way the service's uploads go.
      ok = route.SendFile(local, "test.txt").Ok;
      // The route's error is read straight after the send, before the local delete.
      error = route.LastError();
      std::error_code ec;
      // The local copy is removed whatever the upload's result; a failed removal is ignored.
      fs::remove(U8Path(local), ec);
    }
    // A failed local file also leaves ok false, so "Put failed" shows before the reason below.
    if (!ok) AView.ShowMessage("Put failed");
    route.Disconnect();
  }
  // A failure shows two boxes: the short hint above, then the logged reason.
  if (ok) {
    LogMsg(1, "SFTP test of " + route.Client().Host() + " succeeded", LOG_INFO, area);
    AView.ShowMessage("Success");
  } else {
    LogMsg(0, "SFTP test of " + route.Client().Host() + " failed: " + error, LOG_ERROR, area);
    AView.ShowMessage(error);
  }
}

// ------------------------------------------------------------------ Push Last

std::string PushLastBatchPath(const std::string& AClientID) {
  const std::string name = BatchFileNameFor(AClientID);
  // An empty batch name gives an empty path, which the walk treats as no file.
  return name.empty() ? std::string() : JoinPath({BatchFolder(), name});
}

namespace {

// The rows' client IDs that name a batch file, with the log lines of the walk.
template <class Send>
void ForEachBatch(const TPushLastInput& AInput, Send ASend) {
  // Blank rows are skipped; a row whose file is missing is logged and skipped, and it counts
  // neither as sent nor as failed.
  for (const auto& text : AInput.ClientIDs) {
    const std::string id = Trim(text);
    if (id.empty()) continue;
    LogMsg(1, "     Client ID: " + id, LOG_INFO, "btnPushLastClick");
    const std::string path = PushLastBatchPath(id);
    if (!path.empty() && FileExists(path))
      ASend(path);
    else
      LogMsg(1, "     No file found for that client ID", LOG_INFO, "btnPushLastClick");
  }
}

// Sends the rows' batch files over one route; a refused connection raises the route's
// exception with the server's reason.
void PushLastOver(TUploadRoute& ARoute, const TPushLastInput& AInput, TActionView& AView, int& ASent,
                  std::vector<std::string>& AFailed) {
  // A refused connection throws out of Push Last, so the remaining routes, e-mail included, are
  // not tried.
  if (!ARoute.Connect()) ARoute.RaiseLastError();
  ForEachBatch(AInput, [&](const std::string& path) {
    const std::string name = ExtractFileName(path);
    // A failed file is recorded by name and the walk goes on with the next row.
    if (ARoute.SendFile(path, name)) {
      ++ASent;
      AView.SetStatus("Transmission was successful");
    } else {
      LogMsg(0, std::string(ARoute.Name()) + " upload of " + path + " to " + ARoute.RemotePath(name) +
                    " failed: " + ARoute.LastError(),
             LOG_ERROR, "btnPushLastClick");
      AFailed.push_back(name);
    }
  });
  ARoute.Disconnect();
}

void PushLastSFTP(const TPushLastInput& AInput, TActionView& AView, int& ASent, std::vector<std::string>& AFailed) {
  // The service's own options: ftpdirectory from the settings record.
  TUploadOptions options = UploadOptionsFromSettings(true);
  // The atomic flag comes from the screen tick, not from the stored options.
  options.Atomic = AInput.AtomicUpload;
  TSFTPUploadRoute route(options);
  PrepareSFTPClient(route.Client());
  AView.SetStatus("SFTP connecting");
  AView.ProcessMessages();
  PushLastOver(route, AInput, AView, ASent, AFailed);
}

void PushLastFTP(const TPushLastInput& AInput, TActionView& AView, int& ASent, std::vector<std::string>& AFailed) {
  TTavrioFTP ftp;
  // The host comes from the settings record, while TLS and the pinned key below come from the
  // screen.
  PrepareFTPClient(ftp, Settings().ftphost);
  AView.SetStatus("FTP connecting");
  AView.ProcessMessages();
  // The callbacks hold AView by reference; they can only fire while ftp, a local of this function,
  // is alive.
  ftp.OnConnected = [&] {
    AView.SetStatus("FTP connected, transmitting...");
    AView.ProcessMessages();
  };
  ftp.OnDisconnected = [&] {
    AView.SetStatus("FTP disconnected");
    AView.ProcessMessages();
  };
  ftp.UseTLS = AInput.FTPS;
  ftp.PinnedPublicKey = Trim(AInput.PinnedKey);
  TUploadOptions options = UploadOptionsFromSettings(false);
  options.Atomic = AInput.AtomicUpload;
  TFTPUploadRoute route(ftp, options);
  PushLastOver(route, AInput, AView, ASent, AFailed);
}

// The e-mail route uses the e-mail edits on screen for its server and addressing.
void PushLastEmail(const TPushLastInput& AInput, TActionView& AView, int& ASent, std::vector<std::string>& AFailed) {
  TKwSMTPClient smtp;
  PrepareSMTPClient(smtp, AInput.Email);
  TEmailUploadRoute route(smtp, AddressingOf(AInput.Email));
  AView.SetStatus("Sending by e-mail");
  AView.ProcessMessages();
  PushLastOver(route, AInput, AView, ASent, AFailed);
}

}  // namespace

int btnPushLastClick(const TPushLastInput& AInput, TActionView& AView) {
  const char* area = "btnPushLastClick";
  LogEnter(1, area);
  int sent = 0;
  std::vector<std::string> failed;
  try {
    AView.SetStatus("Transmitting last set of batches...");
    LogMsg(1, "Transmitting last set of batches", LOG_INFO, area);
    // The file route runs only when ticked, over SFTP or FTP by the SFTP tick; e-mail runs after
    // it on its own tick.
    if (AInput.UseFTPToUploadFiles) {
      if (AInput.SFTP)
        PushLastSFTP(AInput, AView, sent, failed);
      else
        PushLastFTP(AInput, AView, sent, failed);
    }
    if (AInput.UseEmailToUploadFiles) PushLastEmail(AInput, AView, sent, failed);
    if (failed.empty()) {
      AView.SetStatus("Transmission complete.");
    } else {
      std::string names;
      // The names are joined with ", ", so {"a.txt", "b.txt"} gives "a.txt, b.txt"; a file that
      // failed over both routes is listed twice.
      for (const auto& n : failed) names += (names.empty() ? "" : ", ") + n;
      LogMsg(0, "Last batch transmission failed for " + names, LOG_ERROR, area);
      AView.SetStatus("Last batch transmission failed for " + names);
      AView.ShowMessage("Last batch transmission failed for " + names + "\nSee the log for the reason.");
    }
  } catch (const std::exception& e) {
    LogExc(e, area);
    const std::string cls = ExceptionClassName(e);
    AView.ShowMessage("Last batch transmission failed with exception " + cls + "\n" + e.what());
    AView.SetStatus("Last batch transmission failed: " + cls + ": " + e.what());
  }
  // Reached after both the normal path and the catch, so each LogEnter has its LogExit.
  LogExit(1, area);
  return sent;
}

}  // namespace tavrio
