// The name of a client ID's batch file: the one rule the service that writes the file
// and the configurator that pushes it again both follow.
#pragma once
#include <string>
#include <vector>

namespace tavrio {

// A character that may stand in a batch file name: ! & ( ) - 0-9 A-Z a-z [ ] _ { } ~
bool IsUsableFileNameChar(unsigned char c);
// The client ID in the ANSI code page with every other character dropped, plus ".csv";
// empty when no character is left. Never a path: no separator or dot survives.
std::string BatchFileNameFor(const std::string& AClientID);

// Client IDs that would write one batch file: the file name and the distinct IDs (in
// the order given) that give it. Names are compared without letter case, as Windows and
// most FTP servers do. Repeated IDs are one ID (several stores may share a client ID).
struct TBatchNameCollision {
  std::string FileName;
  std::vector<std::string> ClientIDs;
};
std::vector<TBatchNameCollision> BatchNameCollisions(const std::vector<std::string>& AClientIDs);
// For messages: "K\"12" and "K;12" both give the file K12.csv
std::string DescribeCollision(const TBatchNameCollision& ACollision);

}  // namespace tavrio
