#include "uTavrioPrismConnectorCommon.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <system_error>

#include "platform/codepage.h"
#include "platform/files.h"
#include "uKwExceptions.h"
#include "uKwLogging.h"
#include "uKwNonVisualUtils.h"
#include "uKwStreams.h"
#include "uTavrioDeployment.h"
#include "uTavrioPrismFolders.h"
#include "uTavrioSettingsSchema.h"

namespace tavrio {

std::string ConfigLog = "[not loaded]";
int32_t OracleDelay = 120;
bool DebugSwitch = false;
bool ConsoleMode = false;
std::string AppVersion;
std::string AppShortVersion;

namespace {

#ifdef _WIN32
constexpr const char* ExeSuffix = ".exe";
#else
constexpr const char* ExeSuffix = "";
#endif

// A settings file is a few kilobytes; anything this large is not one.
constexpr int64_t MaxConfigFileSize = 64 * 1024 * 1024;

// The time the file had at the last load. It is never advanced, so every call reads the
// file; the comparison only turns away a file whose time cannot be read.
TDateTime GLastConfigLoad = 0;

std::string TempNameFor(const std::string& path) {
  static std::random_device rd;
  static std::mt19937_64 gen(rd());
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
  return path + "." + buf + ".tmp";
}

void RemoveQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
}

}  // namespace

// ------------------------------------------------------------------ the record

TTavrioSettings::TTavrioSettings() {
  for (auto* list : {&ClientIDList, &VendorList}) {
    list->Delimiter = '|';
    list->QuoteChar = '"';
    list->StrictDelimiter = false;
  }
  for (auto& day : ScheduleTimes)
    for (double& slot : day) slot = -1;
  const TDeploymentSettings& d = Deployment();
  prismusername = d.prismusername;
  prismpassword = d.prismpassword;
  ftphost = d.ftphost;
  ftpusername = d.ftpusername;
  ftppassword = d.ftppassword;
  smtphost = d.ftphost;
  smtpusername = d.ftpusername;
  smtppassword = d.ftppassword;
}

TTavrioSettings& Settings() {
  static TTavrioSettings settings;
  return settings;
}

void ResetSettings() { Settings() = TTavrioSettings(); }

namespace {

// LoadConfig's steps from "setting client IDs" to "setting notifier values": the parsed
// lines into the record, key by key in file order. AStep follows the phases for the
// caller's error message.
void ApplyConfigLines(const TStringList& cfg, bool& changed, std::string& step) {
  TTavrioSettings& s = Settings();
  changed = false;
  for (const TSettingKey& key : SettingKeys()) {
    if (key.Step) step = key.Step;
    ReadSettingKey(key, cfg, s, changed);
  }
  if (s.lastsuccessfulupload == 0) s.lastsuccessfulupload = Now() - 1;
}

}  // namespace

std::string ScrambleConfigBytes(std::string ABytes) {
  for (char& c : ABytes) c = static_cast<char>(static_cast<uint8_t>(c) ^ ConfigScrambleMask);
  return ABytes;
}

std::string ConfigFilePath() { return JoinPath({DataFolder(), ConfigFileName}); }

// ------------------------------------------------------------------ LoadConfig

bool LoadConfig(bool& AChanged) {
  AChanged = false;
  std::string step;
  try {
    TTavrioSettings& s = Settings();
    const std::string path = ConfigFilePath();
    if (s.debug) LogMsg(1, "Loading configuration from " + path, LOG_INFO, "LoadConfig");
    step = "determining if configuration exists and needs to be loaded";
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(std::u8string(path.begin(), path.end())), ec)) {
      LogMsg(1, "Config file not found", LOG_INFO, "LoadConfig");
      return false;
    }
    TDateTime modified = platform::FileLastWriteLocal(path);
    if (!(modified > GLastConfigLoad)) {
      LogMsg(9, "Config file has not changed -- skipping load", LOG_INFO, "LoadConfig");
      return false;
    }

    step = "opening configuration file";
    std::string bytes;
    {
      TFileStream file(path, TFileMode::fmOpenRead);
      int64_t size = file.Size();
      if (size == 0) LogMsg(1, "Config file empty", LOG_INFO, "LoadConfig");
      if (size > MaxConfigFileSize)
        throw EInOutError("Config file \"" + path + "\" is " + std::to_string(size) + " bytes, more than a settings file can be");
      if (size > 0) {
        bytes.resize(static_cast<size_t>(size));
        bytes.resize(static_cast<size_t>(file.Read(bytes.data(), static_cast<int32_t>(size))));
      }
    }
    if (bytes.empty()) {
      LogMsg(1, "Config empty, skipping parse", LOG_INFO, "LoadConfig");
      return false;
    }

    step = "decrypting config";
    bytes = ScrambleConfigBytes(std::move(bytes));
    step = "parsing config values";
    TStringList cfg;
    cfg.SetText(platform::AnsiToUtf8(bytes));
    bytes.clear();
    bool changed = false;
    ApplyConfigLines(cfg, changed, step);

    step = "setting ConfigLog";
    ConfigLog = cfg.Text();
    if (s.debug) LogMsg(1, "Configuration:\r\n", LOG_INFO, "LoadConfig");
    AChanged = changed;
    return true;
  } catch (const std::exception& e) {
    LogExc(e, "LoadConfig while " + step);
  } catch (...) {
    LogExc(Exception("unknown failure"), "LoadConfig while " + step);
  }
  AChanged = false;
  return false;
}

