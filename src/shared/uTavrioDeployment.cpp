#include "uTavrioDeployment.h"

#include <cstdlib>
#include <fstream>
#include <memory>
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

// Guards the pointer only: the values behind it are never changed, only replaced.
std::mutex GDeployLock;
std::shared_ptr<const TDeploymentSettings> GDeploy;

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

// The values of the file at path and the line that tells how it went.
struct TDeploymentRead {
  TDeploymentSettings Values;
  int Level;
  const char* Type;
  std::string Line;
};

TDeploymentRead ReadDeployment(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return {Placeholders(path), 0, LOG_INFO,
            "Deployment file \"" + path + "\" not found: passwords are empty and hosts are placeholders"};
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad())
    return {Placeholders(path), 0, LOG_ERROR,
            "Deployment file \"" + path + "\" could not be read: passwords are empty and hosts are placeholders"};
  return {Parse(content.str(), path), 1, LOG_INFO, "Deployment values read from \"" + path + "\""};
}

}  // namespace

TDeploymentSettings Deployment() {
  {
    std::lock_guard<std::mutex> lock(GDeployLock);
    if (GDeploy) return *GDeploy;
  }
  // The first call reads the file. Two first calls at once both read it; the first to
  // finish is kept and logged.
  TDeploymentRead read = ReadDeployment(DeploymentFilePath());
  auto values = std::make_shared<const TDeploymentSettings>(std::move(read.Values));
  bool kept = false;
  std::shared_ptr<const TDeploymentSettings> current;
  {
    std::lock_guard<std::mutex> lock(GDeployLock);
    if (!GDeploy) {
      GDeploy = values;
      kept = true;
    }
    current = GDeploy;
  }
  if (kept) LogMsg(read.Level, read.Line, read.Type, "Deployment");
  return *current;
}

void LoadDeployment(const std::string& path) {
  TDeploymentRead read = ReadDeployment(path);
  auto values = std::make_shared<const TDeploymentSettings>(std::move(read.Values));
  {
    std::lock_guard<std::mutex> lock(GDeployLock);
    GDeploy = std::move(values);
  }
  LogMsg(read.Level, read.Line, read.Type, "Deployment");
}

}  // namespace tavrio
