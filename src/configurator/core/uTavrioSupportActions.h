// The "Tests" area of the "Advanced" page: the support server's reachability test and
// the support package (the settings file, with its passwords removed, and the report
// files, zipped and uploaded to the support FTP server).
#pragma once
#include <string>

#include "configurator/core/uTavrioActionView.h"

namespace tavrio {

// The support FTP server's port (the server is the deployment's supporthost).
extern int SupportFTPPort;

// "<installation identifier>_TavrioPrism.zip"
std::string SupportPackageName();
// The package's path: the TEMP folder joined with its name.
std::string SupportPackagePath();
// The folder the report files are looked for in: ExeDir when it holds a "plugins"
// folder or is itself named "plugins", else the current folder.
std::string SupportReportFolder();

// The scrambled settings file with the values of prismpassword, ftppassword,
// smtppassword and orvexftppassword removed (each key kept with an empty value) and
// scrambled again; every other byte as given.
std::string RedactedConfigBytes(const std::string& AScrambled);

// btnTestOrvexServicesClick: GET "/areyouthere" on the support server; the status line
// shows the reply's status line and the elapsed "ss.zzz" seconds. A failure shows the
// error box with the client's message and leaves the status line empty.
void btnTestOrvexServicesClick(TActionView& AView);
// "ss.zzz" of a duration in milliseconds (whole minutes are not shown).
std::string ElapsedSecsText(long long AMilliseconds);

// btnTestOrvexFTPClick ("Test connection" beside the support FTP account): logs in to the
// support FTP server with the account as typed and says whether that worked, with the
// server's reason when not. True when the login succeeded. Nothing is sent.
bool btnTestOrvexFTPClick(const std::string& AUsername, const std::string& APassword, TActionView& AView);

// btnTransmitConfigurationToSupportClick. True when the package was uploaded.
bool btnTransmitConfigurationToSupportClick(TActionView& AView);

}  // namespace tavrio
