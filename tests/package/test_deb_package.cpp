// The Debian package.
//
// ServiceUnit: the shipped unit file says everything the program's own "install" writes,
// so the two cannot drift apart.
//
// DebPackage: installs the .deb that ./run package built into this system (apt-get, as a
// user would), checks what it put where with which owner and mode, edits the deployment
// file as an administrator would, runs the installed service once as its account against
// prism-sim and pyftpdlib, reinstalls (the edit survives), removes (the data stays) and
// purges (nothing stays). It changes the machine, so it runs only when asked.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ChildProcess.h"
#include "prism-sim/PrismSimProcess.h"

using namespace tavrio::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

bool HasLine(const std::string& text, const std::string& line) {
  for (const auto& l : Lines(text))
    if (l == line) return true;
  return false;
}

// Runs a program to its end; its standard output and error (merged into AOutput).
int RunProgram(const std::vector<std::string>& AArgs, std::string* AOutput = nullptr,
        std::chrono::seconds ALimit = std::chrono::seconds(120), const std::map<std::string, std::string>& AEnv = {}) {
  TempFolder tmp("pkg-run");
  ChildProcess p;
  p.Start(AArgs, AEnv, tmp / "stderr");
  const int rc = p.Wait(ALimit);
  if (AOutput) *AOutput = p.Output() + ReadWholeFile(tmp / "stderr");
  return rc;
}

TEST(ServiceUnit, ShippedUnitSaysWhatTheProgramsOwnInstallWrites) {
  TempFolder root("pkg-unit");
  fs::create_directories(root / "units");
  fs::create_directories(root / "data");
  std::string out;
  ASSERT_EQ(RunProgram({TAVRIO_SERVICE_EXE, "install", "unitdir=" + (root / "units")}, &out, 60s,
                {{"PROGRAMDATA", root / "data"},
                 {"TAVRIO_REGISTRY_FILE", root / "registry.ini"},
                 {"TAVRIO_DEPLOY_FILE", root / "none.ini"}}),
            0)
      << out;
  const std::string own = ReadWholeFile(root / "units/TavrioPrismConnector.service");
  const std::string shipped = ReadWholeFile(TAVRIO_SHIPPED_UNIT);
  ASSERT_FALSE(own.empty());
  int compared = 0;
  for (const auto& line : Lines(own)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("ExecStart=", 0) == 0) continue;  // the program's own path: checked below
    EXPECT_TRUE(HasLine(shipped, line)) << "the shipped unit lacks: " << line;
    ++compared;
  }
  EXPECT_GT(compared, 5);
  EXPECT_TRUE(HasLine(shipped, "ExecStart=/usr/lib/tavrio-prism/TavrioPrismService"));
  EXPECT_TRUE(HasLine(shipped, "User=tavrio"));
}

// --- the installed package --------------------------------------------------------------

constexpr const char* Package = "tavrio-prism";
constexpr const char* Account = "tavrio";
const std::string LibDir = "/usr/lib/tavrio-prism";
const std::string MakerDir = "/var/lib/OrvexSoftware";
const std::string DataDir = MakerDir + "/TavrioPrism";
const std::string DeployFile = "/etc/tavrio-prism/TavrioPrismDeploy.ini";
const std::string UnitFile = "/lib/systemd/system/TavrioPrismConnector.service";

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

