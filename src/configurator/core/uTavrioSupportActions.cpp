/*
 * Carries out the support buttons: an HTTP reachability check of the support server, an FTP login
 * test, and the upload of a support package. The package is built in steps. A copy of the settings
 * file, with its password values blanked, is staged in a private temp folder. It is zipped with
 * any environment and test reports found in the report folder. The zip is then sent by FTP under a
 * name built from the installation ID. Errors caught in each step's try are logged and reported
 * through TActionView.
 */
#include "configurator/core/uTavrioSupportActions.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/folders.h"
#include "prism/uKwHttpClient.h"
#include "shared/uKwExceptions.h"
#include "shared/uKwLogging.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uKwStreams.h"
#include "shared/uKwStringList.h"
#include "shared/uKwZip.h"
#include "shared/uTavrioDeployment.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "transfer/uKwFTPClient.h"
#include "configurator/core/uTavrioUploadTests.h"

namespace tavrio {

namespace fs = std::filesystem;

// ConnectSupportFTP reads this at each connect, after PrepareFTPClient, so a change applies to the
// next action.
int SupportFTPPort = 21;

namespace {

// Treats the string's bytes as UTF-8 when making a path, rather than using the narrow system
// encoding.
fs::path U8Path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// These keys are matched after trimming and without regard to case; their values are blanked in
// the support copy.
constexpr const char* RedactedKeys[] = {"prismpassword", "ftppassword", "smtppassword", "orvexftppassword"};

bool Exists(const std::string& APath) {
  std::error_code ec;
  // With the error_code form, a path that cannot be checked reads as absent instead of raising.
  return fs::exists(U8Path(APath), ec);
}

std::string ReadFileBytes(const std::string& APath) {
  std::ifstream f(U8Path(APath), std::ios::binary);
  if (!f) throw EFOpenError("Cannot open \"" + APath + "\" for reading");
  std::ostringstream s;
  s << f.rdbuf();
  // A file that opened but fails partway through a read raises here instead of returning a short
  // copy.
  if (f.bad()) throw EInOutError("Cannot read \"" + APath + "\"");
  return s.str();
}

// A private folder under TEMP for the redacted settings copy, so the entry keeps the
// name "TavrioPrism.cfg" and the copy never lies beside the real file.
class TStagingFolder {
 public:
  TStagingFolder() {
    std::random_device rd;
    // Random names are tried up to 20 times. create_directory returns false for a name that
    // already exists, so an existing folder is never reused.
    for (int attempt = 0; attempt < 20; ++attempt) {
      char name[64];
      std::snprintf(name, sizeof name, "TavrioPrismSupport-%08x", static_cast<unsigned>(rd()));
      const std::string path = JoinPath({platform::TempFolder(), name});
      std::error_code ec;
      if (fs::create_directory(U8Path(path), ec)) {
        // Sets owner-only access; an error here is ignored and the folder is still used.
        fs::permissions(U8Path(path), fs::perms::owner_all, fs::perm_options::replace, ec);
        FPath = path;
        return;
      }
    }
    throw EFCreateError("Cannot create a folder in the TEMP folder " + platform::TempFolder());
  }
  ~TStagingFolder() {
    std::error_code ec;
    // Removes the folder and the copy when the action leaves its scope, also on an exception;
    // removal errors are ignored.
    fs::remove_all(U8Path(FPath), ec);
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

}  // namespace

std::string SupportPackageName() { return Deployment().installationid + "_TavrioPrism.zip"; }

std::string SupportPackagePath() { return JoinPath({platform::TempFolder(), SupportPackageName()}); }

// Reports come from the executable's folder when it has a plugins subfolder or is itself named
// plugins; otherwise they come from the current working directory.
std::string SupportReportFolder() {
  std::string exe = ExeDir;
  while (!exe.empty() && (exe.back() == '/' || exe.back() == '\\')) exe.pop_back();
  std::error_code ec;
  const fs::path p = U8Path(exe);
  if (!exe.empty() &&
      (fs::is_directory(p / "plugins", ec) || fs::is_directory(p / "Plugins", ec) ||
       SameText(p.filename().string(), "plugins")))
    return exe;
  return fs::current_path(ec).string();
}

std::string RedactedConfigBytes(const std::string& AScrambled) {
  const std::string plain = ScrambleConfigBytes(AScrambled);
  std::string out;
  out.reserve(plain.size());
  size_t pos = 0;
  // Rebuilds the text line by line and keeps each line's own ending, so only the secret values
  // change.
  while (pos < plain.size()) {
    size_t end = plain.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = plain.size();
    size_t next = end;
    if (next < plain.size() && plain[next] == '\r') ++next;
    // Trace: for "a\r\nb" the end is at the CR, next steps over the CR and then the LF, and the
    // ending is "\r\n".
    if (next < plain.size() && plain[next] == '\n' && (next == end || plain[end] == '\r')) ++next;
    if (next == end && end < plain.size()) ++next;  // a lone LF
    const std::string line = plain.substr(pos, end - pos);
    const std::string ending = plain.substr(end, next - end);
    const size_t eq = line.find('=');
    bool secret = false;
    if (eq != std::string::npos) {
      const std::string key = Trim(line.substr(0, eq));
      for (const char* k : RedactedKeys)
        if (SameText(key, k)) secret = true;
    }
    // A secret line keeps its key and the "=", so "FTPPassword=abc" becomes "FTPPassword=" and the
    // key stays in the file.
    out += secret ? line.substr(0, eq + 1) : line;
    out += ending;
    pos = next;
  }
  // The rebuilt text passes through ScrambleConfigBytes again, as the input did before its lines
  // were read.
  return ScrambleConfigBytes(std::move(out));
}

// ------------------------------------------------------------------ reachability test

std::string ElapsedSecsText(long long AMilliseconds) {
  if (AMilliseconds < 0) AMilliseconds = 0;
  char buf[16];
  // Shows seconds and milliseconds: 1500 gives "01.500", and a negative time shows as "00.000".
  std::snprintf(buf, sizeof buf, "%02lld.%03lld", (AMilliseconds / 1000) % 60, AMilliseconds % 1000);
  return buf;
}

void btnTestOrvexServicesClick(TActionView& AView) {
  const char* area = "btnTestOrvexServicesClick";
  // Clears the old result and lets the window repaint before the blocking request.
  AView.SetStatus("");
  AView.ProcessMessages();
  const auto started = std::chrono::steady_clock::now();
  try {
    const TDeploymentSettings& d = Deployment();
    std::string host = Trim(d.supporthost);
    if (host.empty()) throw Exception("No support server is configured (supporthost in " + d.SourcePath + ")");
    // As the support notifier addresses the same server.
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    const std::string port = Trim(d.supportport).empty() ? std::string("21502") : Trim(d.supportport);
    THttpClient http;
    http.ConnectTimeoutMs = ActionConnectTimeoutMs;
    http.TotalTimeoutMs = ActionReplyTimeoutMs;
    // Only reaching the server matters here: the body is discarded, and the status line and
    // elapsed time are reported.
    const std::string body = http.Get("http://" + host + ":" + port + "/areyouthere");
    (void)body;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    const std::string status = http.ResponseStatusLine() + "  (" + ElapsedSecsText(ms) + " secs)";
    LogMsg(1, "Support server test: " + status, LOG_INFO, area);
    AView.SetStatus(status);
  } catch (const std::exception& e) {
    LogExc(e, area);
    // Every failure, the missing-host case included, goes to ShowError, and the status line stays
    // empty.
    AView.ShowError(e.what());
  }
}

// ------------------------------------------------------------------ support package

namespace {
// The support FTP server (the deployment's support host) logged in to with AUsername.
// Raises EFTPException with the server's reason when that fails.
void ConnectSupportFTP(TKwFTPClient& AFTP, const std::string& AUsername, const std::string& APassword) {
  // The port is set after PrepareFTPClient, so SupportFTPPort applies whatever that call chose.
  PrepareFTPClient(AFTP, Deployment().supporthost);
  AFTP.Port = SupportFTPPort;
  AFTP.Username = AUsername;
  AFTP.Password = APassword;
  AFTP.Connect();
}
}  // namespace

bool btnTestOrvexFTPClick(const std::string& AUsername, const std::string& APassword, TActionView& AView) {
  const char* area = "btnTestOrvexFTPClick";
  LogEnter(9, area);
  bool connected = false;
  try {
    TKwFTPClient ftp;
    // Credentials are trimmed before login, and the same trimmed name is logged on success.
    ConnectSupportFTP(ftp, Trim(AUsername), Trim(APassword));
    connected = ftp.Connected();
    ftp.Disconnect();
  } catch (const std::exception& e) {
    LogExc(e, area);
    AView.ShowMessage(std::string("Unable to connect to Orvex Support: ") + e.what());
  }
  // Success is reported after the try, so a failed login shows only the error text.
  if (connected) {
    LogMsg(1, "Logged in to the Orvex Support FTP server as " + Trim(AUsername), LOG_INFO, area);
    AView.ShowMessage("Connected to the Orvex Support FTP server");
  }
  LogExit(9, area);
  return connected;
}

bool btnTransmitConfigurationToSupportClick(TActionView& AView) {
  const char* area = "btnTransmitConfigurationToSupportClick";
  LogEnter(9, area);
  bool uploaded = false;
  // progress.reset() at the end closes the window; if a call outside the try blocks raises, the
  // destructor closes it.
  std::unique_ptr<TProgressSink> progress = AView.NewProgress();
  progress->Show();
  progress->SetTitle("Exporting configuration");
  progress->SetMax(6);
  // These first two gauge steps do no work here; the reports are only picked up if they already
  // exist in the report folder.
  progress->UpdateGauge("Generating environment report");
  progress->UpdateGauge("Running tests");

  const std::string zipPath = SupportPackagePath();
  bool zipped = false;
  try {
    // A package left from an earlier run is removed first, so the later Exists check shows that
    // this run wrote one.
    if (Exists(zipPath)) fs::remove(U8Path(zipPath));
    progress->UpdateGauge("Zipping up reports and configuration");
    TStagingFolder staging;
    const std::string copy = JoinPath({staging.Path(), ConfigFileName});
    {
      const std::string bytes = RedactedConfigBytes(ReadFileBytes(ConfigFilePath()));
      TFileStream out(copy, TFileMode::fmCreate, 0600);
      out.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    {
      // This block ends with CloseZip before zipped is checked. The staging folder outlives it and
      // is removed when the try ends.
      TKwSystemZip zip(zipPath, GlobalLogger);
      zip.NewZip(zipPath);
      zip.AppendFiles(copy, false);
      const std::string reports = SupportReportFolder();
      for (const char* name : {"TavrioEnvironment.txt", "TavrioTestsReport.txt"}) {
        const std::string path = JoinPath({reports, name});
        // Missing reports are skipped, and the package then holds only the settings copy.
        if (Exists(path)) zip.AppendFiles(path, false);
      }
      zip.CloseZip();
    }
    zipped = Exists(zipPath);
  } catch (const std::exception& e) {
    LogExc(e, std::string(area) + " while zipping");
    // An archive left behind by a failed step is not a package.
    std::error_code ec;
    fs::remove(U8Path(zipPath), ec);
  }
  if (!zipped) {
    AView.ShowMessage("Unable to zip up configuration file");
  } else {
    try {
      TKwFTPClient ftp;
      progress->UpdateGauge("Connecting to Orvex Support FTP server");
      // Logs in with the stored support credentials from Settings, not the ones typed for the test
      // button.
      ConnectSupportFTP(ftp, Settings().orvexftpusername, Settings().orvexftppassword);
      if (ftp.Connected()) {
        // An empty ftpdirectory leaves the upload in the login directory.
        if (!Settings().ftpdirectory.empty()) ftp.ChangeDir(Settings().ftpdirectory);
        progress->UpdateGauge("Transmitting reports and configuration");
        TFileStream in(zipPath, TFileMode::fmOpenRead);
        // The remote name depends only on the installation ID, so each upload from one
        // installation uses the same name.
        ftp.Put(in, SupportPackageName());
        ftp.Disconnect();
        LogMsg(1, "Configuration uploaded to Orvex Support as " + SupportPackageName(), LOG_INFO, area);
        AView.ShowMessage("Configuration uploaded to Orvex Support");
        uploaded = true;
      } else {
        LogMsg(0, "Unable to connect to Orvex Support", LOG_ERROR, area);
        AView.ShowMessage("Unable to connect to Orvex Support");
      }
    } catch (const std::exception& e) {
      LogExc(e, area);
      AView.ShowMessage(std::string("Unable to upload configuration: ") + e.what());
    }
  }
  progress.reset();
  LogExit(9, area);
  return uploaded;
}

}  // namespace tavrio
