// A private data tree per configurator test: PROGRAMDATA points at a fresh temporary
// folder, the deployment values come from a file written there, the log goes there, the
// settings record starts from its initial values and the dialogs seam records.
#pragma once
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "configurator/core/uKwDialogs.h"
#include "../common/TestFiles.h"
#include "shared/uKwDateTime.h"
#include "shared/uKwLogging.h"
#include "shared/uKwStringList.h"
#include "shared/uTavrioDeployment.h"
#include "shared/uTavrioPrismConnectorCommon.h"
#include "shared/uTavrioPrismFolders.h"

namespace tavrio::test {

// A loopback port that nothing listens on (bound, read, closed again).
inline int ClosedLoopbackPort() {
#ifdef _WIN32
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("cannot start Winsock");
  const SOCKET fd = socket(AF_INET, SOCK_STREAM, 0);
  const bool opened = fd != INVALID_SOCKET;
  auto close = [](SOCKET s) { closesocket(s); };
  int len = sizeof(sockaddr_in);
#else
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const bool opened = fd >= 0;
  socklen_t len = sizeof(sockaddr_in);
#endif
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (!opened || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (opened) close(fd);
    throw std::runtime_error("cannot find a free loopback port");
  }
  close(fd);
  return ntohs(a.sin_port);
}

// Points the settings record's Prism connection at a simulator on this machine.
inline void PointPrismSettingsAt(int APort, const std::string& AWorkstation) {
  TTavrioSettings& s = Settings();
  s.prismhostname = "127.0.0.1";
  s.prismportnum = APort;
  s.prismusername = "sysadmin";
  s.prismpassword = "sysadmin";
  s.workstationname = AWorkstation;
}

class TConfigTestEnv {
 public:
  TConfigTestEnv() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavrio-config-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    Root = tmpl;
    ProgramData = Root + "/programdata";
    std::filesystem::create_directory(ProgramData);
    setenv("PROGRAMDATA", ProgramData.c_str(), 1);
    ResetCommonAppDataFolder();
    DeployFile = Root + "/TavrioPrismDeploy.ini";
    WriteAll(DeployFile,
             "ftphost=upload.deploy.example\nftpusername=deployuser\nftppassword=deploypass\n"
             "prismusername=deployadmin\nprismpassword=deployadminpass\n"
             "orvexftpusername=supportuser\norvexftppassword=supportpass\n");
    setenv("TAVRIO_DEPLOY_FILE", DeployFile.c_str(), 1);
    LoadDeployment(DeployFile);
    ResetSettings();
    ConfigLog = "[not loaded]";
    LogFolderPath = Root + "/logs";
    std::filesystem::create_directory(LogFolderPath);
    LogDir = LogFolderPath;
    StartGlobalLogging("ConfiguratorTest", false);
    SetGlobalLogLevel(9);
    Dialogs = std::make_unique<TKwRecordingDialogs>();
    CreateDirectories();
  }

  ~TConfigTestEnv() {
    Dialogs.reset();
    EndGlobalLogging();
    ResetClock();
    ResetSettings();
    ResetCommonAppDataFolder();
    std::error_code ec;
    std::filesystem::remove_all(Root, ec);
  }

  std::string ConfigPath() const { return ConfigFilePath(); }
  bool ConfigExists() const { return std::filesystem::exists(ConfigPath()); }

  // Writes the settings record as it stands to the file, then puts the record back to its
  // initial values so that what the window shows comes from the file.
  void SaveRecordAndReset() {
    SaveConfig();
    ResetSettings();
  }

  // The file's key=value lines, unscrambled (keys lower-cased).
  std::map<std::string, std::string> FileValues() const {
    std::map<std::string, std::string> values;
    TStringList lines;
    lines.SetText(ScrambleConfigBytes(ReadAll(ConfigPath())));
    for (const std::string& line : lines) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) values[LowerCase(line.substr(0, eq))] = line.substr(eq + 1);
    }
    return values;
  }

  // Ends logging and returns every log line written.
  std::string LogText() {
    EndGlobalLogging();
    std::string all;
    for (auto& e : std::filesystem::directory_iterator(LogFolderPath)) all += ReadAll(e.path().string());
    return all;
  }

  std::string Root, ProgramData, DeployFile, LogFolderPath;
  std::unique_ptr<TKwRecordingDialogs> Dialogs;
};

}  // namespace tavrio::test
