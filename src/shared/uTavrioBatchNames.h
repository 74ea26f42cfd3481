// The name of a client ID's batch file: the one rule the service that writes the file
// and the configurator that pushes it again both follow.
#pragma once
#include <string>

namespace tavrio {

// A character that may stand in a batch file name: ! & ( ) - 0-9 A-Z a-z [ ] _ { } ~
bool IsUsableFileNameChar(unsigned char c);
// The client ID in the ANSI code page with every other character dropped, plus ".csv";
// empty when no character is left. Never a path: no separator or dot survives.
std::string BatchFileNameFor(const std::string& AClientID);

}  // namespace tavrio