// ------------------------------------------------------------------ SaveConfig

namespace {

// How long a writer waits for another writer's read-modify-write (a few milliseconds
// normally) before it gives up with an error.
constexpr int ConfigLockTimeoutMs = 10000;
// A temporary file of a writer older than this was left by a writer that died.
constexpr auto StaleTempAge = std::chrono::minutes(1);

// The record as the file's name=value lines, in the order of the key table; an empty
// value adds no line.
TStringList RenderConfig() {
  const TTavrioSettings& s = Settings();
  TStringList cfg;
  for (const TSettingKey& key : SettingKeys()) cfg.SetValues(key.Name, RenderSettingKey(key, s));
  return cfg;
}

// Known keys in the order of the key table, then the lines of other keys as they were.
TStringList InKeyTableOrder(const TStringList& ALines) {
  TStringList ordered;
  for (const std::string& key : ConfigKeyNames()) {
    const int idx = ALines.IndexOfName(key);
    if (idx >= 0 && !ALines.ValueFromIndex(idx).empty()) ordered.Add(key + "=" + ALines.ValueFromIndex(idx));
  }
  for (int i = 0; i < ALines.Count(); ++i)
    if (!IsConfigKey(ALines.Names(i)) && !ALines[i].empty()) ordered.Add(ALines[i]);
  return ordered;
}

// The file's plain lines as they are on disk; empty when there is no file. Raises when
// an existing file cannot be read.
TStringList ReadConfigLines(const std::string& APath) {
  TStringList lines;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::path(std::u8string(APath.begin(), APath.end())), ec)) return lines;
  TFileStream file(APath, TFileMode::fmOpenRead);
  const int64_t size = file.Size();
  if (size > MaxConfigFileSize)
    throw EInOutError("Config file \"" + APath + "\" is " + std::to_string(size) + " bytes, more than a settings file can be");
  std::string bytes(static_cast<size_t>(size), '\0');
  if (size > 0) bytes.resize(static_cast<size_t>(file.Read(bytes.data(), static_cast<int32_t>(size))));
  lines.SetText(platform::AnsiToUtf8(ScrambleConfigBytes(std::move(bytes))));
  return lines;
}

// The new content goes to an owner-only file of a name no other writer uses, reaches the
// disk, and then takes the live file's place in one step: readers see the old or the new
// file, never a part of one, and a failure keeps the old file.
void WriteConfigLines(const std::string& APath, const TStringList& ALines) {
  std::string bytes = platform::Utf8ToAnsi(ALines.Text());
  LogMsg(9, "Encrypting list", LOG_INFO, "SaveConfig");
  bytes = ScrambleConfigBytes(std::move(bytes));
  LogMsg(9, "Writing config to file", LOG_INFO, "SaveConfig");
  const std::string temp = TempNameFor(APath);
  try {
    {
      TFileStream file(temp, TFileMode::fmCreate, 0600);
      std::string err = platform::RestrictToOwner(temp);
      if (!err.empty()) throw EFCreateError("Cannot restrict access to \"" + temp + "\": " + err);
      if (file.Write(bytes.data(), static_cast<int32_t>(bytes.size())) != static_cast<int32_t>(bytes.size()))
        throw EInOutError("Cannot write \"" + temp + "\": " + LastSystemErrorText());
    }
    if (!platform::SyncFile(temp)) throw EInOutError("Cannot flush \"" + temp + "\" to disk");
    std::string err = platform::ReplaceFileAtomically(temp, APath);
    if (!err.empty()) throw EFCreateError("Cannot create file \"" + APath + "\". " + err);
  } catch (...) {
    RemoveQuietly(temp);
    throw;
  }
}

}  // namespace

const std::vector<std::string>& ConfigKeyNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const TSettingKey& key : SettingKeys()) n.push_back(key.Name);
    return n;
  }();
  return names;
}

bool IsConfigKey(const std::string& AName) { return FindSettingKey(AName) != nullptr; }

std::string ConfigLockPath() { return ConfigFilePath() + ".lock"; }

