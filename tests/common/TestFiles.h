// Whole-file reads and writes for test fixtures (bytes as they are, no line-end changes).
#pragma once
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tavrio::test {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace tavrio::test
