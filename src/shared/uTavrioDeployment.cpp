#include "uTavrioDeployment.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/folders.h"
#include "uKwLogging.h"
#include "uKwNonVisualUtils.h"
#include "uKwStringList.h"

namespace tavrio {

namespace {

constexpr const char* DeploymentFileName = "TavrioPrismDeploy.ini";
constexpr const char* PlaceholderFtpHost = "ftp.tavrio.example";

std::mutex GDeployLock;
TDeploymentSettings GDeploy;
bool GDeployRead = false;

}  // namespace

std::string DeploymentFilePath() {
  if (const char* env = std::getenv("TAVRIO_DEPLOY_FILE"); env && *env) return env;
  std::string dir = ExeDir;
  if (dir.empty()) {
    std::string program = platform::ProgramPath();
    auto cut = program.find_last_of(platform::PathDelim);
    if (cut != std::string::npos) dir = program.substr(0, cut + 1);
  }
  return JoinPath({dir, DeploymentFileName});
}

namespace {

TDeploymentSettings Placeholders(const std::string& path) {
  TDeploymentSettings d;
  d.ftphost = PlaceholderFtpHost;
  d.SourcePath = path;
  return d;
}

void Assign(TDeploymentSettings& d, const std::string& key, const std::string& value) {
  struct Field {
    const char* Name;
    std::string TDeploymentSettings::*Member;
  };
  static const Field fields[] = {
      {"ftphost", &TDeploymentSettings::ftphost},
      {"ftpusername", &TDeploymentSettings::ftpusername},
      {"ftppassword", &TDeploymentSettings::ftppassword},
      {"prismusername", &TDeploymentSettings::prismusername},
      {"prismpassword", &TDeploymentSettings::prismpassword},
      {"orvexftpusername", &TDeploymentSettings::orvexftpusername},
      {"orvexftppassword", &TDeploymentSettings::orvexftppassword},
      {"supporthost", &TDeploymentSettings::supporthost},
      {"supportport", &TDeploymentSettings::supportport},
      {"supportkey", &TDeploymentSettings::supportkey},
      {"supportiv", &TDeploymentSettings::supportiv},
      {"installationid", &TDeploymentSettings::installationid},
      {"tlscafile", &TDeploymentSettings::tlscafile},
  };
  for (const Field& f : fields)
    if (SameText(key, f.Name)) {
      d.*(f.Member) = value;
      return;
    }
  // Unknown keys are ignored, so that newer files work with older programs.
}

// Plain key=value lines in UTF-8; '#' starts a comment line; blanks around keys and
// values are dropped; the first line of a key wins.
TDeploymentSettings Parse(const std::string& text, const std::string& path) {
  TDeploymentSettings d = Placeholders(path);
  std::string body = text;
  if (body.rfind("\xEF\xBB\xBF", 0) == 0) body.erase(0, 3);
  TStringList seen;
  std::istringstream in(body);
  std::string line;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(t.substr(0, eq));
    if (key.empty() || seen.IndexOf(key) >= 0) continue;
    seen.Add(key);
    Assign(d, key, Trim(t.substr(eq + 1)));
  }
  d.Loaded = true;
  return d;
}

void LoadLocked(const std::string& path) {
  GDeployRead = true;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    GDeploy = Placeholders(path);
    LogMsg(0, "Deployment file \"" + path + "\" not found: passwords are empty and hosts are placeholders",
           LOG_INFO, "Deployment");
    return;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    GDeploy = Placeholders(path);
    LogMsg(0, "Deployment file \"" + path + "\" could not be read: passwords are empty and hosts are placeholders",
           LOG_ERROR, "Deployment");
    return;
  }
  GDeploy = Parse(content.str(), path);
  LogMsg(1, "Deployment values read from \"" + path + "\"", LOG_INFO, "Deployment");
}

}  // namespace

const TDeploymentSettings& Deployment() {
  std::lock_guard<std::mutex> lock(GDeployLock);
  if (!GDeployRead) LoadLocked(DeploymentFilePath());
  return GDeploy;
}

void LoadDeployment(const std::string& path) {
  std::lock_guard<std::mutex> lock(GDeployLock);
  LoadLocked(path);
}

}  // namespace tavrio
