// The few POSIX calls the shared unit tests make, on Windows (mingw-w64 lacks them).
#pragma once
#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <process.h>
#include <stdlib.h>
#include <string.h>

#include <random>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name)) return 0;
  // Windows has no empty variables: an empty value removes the variable.
  return _putenv_s(name, *value ? value : "") == 0 ? 0 : -1;
}
inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

// Replaces the trailing XXXXXX with random letters and creates the folder.
inline char* mkdtemp(char* tmpl) {
  const size_t n = strlen(tmpl);
  if (n < 6 || strcmp(tmpl + n - 6, "XXXXXX") != 0) return nullptr;
  static std::random_device rd;
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t i = n - 6; i < n; ++i) tmpl[i] = letters[rd() % (sizeof letters - 1)];
    if (_mkdir(tmpl) == 0) return tmpl;
  }
  return nullptr;
}
#endif
