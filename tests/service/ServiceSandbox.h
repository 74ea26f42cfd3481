// TavrioPrismService as a child process with a world of its own: a data folder, a deployment
// file and a registry file in a temporary folder, never the machine's. Fixtures that run the
// real program derive from it next to ::testing::Test.
#pragma once
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace tavrio::test {

class ServiceSandbox {
 protected:
  explicit ServiceSandbox(const char* AName) : Root(AName), Data(Root / "programdata") {
    std::filesystem::create_directories(Data);
    std::ofstream(Root / "deploy.ini") << "installationid=TEST\n";
    Env = {{"PROGRAMDATA", Data},
           {"TAVRIO_DEPLOY_FILE", Root / "deploy.ini"},
           {"TAVRIO_REGISTRY_FILE", Root / "registry.ini"}};
  }

  std::string DataPath(const std::string& ARel) const { return Data + "/OrvexSoftware/TavrioPrism/" + ARel; }

  // Every log file of the data folder, one after the other.
  std::string Log() const {
    std::string all;
    for (auto& e : std::filesystem::directory_iterator(DataPath("Logs"))) all += ReadWholeFile(e.path().string());
    return all;
  }

  // Runs the program with AArgs to its end; the exit status, standard output in AOut and
  // standard error in Root/stderr.txt.
  int Run(std::vector<std::string> AArgs, std::string* AOut = nullptr,
          std::chrono::seconds ALimit = std::chrono::seconds(120)) const {
    ChildProcess p;
    AArgs.insert(AArgs.begin(), TAVRIO_SERVICE_EXE);
    p.Start(AArgs, Env, Root / "stderr.txt");
    const int rc = p.Wait(ALimit);
    if (AOut) *AOut = p.Output();
    return rc;
  }

  TempFolder Root;
  std::string Data;
  std::map<std::string, std::string> Env;
};

}  // namespace tavrio::test
