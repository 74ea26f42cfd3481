// Deployment values: the end-points and accounts a particular installation ships with.
// None is compiled in; they come from "TavrioPrismDeploy.ini" (plain key=value lines)
// beside the programs, or from the file named by TAVRIO_DEPLOY_FILE. A missing file
// leaves secrets empty and hosts at placeholders, and is logged once.
#pragma once
#include <string>

namespace tavrio {

struct TDeploymentSettings {
  std::string ftphost;           // listing service's upload server
  std::string ftpusername;
  std::string ftppassword;
  std::string prismusername;     // Prism administrator
  std::string prismpassword;
  std::string orvexftpusername;  // support FTP account
  std::string orvexftppassword;
  std::string supporthost;       // support server; empty = notifications not sent
  std::string supportport = "21502";
  std::string supportkey;        // 16-character cipher key of the support envelope
  std::string supportiv;         // 8-byte IV of the support envelope
  std::string installationid;    // identifies this installation at the maker's support
  // A PEM file of certificate authorities trusted for FTPS and SMTP instead of the
  // system's store (a private CA; the tests' throw-away one); empty = the system's store.
  std::string tlscafile;
  bool Loaded = false;           // the file was found and read
  std::string SourcePath;        // the file that was read, or looked for
};

// Read once per process (the first call), then cached; a copy, so LoadDeployment on
// another thread never changes values under a caller. Thread-safe: the file is read and
// the outcome logged outside the cache's lock.
TDeploymentSettings Deployment();
// The file Deployment() reads: TAVRIO_DEPLOY_FILE when set, else "TavrioPrismDeploy.ini"
// in ExeDir (the running program's folder when ExeDir is not set yet).
std::string DeploymentFilePath();
// Re-read from a given file (tests, and programs that are told another path).
void LoadDeployment(const std::string& path);

}  // namespace tavrio
