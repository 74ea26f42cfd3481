// The writeconfig command: sets keys of the settings file from the command line or from
// standard input, after checking every value against its key's form.
#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace tavrio {

// AArgs from "writeconfig" on. Exit status: 0 written, 1 the file could not be written or
// read back, 2 bad input (nothing written).
int WriteConfigCommand(const std::vector<std::string>& AArgs, std::istream& AIn, std::ostream& AOut,
                       std::ostream& AErr);

}  // namespace tavrio
