/*
 * Writes this process's id as decimal text and a line end to a ".new" file beside the pid file in
 * the data folder, then swaps it in with platform::ReplaceFileAtomically, so a reader finds either
 * the previous file or the complete new one. Each failure removes the temporary file and returns
 * the reason as text. Removal reads the stored id first and deletes the file only when it equals
 * this process's id.
 */
#include "shared/uTavrioServicePidFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "platform/files.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uTavrioPrismFolders.h"

namespace tavrio {

namespace {
long OwnPid() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}
}  // namespace

std::string ServicePidFilePath(const std::string& AServiceName) {
  return JoinPath({DataFolder(), AServiceName + ".pid"});
}

std::string WriteServicePidFile(const std::string& AServiceName) {
  const std::string path = ServicePidFilePath(AServiceName);
  const std::string temp = path + ".new";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    if (!f) return "cannot create \"" + temp + "\": " + std::strerror(errno);
    f << OwnPid() << "\n";
    f.close();
    if (!f) {
      std::remove(temp.c_str());
      return "cannot write \"" + temp + "\"";
    }
  }
  const std::string err = platform::ReplaceFileAtomically(temp, path);
  if (!err.empty()) {
    std::remove(temp.c_str());
    return "cannot replace \"" + path + "\": " + err;
  }
  return {};
}

void RemoveServicePidFile(const std::string& AServiceName) {
  const std::string path = ServicePidFilePath(AServiceName);
  long pid = 0;
  {
    std::ifstream f(path);
    // A missing file, or one that does not start with a number, is left as it is.
    if (!(f >> pid)) return;
  }
  if (pid == OwnPid()) std::remove(path.c_str());
}

}  // namespace tavrio
