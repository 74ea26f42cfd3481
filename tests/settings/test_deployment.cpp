/*
 * Tests how LoadDeployment reads a key=value file into the global Deployment() values. Values are
 * trimmed, the first of two duplicate keys wins, key case doesn't matter, and comment lines, lines
 * without "=" and unknown keys are skipped. Each test's load replaces the values from the file
 * that DataTreeTest loads in SetUp rather than merging with them. A missing file is logged once.
 * TAVRIO_DEPLOY_FILE can name the file, and the shipped example must fill every key.
 */
#include <gtest/gtest.h>

#include "TestEnv.h"

namespace tavrio {
namespace {

class DeploymentFile : public test::DataTreeTest {};

TEST_F(DeploymentFile, ReadsKeysSkipsCommentsUnknownKeysAndLaterDuplicates) {
  const std::string path = Root + "/deploy-full.ini";
  // The lines end in CRLF except the last, which ends in LF alone. The file opens with a byte
  // sequence before its comment line.
  test::WriteAll(path,
                 "\xEF\xBB\xBF# shipped values\r\n"
                 "ftphost = ftp.tavrio.example \r\n"
                 "ftppassword=p=ss#word\r\n"
                 "FTPUSERNAME=uploader\r\n"
                 "no equals sign here\r\n"
                 "futurekey=ignored\r\n"
                 "supportport=21502\r\n"
                 "supportkey=0123456789ABCDEF\r\n"
                 "supportiv=01234567\r\n"
                 "installationid=TAVRIO-0001\r\n"
                 "ftphost=second.example\r\n"
                 "prismpassword=Gr\xC3\xBC\xC3\x9F" "e\n");
  LoadDeployment(path);
  const TDeploymentSettings& d = Deployment();
  EXPECT_TRUE(d.Loaded);
  EXPECT_EQ(d.SourcePath, path);
  // The spaces around the value are trimmed. The later ftphost line is ignored.
  EXPECT_EQ(d.ftphost, "ftp.tavrio.example");
  // Only the first "=" splits the key from the value, and a "#" inside a value is kept.
  EXPECT_EQ(d.ftppassword, "p=ss#word");
  EXPECT_EQ(d.ftpusername, "uploader");
  EXPECT_EQ(d.supportport, "21502");
  EXPECT_EQ(d.supportkey.size(), 16u);
  EXPECT_EQ(d.supportiv.size(), 8u);
  EXPECT_EQ(d.installationid, "TAVRIO-0001");
  // Non-ASCII bytes come through unchanged.
  EXPECT_EQ(d.prismpassword, "Gr\xC3\xBC\xC3\x9F" "e");
  // SetUp's file set this key, but this file lacks it, so the value is empty: a load replaces all
  // values.
  EXPECT_EQ(d.orvexftppassword, "");
}

TEST_F(DeploymentFile, MissingFileLeavesSecretsEmptyHostsPlaceholdersAndSaysSo) {
  const std::string path = Root + "/absent.ini";
  LoadDeployment(path);
  const TDeploymentSettings& d = Deployment();
  EXPECT_FALSE(d.Loaded);
  // The placeholder replaces the ftphost loaded in SetUp.
  EXPECT_EQ(d.ftphost, "ftp.tavrio.example");
  EXPECT_EQ(d.ftppassword, "");
  EXPECT_EQ(d.prismpassword, "");
  EXPECT_EQ(d.orvexftppassword, "");
  EXPECT_EQ(d.supportkey, "");
  EXPECT_EQ(d.supporthost, "");
  Deployment();  // cached: no second line
  std::string log = LogText();
  const std::string line = test::LogEntry(LOG_INFO, "Deployment", "Deployment file \"" + path +
                           "\" not found: passwords are empty and hosts are placeholders");
  size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  // Searching again from just past the first match finds nothing, so the line was logged only
  // once.
  EXPECT_EQ(log.find(line, at + 1), std::string::npos);
}

TEST_F(DeploymentFile, EnvironmentNamesTheFile) {
  setenv("TAVRIO_DEPLOY_FILE", "/etc/tavrio/deploy.ini", 1);
  EXPECT_EQ(DeploymentFilePath(), "/etc/tavrio/deploy.ini");
  unsetenv("TAVRIO_DEPLOY_FILE");
  // With the variable unset, the path ends in the default file name.
  const std::string path = DeploymentFilePath();
  EXPECT_EQ(path.substr(path.size() - std::string("/TavrioPrismDeploy.ini").size()), "/TavrioPrismDeploy.ini");
}

TEST_F(DeploymentFile, ShippedExampleHasEveryKey) {
  LoadDeployment(TAVRIO_SOURCE_DIR "/packaging/TavrioPrismDeploy.ini.example");
  const TDeploymentSettings& d = Deployment();
  ASSERT_TRUE(d.Loaded);
  for (const std::string* v : {&d.ftphost, &d.ftpusername, &d.ftppassword, &d.prismusername, &d.prismpassword,
                               &d.orvexftpusername, &d.orvexftppassword, &d.supporthost, &d.supportkey,
                               &d.supportiv, &d.installationid})
    EXPECT_FALSE(v->empty());
  EXPECT_EQ(d.supportport, "21502");
  EXPECT_EQ(d.supportkey.size(), 16u);
  EXPECT_EQ(d.supportiv.size(), 8u);
  EXPECT_EQ(d.installationid, "TAVRIO-0001");
}

}  // namespace
}  // namespace tavrio
