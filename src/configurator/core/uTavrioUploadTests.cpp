#include "configurator/core/uTavrioUploadTests.h"

#include <filesystem>
#include <fstream>

#include "platform/folders.h"
#include "shared/uKwExceptions.h"
#include "shared/uKwLogging.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uKwStreams.h"
#include "shared/uKwTextStream.h"
#include "shared/uTavrioBatchNames.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioPrismFolders.h"
#include "transfer/uKwFTPClient.h"
#include "transfer/uTavrioFTP.h"

namespace tavrio {

int ActionConnectTimeoutMs = 15000;
int ActionReplyTimeoutMs = 30000;

namespace fs = std::filesystem;

namespace {

fs::path U8Path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

bool FileExists(const std::string& APath) {
  std::error_code ec;
  return fs::is_regular_file(U8Path(APath), ec);
}

void PrepareSFTPClient(TSFTP& AClient) {
  AClient.SetConnectTimeout(ActionConnectTimeoutMs);
  AClient.SetIdleTimeout(ActionReplyTimeoutMs);
}

}  // namespace

void SplitHostAndPort(const std::string& AText, int ADefaultPort, std::string& AHost, int& APort) {
  AHost = Trim(AText);
  APort = ADefaultPort;
  size_t colon = std::string::npos;
  if (!AHost.empty() && AHost.front() == '[') {
    const size_t close = AHost.find(']');
    if (close != std::string::npos) {
      if (close + 1 < AHost.size() && AHost[close + 1] == ':') colon = close + 1;
      const std::string inner = AHost.substr(1, close - 1);
      if (colon != std::string::npos) {
        try {
          APort = std::stoi(AHost.substr(colon + 1));
        } catch (...) {
          APort = -1;  // refused by the client's own port check
        }
      }
      AHost = inner;
      return;
    }
  }
  colon = AHost.find(':');
  if (colon != std::string::npos && AHost.find(':', colon + 1) == std::string::npos) {
    try {
      APort = std::stoi(AHost.substr(colon + 1));
    } catch (...) {
      APort = -1;
    }
    AHost.erase(colon);
  }
}

void PrepareFTPClient(TKwFTPClient& AClient, const std::string& AHostText) {
  SplitHostAndPort(AHostText, 21, AClient.Host, AClient.Port);
  AClient.ConnectTimeoutMs = ActionConnectTimeoutMs;
  AClient.ReadTimeoutMs = ActionReplyTimeoutMs;
}

// ------------------------------------------------------------------ Test FTP

void btnTestTavrioFTPClick(const TEndpointEdits& AEdits, TActionView& AView) {
  TTavrioSettings& s = Settings();
  s.ftphost = Trim(AEdits.Host);
  s.ftpusername = Trim(AEdits.Username);
  s.ftppassword = Trim(AEdits.Password);
  if (AEdits.SFTP)
    TestSFTPEndpoint(AEdits.Directory, AView);
  else
    TestFTPEndpoint(AEdits, AView);
}

void TestFTPEndpoint(const TEndpointEdits& AEdits, TActionView& AView) {
  const char* area = "TestFTPEndpoint";
  try {
    TKwFTPClient ftp;
    PrepareFTPClient(ftp, AEdits.Host);
    ftp.Username = Trim(AEdits.Username);
    ftp.Password = Trim(AEdits.Password);
    ftp.Connect();
    if (ftp.Connected()) {
      const std::string dir = Trim(AEdits.Directory);
      if (!dir.empty()) ftp.ChangeDir(dir);
      ftp.Disconnect();
      LogMsg(1, "FTP test of " + ftp.Host + " succeeded", LOG_INFO, area);
      AView.ShowMessage("Success");
    } else {
      LogMsg(0, "FTP test of " + ftp.Host + ": no connection and no error", LOG_ERROR, area);
      AView.ShowMessage("Failed -- no error");
    }
  } catch (const std::exception& e) {
    LogExc(e, area);
    AView.ShowMessage(std::string("Failed: ") + e.what());
  }
}

std::string SFTPTestFilePath() { return JoinPath({platform::TempFolder(), "test.txt"}); }

void TestSFTPEndpoint(const std::string& ADirectory, TActionView& AView) {
  const char* area = "TestSFTPEndpoint";
  TTavrioSFTP sftp;
  PrepareSFTPClient(sftp);
  bool ok = false;
  sftp.Connect();
  if (!sftp.Connected()) {
    AView.ShowMessage("Connection failed -- check host name and credentials");
  } else if (!sftp.Connected()) {
    AView.ShowMessage("Connect succeeded but then dropped");
  } else {
    const std::string dir = Trim(ADirectory);
    const std::string local = SFTPTestFilePath();
    bool written = false;
    {
      std::ofstream f(U8Path(local), std::ios::binary | std::ios::trunc);
      f << "This is a test file\r\n";
      f.close();
      written = static_cast<bool>(f);
    }
    if (!written) {
      sftp.SetLastErrorMessage("Cannot write the local test file " + local);
      AView.ShowMessage("Put failed");
    } else {
      // The same place the service's uploads go: the login directory when no directory
      // is given, else that directory.
      ok = sftp.Put(local, SFTPRemoteBatchName(dir, "test.txt"));
      if (!ok) AView.ShowMessage("Put failed");
    }
    std::error_code ec;
    fs::remove(U8Path(local), ec);
    try {
      sftp.Disconnect();
    } catch (...) {
    }
  }
  if (ok) {
    LogMsg(1, "SFTP test of " + sftp.Host() + " succeeded", LOG_INFO, area);
    AView.ShowMessage("Success");
  } else {
    LogMsg(0, "SFTP test of " + sftp.Host() + " failed: " + sftp.LastErrorMessage(), LOG_ERROR, area);
    AView.ShowMessage(sftp.LastErrorMessage());
  }
}

// ------------------------------------------------------------------ Push Last

std::string PushLastBatchPath(const std::string& AClientID) {
  const std::string name = BatchFileNameFor(AClientID);
  return name.empty() ? std::string() : JoinPath({BatchFolder(), name});
}

namespace {

// The rows' client IDs that name a batch file, with the log lines of the walk.
template <class Send>
void ForEachBatch(const TPushLastInput& AInput, Send ASend) {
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

void PushLastSFTP(const TPushLastInput& AInput, TActionView& AView, int& ASent, std::vector<std::string>& AFailed) {
  TTavrioSFTP sftp;
  PrepareSFTPClient(sftp);
  AView.SetStatus("SFTP connecting");
  AView.ProcessMessages();
  sftp.Connect();
  ForEachBatch(AInput, [&](const std::string& path) {
    sftp.TransmitBatch(path);
    if (sftp.LastStatus() == 1) {
      ++ASent;
      AView.SetStatus("Transmission was successful");
    } else {
      // The client reports instead of raising; its reason goes into the log here.
      LogMsg(0, "SFTP upload of " + path + " failed: " + sftp.LastErrorMessage(), LOG_ERROR, "PushLastSFTP");
      AFailed.push_back(ExtractFileName(path));
    }
  });
  sftp.Disconnect();
}

void PushLastFTP(const TPushLastInput& AInput, TActionView& AView, int& ASent, std::vector<std::string>& AFailed) {
  TTavrioFTP ftp;
  PrepareFTPClient(ftp, Settings().ftphost);
  AView.SetStatus("FTP connecting");
  AView.ProcessMessages();
  ftp.OnConnected = [&] {
    AView.SetStatus("FTP connected, transmitting...");
    AView.ProcessMessages();
  };
  ftp.OnDisconnected = [&] {
    AView.SetStatus("FTP disconnected");
    AView.ProcessMessages();
  };
  bool stored = false;
  ftp.OnAfterPut = [&] { stored = true; };
  ftp.Connect();
  ForEachBatch(AInput, [&](const std::string& path) {
    stored = false;
    {
      TAnsiTextStream stream(new TFileStream(path, TFileMode::fmOpenRead));
      ftp.TransmitBatch(path, &stream);
    }
    // TransmitBatch logs and swallows its failures; only a completed store counts.
    if (stored) {
      ++ASent;
      AView.SetStatus("Transmission was successful");
    } else {
      AFailed.push_back(ExtractFileName(path));
    }
  });
  ftp.Disconnect();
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
    if (AInput.UseFTPToUploadFiles) {
      if (AInput.SFTP)
        PushLastSFTP(AInput, AView, sent, failed);
      else
        PushLastFTP(AInput, AView, sent, failed);
    }
    if (failed.empty()) {
      AView.SetStatus("Transmission complete.");
    } else {
      std::string names;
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
  LogExit(1, area);
  return sent;
}

}  // namespace tavrio
