#include "transfer/uTavrioFTP.h"

#include "shared/uKwExceptions.h"
#include "shared/uKwLogging.h"
#include "shared/uKwStreams.h"
#include "shared/uKwStringList.h"
#include "shared/uKwTextStream.h"
#include "shared/uTavrioPrismConnectorCommon.h"

namespace tavrio {

std::string ExtractFileName(const std::string& APath) {
#ifdef _WIN32
  auto pos = APath.find_last_of("\\/:");
#else
  auto pos = APath.find_last_of('/');
#endif
  return pos == std::string::npos ? APath : APath.substr(pos + 1);
}

std::string SFTPRemoteBatchName(const std::string& ADirectory, const std::string& AFileName) {
  std::string dir = Trim(ADirectory);
  if (dir.empty()) return AFileName;
  std::string clean;
  for (char c : dir) {
    if (c == '\\') c = '/';
    if (c == '/' && (clean.empty() || clean.back() == '/')) continue;
    clean += c;
  }
  while (!clean.empty() && clean.back() == '/') clean.pop_back();
  return clean.empty() ? "/" + AFileName : "/" + clean + "/" + AFileName;
}

// --- TTavrioSFTP -----------------------------------------------------------------------

TTavrioSFTP::TTavrioSFTP() : TSFTP(Trim(Settings().ftphost), 22, GlobalLogger) {}

void TTavrioSFTP::ChangeDir(const std::string& APath) { ChDir(APath); }

bool TTavrioSFTP::Connect() { return TSFTP::Connect(Trim(Settings().ftpusername), Trim(Settings().ftppassword)); }

void TTavrioSFTP::TransmitBatch(const std::string& APath) { Put(APath, ExtractFileName(APath)); }

// --- TTavrioFTP ------------------------------------------------------------------------

TTavrioFTP::TTavrioFTP() {
  Host = Settings().ftphost;
  Username = Settings().ftpusername;
  Password = Settings().ftppassword;
  Port = 21;
}

void TTavrioFTP::TransmitBatch(const std::string& APath, TAnsiTextStream* AStream) {
  static constexpr const char* Area = "TTavrioFTP.TransmitBatch";
  std::string step;
  try {
    LogEnter(9, Area);
    try {
      step = "obtaining stream reference";
      TStream* stream = AStream ? AStream->Stream() : nullptr;
      if (!stream) throw EStreamError("No batch stream to upload for " + APath);
      if (Connected()) {
        step = "rewinding stream";
        stream->SetPosition(0);
        step = "calling FTP Put";
        Put(*stream, ExtractFileName(APath));
      }
    } catch (const std::exception& E) {
      LogExc(E, Area);
    }
    LogMsg(9, "Leaving critical section", LOG_INFO, Area);
    LogExit(9, Area);
  } catch (const std::exception& E) {
    LogExc(E, std::string(Area) + " while " + step);
    throw;
  }
}

}  // namespace tavrio
