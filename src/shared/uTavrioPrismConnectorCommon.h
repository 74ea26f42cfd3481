// The settings both programs share: the settings record, the other process-wide values,
// the settings file "TavrioPrism.cfg" (key=value lines, ANSI, every byte XORed with one
// mask) and the unit's start-up and shutdown.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "uKwDateTime.h"
#include "uKwStringList.h"

namespace tavrio {

// One member per key of the settings file, named as the key. loglevel is not held here:
// it lives in the log (SetGlobalLogLevel / GetGlobalLogLevel).
struct TTavrioSettings {
  TTavrioSettings();  // the initial values, deployment defaults included

  TStringList ClientIDList;  // clientids: "subsidiary.store=clientid" items
  TStringList VendorList;    // vendors
  bool usevendorfilters = false;
  int32_t scanscheduling = 1;  // 0 by interval, 1 by configured times
  int32_t scaninterval = 600000;  // milliseconds
  TDateTime sleepbegin = 0;
  TDateTime sleepend = 1.0 / 86400.0;
  TDateTime lastquery = 0;
  // [day 0 = Sunday .. 6 = Saturday][slot 0 .. 5]; a time of day, -1 = unset.
  double ScheduleTimes[7][6];
  bool runimmediate = false;
  std::string prismhostname = "localhost";
  int32_t prismportnum = 80;
  std::string prismusername;
  std::string prismpassword;
  std::string workstationname = "TavrioConnector";
  bool debug = false;
  bool debugsmtp = false;
  bool useftptouploadfiles = true;
  std::string ftphost;
  std::string ftpusername;
  std::string ftppassword;
  std::string ftpdirectory;
  bool usesftp = false;
  // Uploads go up under a temporary name and are renamed over the final one; off for a
  // server that cannot rename.
  bool atomicupload = true;
  // FTPS (explicit TLS) on the FTP route; the server's certificate is verified, or known
  // by the pinned public key ("sha256//...") when one is set.
  bool useftps = false;
  std::string ftpspinnedkey;
  // Each batch file is also sent as an e-mail attachment to uploademailaddr.
  bool useemailtouploadfiles = false;
  std::string uploademailaddr;
  std::string smtphost;
  std::string smtpusername;
  std::string smtppassword;
  bool smtpusetls = false;
  std::string uploadfromaddr;
  std::string uploadfromname;
  int32_t upcpadlength = 12;
  std::string orvexftpusername;
  std::string orvexftppassword;
  bool restartonmissingdata = false;
  bool notifyonstartup = false;
  // A support notification for each batch file uploaded.
  bool notifyonsuccessfulupload = false;
  // One client ID's failure ends only its own batch; the run goes on with the others.
  bool isolateclientids = false;
  // A failed upload is tried again until the next run.
  bool uploadretry = true;
  TDateTime lastsuccessfulupload = 0;
};

// Smallest scan interval taken as configured; anything below means the default.
inline constexpr int32_t MinScanInterval = 60000;

// The process-wide settings record (created with its initial values on first use).
TTavrioSettings& Settings();
// Put the record back to its initial values (tests; a program never needs it).
void ResetSettings();

// Other process-wide values of the unit.
extern std::string ConfigLog;  // plain text of the file at the last successful load
extern int32_t OracleDelay;    // start-up delay in seconds
extern bool DebugSwitch;
extern bool ConsoleMode;
extern std::string AppVersion;
extern std::string AppShortVersion;

// The byte every byte of the settings file is XORed with.
inline constexpr uint8_t ConfigScrambleMask = 0xA5;
inline constexpr const char* ConfigFileName = "TavrioPrism.cfg";

std::string ConfigFilePath();
// Reads the file into the record. True when read and parsed; AChanged tells whether
// scaninterval, sleepbegin, sleepend or a schedule slot changed. Never raises.
bool LoadConfig(bool& AChanged);
// Every writer of the file (the configurator, the service, writeconfig) goes through
// UpdateConfigFile: under an exclusive lock on ConfigLockPath() it reads the file as it
// is on disk (no lines when there is none), lets AEdit change the lines, and writes them to
// a uniquely named owner-only file that replaces the old one in one step. A reader sees
// the old or the new file; a failed save leaves the old one. Raises EFCreateError /
// EInOutError on failure.
void UpdateConfigFile(const std::function<void(TStringList&)>& AEdit);
// Writes the whole record.
void SaveConfig();
// Writes only AKeys from the record, merged into the file as it is on disk, so that a
// change another writer saved meanwhile is kept (the service's own saves). Without a file
// the whole record is written.
void SaveConfigKeys(const std::vector<std::string>& AKeys);
// Plain lines read into the record and written back in the form the programs write.
void NormalizeConfigLines(TStringList& ALines);
// The keys of the file in file order, and whether a name is one of them (any case).
const std::vector<std::string>& ConfigKeyNames();
bool IsConfigKey(const std::string& AName);
std::string ConfigLockPath();
// Removes temporary files of writers that died mid-save (older than a minute).
void RemoveStaleConfigFiles();
// ConfigLog with the values of the password keys replaced by "********": the form that
// goes into logs.
std::string MaskedConfigLog();
std::string MaskConfigText(const std::string& AText);

// XOR with ConfigScrambleMask; the same call unscrambles.
std::string ScrambleConfigBytes(std::string ABytes);

// Unit start-up (once, from main, before the program's work) with the log's module name
// ("TavrioRPro9Service" / "TavrioRPro9Configurator"), and shutdown.
void InitConnectorCommon(const std::string& AModuleName);
void FinalizeConnectorCommon();

}  // namespace tavrio
