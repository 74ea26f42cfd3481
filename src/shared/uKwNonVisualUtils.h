// Small shared helpers: paths, padding, boolean and UTC texts, time of day, versions.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

#include "uKwDateTime.h"

namespace tavrio {

// The folder of the running program with a trailing separator; set at start-up by
// InitExeDir, replaceable by the service (install location in the registry).
extern std::string ExeDir;
void InitExeDir();

// Joins with the platform separator: one leading separator of each further part is
// dropped, exactly one separator between parts.
std::string JoinPath(std::initializer_list<std::string> parts);
std::string IncludeBackslash(const std::string& folder);  // trailing platform separator

std::string LPad(const std::string& S, int32_t Len, char Ch);  // raises ELPadException
std::string BoolToText(bool value);                            // "True" / "False"
bool TextToBool(const std::string& text);

int32_t TimeZoneBias();
TDateTime LocalToUTC(TDateTime value);
TDateTime UTCToLocal(TDateTime value);
std::string DateTimeToUTCText(TDateTime value);   // "yyyy-mm-dd hh:nn:ss.zzz" of the UTC value
TDateTime UTCTextToDateTime(const std::string& text);  // local value, 0 when unreadable
TDateTime TimeOfDay(TDateTime value);

std::string GetFileVersionText(const std::string& path);     // "a.b.c.d" or empty
std::string GetProductVersionText(const std::string& path);  // "a.b.c.d" or empty

}  // namespace tavrio
