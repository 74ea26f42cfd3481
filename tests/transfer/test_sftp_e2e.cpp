// TavrioPrismService "once" as a real process with usesftp on: prism-sim for Prism, a real
// sshd for the upload. The uploaded file must equal the batch file the service archived.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "ServiceSandbox.h"
#include "SshdServer.h"
#include "prism-sim/PrismSimProcess.h"
#include "shared/uTavrioPrismConnectorCommon.h"

namespace tavrio::test {
namespace {

class ServiceOverSftp : public ::testing::Test, protected ServiceSandbox {
 protected:
  ServiceOverSftp() : ServiceSandbox("sftp-e2e") {}
  using ServiceSandbox::Run;  // not ::testing::Test's
  void SetUp() override {
    Server = std::make_unique<SshdServer>();
    if (!Server->Available()) GTEST_SKIP() << "skipped: " << Server->SkipReason();
  }

  std::unique_ptr<SshdServer> Server;
};

TEST_F(ServiceOverSftp, OnceUploadsTheBatchIntoTheConfiguredDirectory) {
  TPrismSimProcess sim({"--subsidiaries", "1", "--stores", "1", "--items", "300"});
  const std::string inbox = Server->Home() + "/inbox";
  std::filesystem::create_directories(inbox);
  Server->Chown(inbox);
  ASSERT_EQ(Run({"writeconfig", "clientids=1.1=K1", "scanscheduling=0", "scaninterval=3600000",
                 "prismhostname=127.0.0.1", "prismportnum=" + std::to_string(sim.Port()), "prismusername=sysadmin",
                 "prismpassword=sysadmin", "workstationname=TavrioTest",
                 "ftphost=127.0.0.1:" + std::to_string(Server->Port()), "ftpusername=" + Server->User(),
                 "ftppassword=" + Server->Password(), "ftpdirectory=" + inbox + "/", "usesftp=1",
                 "useftptouploadfiles=1", "upcpadlength=12", "loglevel=9"}),
            0)
      << ReadWholeFile(Root / "stderr.txt");
  std::string out;
  ASSERT_EQ(Run({"once"}, &out), 0) << out << Log();
  EXPECT_NE(out.find("file=K1.csv uploaded"), std::string::npos) << out;

  // The batch file the service kept (archived when the archive folder exists) and the
  // uploaded one are the same bytes.
  std::string archived;
  for (auto& e : std::filesystem::recursive_directory_iterator(DataPath("Batch"))) {
    const std::string name = e.path().filename().string();
    if (name == "K1.csv" || name.rfind("K1-", 0) == 0) archived = ReadWholeFile(e.path().string());
  }
  ASSERT_FALSE(archived.empty());
  EXPECT_EQ(ReadWholeFile(inbox + "/K1.csv"), archived);

  const std::string log = Log();
  EXPECT_EQ(log.find("ftppassword=" + Server->Password()), std::string::npos);
  EXPECT_NE(log.find("trusting and recording its key"), std::string::npos) << log;
  EXPECT_NE(ReadWholeFile(DataPath("sftp_known_hosts")).find("[127.0.0.1]:" + std::to_string(Server->Port())),
            std::string::npos);
  EXPECT_NE(ScrambleConfigBytes(ReadWholeFile(DataPath("TavrioPrism.cfg"))).find("lastsuccessfulupload="),
            std::string::npos);
}

}  // namespace
}  // namespace tavrio::test
