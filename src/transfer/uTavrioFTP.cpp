/*
 * Turns the settings' end-point text into what the FTP and SFTP clients take. It splits a host and
 * port from "host", "host:port" or "[v6]:port", builds a normalised SFTP path for a batch file,
 * and takes the file-name part of a local path. PresetFTPClient and the TTavrioSFTP constructor
 * read Settings() when they run. TTavrioSFTP::Connect reads the account again at each call, so a
 * changed user name or password takes effect on the next connect.
 */
#include "transfer/uTavrioFTP.h"

#include <charconv>

#include "shared/uKwLogging.h"
#include "shared/uKwStringList.h"
#include "shared/uTavrioPrismConnectorCommon.h"

namespace tavrio {

std::string ExtractFileName(const std::string& APath) {
#ifdef _WIN32
  // On Windows a drive colon also ends the directory part, so "C:file.csv" gives "file.csv".
  auto pos = APath.find_last_of("\\/:");
#else
  auto pos = APath.find_last_of('/');
#endif
  // With no separator the whole path is the name; a trailing separator gives an empty name.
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

void SplitHostAndPort(const std::string& AText, int ADefaultPort, std::string& AHost, int& APort) {
  AHost = Trim(AText);
  APort = ADefaultPort;
  auto parsePort = [](const std::string& t) {
    int v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // An empty text, trailing characters or a value outside int range all give -1: "21x" and ""
    // both give -1.
    return (!t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size()) ? v : -1;
  };
  if (!AHost.empty() && AHost.front() == '[') {
    const size_t close = AHost.find(']');
    if (close != std::string::npos) {
      // For "[::1]:2121" the host is "::1" and the port 2121; "[::1]" keeps the default port, and
      // text after "]" that does not start with ":" is dropped.
      if (close + 1 < AHost.size() && AHost[close + 1] == ':') APort = parsePort(AHost.substr(close + 2));
      AHost = AHost.substr(1, close - 1);
      return;
    }
  }
  // One colon: a port; more: an IPv6 literal without brackets.
  const size_t colon = AHost.find(':');
  // Only a single colon counts as a port separator: "host:2121" is split, while "fe80::1" stays
  // whole with the default port.
  if (colon != std::string::npos && AHost.find(':', colon + 1) == std::string::npos) {
    APort = parsePort(AHost.substr(colon + 1));
    AHost.erase(colon);
  }
}

void PresetFTPClient(TKwFTPClient& AClient) {
  const TTavrioSettings& S = Settings();
  SplitHostAndPort(S.ftphost, 21, AClient.Host, AClient.Port);
  AClient.Username = S.ftpusername;
  AClient.Password = S.ftppassword;
  AClient.Passive = true;
  AClient.UseTLS = S.useftps;
  AClient.PinnedPublicKey = Trim(S.ftpspinnedkey);
}

// --- TTavrioSFTP -----------------------------------------------------------------------

TTavrioSFTP::TTavrioSFTP() : TSFTP(Trim(Settings().ftphost), 22, GlobalLogger) {}

void TTavrioSFTP::ChangeDir(const std::string& APath) { ChDir(APath); }

bool TTavrioSFTP::Connect() { return TSFTP::Connect(Trim(Settings().ftpusername), Trim(Settings().ftppassword)); }

// --- TTavrioFTP ------------------------------------------------------------------------

TTavrioFTP::TTavrioFTP() { PresetFTPClient(*this); }

}  // namespace tavrio
