// The two upload clients preset with the listing service's end-point from the settings:
// TTavrioSFTP (the SFTP client) and TTavrioFTP (the FTP client, used by the
// configurator's Push Last).
#pragma once
#include <string>

#include "transfer/uKwFTPClient.h"
#include "transfer/uKwSFTP.h"

namespace tavrio {

class TAnsiTextStream;

class TTavrioSFTP : public TSFTP {
 public:
  // Host ftphost without surrounding blanks, port 22, the program's GlobalLogger.
  TTavrioSFTP();

  // ChDir with the result dropped.
  virtual void ChangeDir(const std::string& APath);
  // Connect with ftpusername and ftppassword, blanks trimmed, read now.
  virtual bool Connect();
  using TSFTP::Connect;
  // Put of APath under its bare file name (the login directory); the outcome is in
  // LastStatus and LastErrorMessage.
  void TransmitBatch(const std::string& APath);
};

class TTavrioFTP : public TKwFTPClient {
 public:
  // Host, user name and password from the settings as they are; port 21. Not connected.
  TTavrioFTP();

  // When connected, stores the whole of the stream under APath's file name. A failure
  // is logged and swallowed; when not connected nothing is sent.
  void TransmitBatch(const std::string& APath, TAnsiTextStream* AStream);
};

// The file name part of a path (the text after the last path separator).
std::string ExtractFileName(const std::string& APath);
// Remote name of a batch file for the upload directory ADirectory: the bare file name
// when the directory is empty, else "/" + the directory + "/" + the file name, with
// backslashes read as slashes and the directory's own leading, trailing and doubled
// slashes dropped.
std::string SFTPRemoteBatchName(const std::string& ADirectory, const std::string& AFileName);

}  // namespace tavrio