Owner StatOf(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return {static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0};
  return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

std::string PackageStatus() {
  std::string out;
  RunProgram({"/usr/bin/dpkg-query", "-W", "-f=${Status}", Package}, &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Installed, or removed with its configuration files left.
bool PackageOnMachine() {
  const std::string s = PackageStatus();
  return s.find(" ok ") != std::string::npos && s.find("not-installed") == std::string::npos;
}

// A small store: one item with on-hand 10 - (3 + 2), one without UPC, one of 1.
const char* Fixture =
    R"({"subsidiaries":[{"sid":"1","number":1,"name":"Main"}],)"
    R"("stores":[{"sid":"11","store_number":1,"store_code":"001","store_name":"A","subsidiary_sid":"1"}],)"
    R"("items":[)"
    R"({"sid":"100","upc":"12345","qtys":[{"subsidiary_sid":"1","store_sid":"11","quantity":10,"so_ordered_quantity":3,"to_outgoing_ordered_quantity":2}]},)"
    R"({"sid":"101","upc":"","qtys":[{"subsidiary_sid":"1","store_sid":"11","quantity":4,"so_ordered_quantity":0,"to_outgoing_ordered_quantity":0}]},)"
    R"({"sid":"102","upc":"777","qtys":[{"subsidiary_sid":"1","store_sid":"11","quantity":1,"so_ordered_quantity":0,"to_outgoing_ordered_quantity":0}]}]})";
const char* ExpectedUpload = "000000012345,5\r\n000000000777,1\r\n";

class DebPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* asked = std::getenv("TAVRIO_INSTALL_TESTS");
    if (!asked || std::string(asked) != "1")
      GTEST_SKIP() << "installs into this system: runs under ./run package (TAVRIO_INSTALL_TESTS=1)";
    if (::geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
    if (!fs::exists("/usr/bin/dpkg") || !fs::exists("/usr/bin/apt-get")) GTEST_SKIP() << "no dpkg or apt-get";
    // Never touch a real installation or its data.
    if (PackageOnMachine() || fs::exists(DataDir))
      GTEST_SKIP() << Package << " or " << DataDir << " is already on this machine; not touching it";
    std::string arch;
    ASSERT_EQ(RunProgram({"/usr/bin/dpkg", "--print-architecture"}, &arch), 0);
    Deb = std::string(TAVRIO_DEB_FILE) + arch.substr(0, arch.find('\n')) + ".deb";
    ASSERT_TRUE(fs::exists(Deb)) << Deb << " is missing: build it with ./run package (cpack -G DEB)";
  }

  void TearDown() override {
    // Whatever happened, the machine is left as it was found (the account stays, as the
    // package's purge leaves it).
    if (!Deb.empty() && PackageOnMachine()) {
      std::string out;
      RunProgram({"/usr/bin/dpkg", "--purge", Package}, &out, 300s);
    }
  }

  int Apt(std::vector<std::string> args, std::string* out) {
    args.insert(args.begin(), {"/usr/bin/apt-get", "-y", "-q", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=600"});
    return RunProgram(args, out, 900s, {{"DEBIAN_FRONTEND", "noninteractive"}});
  }

  // A program run as the service account with nothing of this test's environment.
  int AsService(std::vector<std::string> args, std::string* out) {
    args.insert(args.begin(), {"/usr/bin/env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "/usr/sbin/runuser", "-u",
                               Account, "--"});
    return RunProgram(args, out, 180s);
  }

  std::string Deb;
};

TEST_F(DebPackage, InstallsRunsOnceAsItsAccountUpgradesRemovesAndPurges) {
  std::string out;
  // --- install --------------------------------------------------------------------------
  ASSERT_EQ(Apt({"install", Deb}, &out), 0) << out;
  ASSERT_EQ(PackageStatus(), "install ok installed");

  const passwd* pw = ::getpwnam(Account);
  ASSERT_NE(pw, nullptr) << "no service account";
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  EXPECT_LT(uid, 1000u) << "a system account";
  EXPECT_STREQ(pw->pw_shell, "/usr/sbin/nologin");
  EXPECT_EQ(std::string(pw->pw_dir), DataDir);

  for (const char* program : {"TavrioPrismService", "TavrioPrismConfigurator"}) {
    SCOPED_TRACE(program);
    const std::string path = LibDir + "/" + program;
    const Owner o = StatOf(path);
    EXPECT_EQ(o.uid, 0u);
    EXPECT_EQ(o.mode, 0755u);
    EXPECT_EQ(fs::canonical(std::string("/usr/bin/") + program).string(), path);
    // Every library the program needs came with the package's dependencies.
    ASSERT_EQ(RunProgram({"/usr/bin/ldd", path}, &out), 0) << out;
    EXPECT_EQ(out.find("not found"), std::string::npos) << out;
  }
  // The deployment file is found beside the programs, readable by the account only.
  EXPECT_EQ(fs::canonical(LibDir + "/TavrioPrismDeploy.ini").string(), DeployFile);
  const Owner deploy = StatOf(DeployFile);
  EXPECT_EQ(deploy.uid, 0u);
  EXPECT_EQ(deploy.gid, gid);
  EXPECT_EQ(deploy.mode, 0640u);
  ASSERT_EQ(RunProgram({"/usr/bin/dpkg-query", "-W", "-f=${Conffiles}", Package}, &out), 0);
  EXPECT_NE(out.find(DeployFile), std::string::npos) << "not a conffile: " << out;
  ASSERT_EQ(RunProgram({"/usr/bin/dpkg-query", "-W", "-f=${Depends}", Package}, &out), 0);
  for (const char* dep : {"adduser", "libc6", "libcurl4", "libssh2-1", "libqt6widgets6"})
    EXPECT_NE(out.find(dep), std::string::npos) << dep << " missing from: " << out;

  const Owner maker = StatOf(MakerDir);
  EXPECT_EQ(maker.uid, 0u);
  EXPECT_EQ(maker.mode, 0755u);
  for (const std::string& dir : {DataDir, DataDir + "/Batch", DataDir + "/Logs", DataDir + "/Archive"}) {
    SCOPED_TRACE(dir);
    const Owner o = StatOf(dir);
    EXPECT_EQ(o.uid, uid);
    EXPECT_EQ(o.gid, gid);
    EXPECT_EQ(o.mode, 0750u);
  }

  const std::string unit = ReadWholeFile(UnitFile);
  EXPECT_TRUE(HasLine(unit, "User=tavrio")) << unit;
  EXPECT_TRUE(HasLine(unit, "ExecStart=" + LibDir + "/TavrioPrismService")) << unit;
  const std::string desktop = ReadWholeFile("/usr/share/applications/tavrio-prism-configurator.desktop");
  // The desktop user starts it as root through pkexec, with a polkit action that names the
  // installed program and lets it show its window.
  const std::string configurator = LibDir + "/TavrioPrismConfigurator";
  EXPECT_TRUE(HasLine(desktop, "Exec=pkexec " + configurator)) << desktop;
  const std::string policy =
      ReadWholeFile("/usr/share/polkit-1/actions/com.orvex.tavrioprism.configurator.policy");
  EXPECT_NE(policy.find("<action id=\"com.orvex.tavrioprism.configurator\">"), std::string::npos) << policy;
  EXPECT_NE(policy.find("<annotate key=\"org.freedesktop.policykit.exec.path\">" + configurator + "</annotate>"),
            std::string::npos)
      << policy;
  EXPECT_NE(policy.find("<annotate key=\"org.freedesktop.policykit.exec.allow_gui\">true</annotate>"),
            std::string::npos)
      << policy;
  EXPECT_NE(policy.find("<allow_active>auth_admin_keep</allow_active>"), std::string::npos) << policy;
  EXPECT_TRUE(HasLine(desktop, "Icon=tavrio-prism-configurator")) << desktop;
  EXPECT_TRUE(fs::is_regular_file("/usr/share/icons/hicolor/scalable/apps/tavrio-prism-configurator.svg"));

  // --- an administrator fills in the deployment file ------------------------------------
  const std::string prismUser = "pkgadmin", prismPassword = "Prism-7x!pkg";
  const std::string ftpUser = "pkguser", ftpPassword = "Ftp-9y?pkg";
  const std::string edited = ReadWholeFile(DeployFile) + "\nftpusername=" + ftpUser + "\nftppassword=" + ftpPassword +
                             "\ninstallationid=PKGTEST\n";
  {
    std::ofstream f(DeployFile, std::ios::binary | std::ios::trunc);
    f << edited;
  }

  // --- the installed service, as its account: settings through writeconfig, then once.
  // The upload account comes from the deployment file only.
  TempFolder ftpRoot("pkg-ftp");
  TPrismSimProcess sim({"--user", prismUser, "--password", prismPassword}, Fixture);
  FtpServer ftp(ftpRoot.Path(), ftpUser, ftpPassword);
  ASSERT_EQ(AsService({"/usr/bin/TavrioPrismService", "writeconfig", "clientids=1.1=K1", "scanscheduling=0",
                       "scaninterval=3600000", "prismhostname=127.0.0.1",
                       "prismportnum=" + std::to_string(sim.Port()), "prismusername=" + prismUser,
                       "prismpassword=" + prismPassword, "workstationname=PackageTest",
                       "ftphost=127.0.0.1:" + std::to_string(ftp.Port()), "upcpadlength=12", "loglevel=9"},
                      &out),
            0)
      << out;
  const Owner settings = StatOf(DataDir + "/TavrioPrism.cfg");
  EXPECT_EQ(settings.uid, uid);
  EXPECT_EQ(settings.mode, 0600u);

  const int onceStatus = AsService({"/usr/bin/TavrioPrismService", "once"}, &out);
  std::string log;
  int logFiles = 0;
  for (const auto& e : fs::directory_iterator(DataDir + "/Logs")) {
    log += ReadWholeFile(e.path().string());
    EXPECT_EQ(StatOf(e.path().string()).uid, uid) << e.path();
    ++logFiles;
  }
  ASSERT_EQ(onceStatus, 0) << out << log;
  EXPECT_NE(out.find("K1: OK processed=2 skipped=1"), std::string::npos) << out;
  EXPECT_EQ(ReadWholeFile(ftpRoot / "K1.csv"), ExpectedUpload);
  EXPECT_GT(logFiles, 0);
  EXPECT_NE(log.find("Deployment values read from \"" + LibDir + "/TavrioPrismDeploy.ini\""), std::string::npos)
      << log;
  EXPECT_EQ(log.find(prismPassword), std::string::npos) << "a password in the log";
  EXPECT_EQ(log.find(ftpPassword), std::string::npos) << "a password in the log";

  // --- reinstall over it: the administrator's file and the data stay as they are -------
  ASSERT_EQ(Apt({"install", "--reinstall", Deb}, &out), 0) << out;
  EXPECT_EQ(ReadWholeFile(DeployFile), edited);
  const Owner deployAfter = StatOf(DeployFile);
  EXPECT_EQ(deployAfter.gid, gid);
  EXPECT_EQ(deployAfter.mode, 0640u);
  EXPECT_EQ(StatOf(DataDir + "/TavrioPrism.cfg").uid, uid);

  // --- remove: programs gone, data and deployment file kept ------------------------------
  const std::string settingsBytes = ReadWholeFile(DataDir + "/TavrioPrism.cfg");
  ASSERT_EQ(Apt({"remove", Package}, &out), 0) << out;
  EXPECT_EQ(PackageStatus(), "deinstall ok config-files");
  EXPECT_FALSE(fs::exists(LibDir + "/TavrioPrismService"));
  EXPECT_FALSE(fs::exists(fs::symlink_status("/usr/bin/TavrioPrismService")));
  EXPECT_EQ(ReadWholeFile(DataDir + "/TavrioPrism.cfg"), settingsBytes);
  EXPECT_FALSE(fs::is_empty(DataDir + "/Logs"));
  EXPECT_EQ(ReadWholeFile(DeployFile), edited);

  // --- purge: settings, batches, logs and the deployment file go; the account stays ------
  ASSERT_EQ(RunProgram({"/usr/bin/dpkg", "--purge", Package}, &out, 300s), 0) << out;
  EXPECT_FALSE(fs::exists(DataDir));
  EXPECT_FALSE(fs::exists(MakerDir));
  EXPECT_FALSE(fs::exists(DeployFile));
  EXPECT_NE(RunProgram({"/usr/bin/dpkg-statoverride", "--list", DeployFile}, &out), 0) << "a stale override: " << out;
  EXPECT_NE(::getpwnam(Account), nullptr);
}

}  // namespace
