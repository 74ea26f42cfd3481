/*
 * Builds a client ID's batch file name by keeping only a fixed set of characters of its ANSI form.
 * BatchNameCollisions applies that same function to every ID and groups the IDs whose names match
 * without letter case. DescribeCollision words one group for messages.
 */
#include "shared/uTavrioBatchNames.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/codepage.h"

namespace tavrio {

bool IsUsableFileNameChar(unsigned char c) {
  return c == '!' || c == '&' || c == '(' || c == ')' || c == '-' || (c >= '0' && c <= '9') ||
         (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '[' || c == ']' || c == '_' || c == '{' ||
         c == '}' || c == '~';
}

std::string BatchFileNameFor(const std::string& AClientID) {
  std::string ansi;
  try {
    // If conversion throws, the UTF-8 bytes are filtered instead, and their non-ASCII bytes are
    // all dropped.
    ansi = platform::Utf8ToAnsi(AClientID);
  } catch (...) {
    ansi = AClientID;
  }
  std::string name;
  for (unsigned char c : ansi)
    if (IsUsableFileNameChar(c)) name += static_cast<char>(c);
  return name.empty() ? std::string() : name + ".csv";
}

std::vector<TBatchNameCollision> BatchNameCollisions(const std::vector<std::string>& AClientIDs) {
  std::vector<TBatchNameCollision> groups;
  std::map<std::string, size_t> byName;  // lower-case file name -> index in groups
  for (const std::string& id : AClientIDs) {
    const std::string name = BatchFileNameFor(id);
    if (name.empty()) continue;
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // try_emplace keeps the first index for a key, so "K12" followed by "k12" forms one group
    // named "K12.csv".
    auto [it, added] = byName.try_emplace(key, groups.size());
    if (added) groups.push_back({name, {}});
    auto& ids = groups[it->second].ClientIDs;
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  // A group with one distinct ID is no collision.
  std::erase_if(groups, [](const TBatchNameCollision& g) { return g.ClientIDs.size() < 2; });
  return groups;
}

std::string DescribeCollision(const TBatchNameCollision& ACollision) {
  std::string text;
  const auto& ids = ACollision.ClientIDs;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += i + 1 == ids.size() ? " and " : ", ";
    text += "\"" + ids[i] + "\"";
  }
  return text + (ids.size() == 2 ? " both" : " all") + " give the file " + ACollision.FileName;
}

}  // namespace tavrio