namespace {

// UpdateConfigFile; AReadFirst false starts from no lines (a writer of the whole record
// needs nothing from the file).
void LockedConfigUpdate(const std::function<void(TStringList&)>& AEdit, bool AReadFirst) {
  const std::string path = ConfigFilePath();
  try {
    platform::ExclusiveFileLock lock;
    const std::string err = lock.Acquire(ConfigLockPath(), ConfigLockTimeoutMs);
    if (!err.empty()) throw EFCreateError(err);
    TStringList lines;
    if (AReadFirst) lines = ReadConfigLines(path);
    AEdit(lines);
    WriteConfigLines(path, lines);
  } catch (const EInOutError& e) {
    if (dynamic_cast<const EFCreateError*>(&e)) throw EFCreateError("Cannot save settings to \"" + path + "\": " + e.Message());
    throw EInOutError("Cannot save settings to \"" + path + "\": " + e.Message());
  }
}

}  // namespace

void UpdateConfigFile(const std::function<void(TStringList&)>& AEdit) { LockedConfigUpdate(AEdit, true); }

void SaveConfig() {
  LogEnter(9, "SaveConfig");
  LogMsg(9, "Writing config values to list", LOG_INFO, "SaveConfig");
  LockedConfigUpdate([](TStringList& ALines) { ALines = RenderConfig(); }, false);
  LogMsg(9, "Config values written to list", LOG_INFO, "SaveConfig");
  LogExit(9, "SaveConfig");
}

void SaveConfigKeys(const std::vector<std::string>& AKeys) {
  LogEnter(9, "SaveConfig");
  LogMsg(9, "Writing config values to list", LOG_INFO, "SaveConfig");
  UpdateConfigFile([&AKeys](TStringList& ALines) {
    const TStringList record = RenderConfig();
    // Without a file to merge into, the whole record is the best there is.
    if (ALines.Count() == 0) {
      ALines = record;
      return;
    }
    for (const std::string& key : AKeys) ALines.SetValues(key, record.Values(key));
    ALines = InKeyTableOrder(ALines);
  });
  LogMsg(9, "Config values written to list", LOG_INFO, "SaveConfig");
  LogExit(9, "SaveConfig");
}

void NormalizeConfigLines(TStringList& ALines) {
  bool changed = false;
  std::string step;
  ApplyConfigLines(ALines, changed, step);
  ALines = RenderConfig();
}

void RemoveStaleConfigFiles() {
  namespace fs = std::filesystem;
  const std::string folder = DataFolder();
  const std::string prefix = std::string(ConfigFileName) + ".";
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(fs::path(std::u8string(folder.begin(), folder.end())), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Temporary files of the writers, and the fixed name earlier versions used.
    const bool temp = name.size() > prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
                      name.compare(name.size() - 4, 4, ".tmp") == 0;
    if (!temp && name != prefix + "writeconfig") continue;
    std::error_code tec;
    const auto written = fs::last_write_time(it->path(), tec);
    if (tec || now - written < StaleTempAge || !it->is_regular_file(tec)) continue;
    if (fs::remove(it->path(), tec))
      LogMsg(1, "Removed a settings file left by an interrupted save: " + it->path().string(), LOG_INFO, "Init");
  }
}

// ------------------------------------------------------------------ masking

std::string MaskConfigText(const std::string& AText) {
  TStringList lines;
  lines.SetText(AText);
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string name = lines.Names(i);
    const TSettingKey* key = FindSettingKey(name);
    if (key && key->Secret) lines.SetStrings(i, name + "=********");
  }
  return lines.Text();
}

std::string MaskedConfigLog() { return MaskConfigText(ConfigLog); }

// ------------------------------------------------------------------ start-up and shutdown

void InitConnectorCommon(const std::string& AModuleName) {
  SetGlobalLogLevel(9);
  LogDir = LogFolder();
  StartGlobalLogging(AModuleName, false);
  if (ExeDir.empty()) InitExeDir();
  for (std::string name : {"TavrioPrismService", "TavrioPrismConfigurator"}) {
    name += ExeSuffix;
    const std::string full = JoinPath({ExeDir, name});
    try {
      LogMsg(0, name + " (" + full + "): " + GetFileVersionText(full), LOG_INFO, "Init");
    } catch (const std::exception& e) {
      LogMsg(0, "Unable to acquire the version number for \"" + full + "\": " + e.what(), LOG_INFO, "Init");
    }
  }
  LogMsg(0, "ExeDir: " + ExeDir, LOG_INFO, "Init");
  LogMsg(0, "LogDir: " + LogDir, LOG_INFO, "Init");
  LogEnter(9, "Init");
  RemoveStaleConfigFiles();
  // The record takes its initial values here (deployment defaults included, so a missing
  // deployment file is reported in this log).
  TTavrioSettings& s = Settings();
  for (auto& day : s.ScheduleTimes)
    for (double& slot : day) slot = -1;
  for (auto* list : {&s.ClientIDList, &s.VendorList}) {
    list->Delimiter = '|';
    list->QuoteChar = '"';
    list->StrictDelimiter = false;
  }
  LogExit(9, "Init");
}

void FinalizeConnectorCommon() {
  Settings().ClientIDList.Clear();
  Settings().VendorList.Clear();
  EndGlobalLogging();
}

}  // namespace tavrio
