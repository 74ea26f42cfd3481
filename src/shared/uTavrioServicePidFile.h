// The pid file of the running connector service: where the service control of a machine
// without systemd finds the service's process (written at the service's start, removed
// when it ends).
#pragma once
#include <string>

namespace tavrio {

// The data folder joined with the service name and ".pid".
std::string ServicePidFilePath(const std::string& AServiceName);
// Writes this process's id into the service's pid file (replacing it in one step).
// Returns an empty text on success, else the reason.
std::string WriteServicePidFile(const std::string& AServiceName);
// Removes the pid file when it names this process (a newer instance's file stays).
void RemoveServicePidFile(const std::string& AServiceName);

}  // namespace tavrio
