// The two upload clients preset with the listing service's end-point from the settings:
// TTavrioSFTP (the SFTP client) and TTavrioFTP (the FTP client). Files are sent through
// the upload routes of uTavrioUpload, which use these.
#pragma once
#include <string>

#include "transfer/uKwFTPClient.h"
#include "transfer/uKwSFTP.h"

namespace tavrio {

class TTavrioSFTP : public TSFTP {
 public:
  // Host ftphost without surrounding blanks, port 22, the program's GlobalLogger.
  TTavrioSFTP();

  // ChDir with the result dropped.
  virtual void ChangeDir(const std::string& APath);
  // Connect with ftpusername and ftppassword, blanks trimmed, read now.
  virtual bool Connect();
  using TSFTP::Connect;
};

class TTavrioFTP : public TKwFTPClient {
 public:
  // PresetFTPClient. Not connected.
  TTavrioFTP();
};

// Sets an FTP client to the settings' end-point: ftphost (with an optional ":port"; 21
// without one), ftpusername and ftppassword as they are, passive mode; FTPS with useftps,
// the server known by ftpspinnedkey when one is set.
void PresetFTPClient(TKwFTPClient& AClient);
// "host", "host:port", "[v6]:port" -> host and port (ADefaultPort when none is given; -1
// when the port text is not a number, which the clients refuse).
void SplitHostAndPort(const std::string& AText, int ADefaultPort, std::string& AHost, int& APort);

// The file name part of a path (the text after the last path separator).
std::string ExtractFileName(const std::string& APath);
// Remote name of a batch file for the upload directory ADirectory: the bare file name
// when the directory is empty, else "/" + the directory + "/" + the file name, with
// backslashes read as slashes and the directory's own leading, trailing and doubled
// slashes dropped.
std::string SFTPRemoteBatchName(const std::string& ADirectory, const std::string& AFileName);

}  // namespace tavrio
