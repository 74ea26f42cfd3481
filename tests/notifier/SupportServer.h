// An in-test support server on loopback: deciphers each posted envelope with the shared
// key, checks it against the envelope format (element order, random elements, field
// texts, well-formed ASCII XML) and answers with whatever body the test has set.
#pragma once
#include <httplib.h>

#include <pugixml.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "service/uKwCrypt.h"

namespace tavrio::test {

// What the server made of one posted envelope.
struct TSupportEnvelope {
  std::string Path;         // request target as posted
  std::string Body;         // as posted: hexadecimal text
  std::string XML;          // deciphered
  std::string RequestType;  // the root's "RequestType" attribute
  std::vector<std::pair<std::string, std::string>> Children;  // element name, decoded text, in order
  std::vector<std::string> Problems;  // every rule of the format this envelope broke

  // Decoded text of the first element with this name; empty when absent.
  std::string Field(const std::string& name) const {
    for (const auto& [n, t] : Children)
      if (n == name) return t;
    return {};
  }
};

// Field elements of a log request in the order they are sent; a random element comes
// before the first and after each.
inline const std::vector<std::string>& LogRequestFieldOrder() {
  static const std::vector<std::string> order = {"ClientID", "Timestamp", "EventDatetime", "Level", "LogType",
                                                 "LogMessage", "Area", "ClientID", "ProductID", "Version"};
  return order;
}

inline bool IsRandomElementText(const std::string& s, size_t length) {
  static const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890_";
  if (s.size() != length) return false;
  if (alphabet.find(s[0]) >= 51) return false;  // a-z, A-Y
  for (char c : s)
    if (alphabet.find(c) == std::string::npos) return false;
  return true;
}

inline bool IsDigits(const std::string& s, size_t from, size_t count) {
  if (s.size() < from + count) return false;
  for (size_t i = from; i < from + count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Raw-text rules a strict XML 1.0 reader would enforce and pugixml does not: only ASCII
// (so the bytes read the same in any ANSI code page), no control characters but tab,
// line feed and carriage return, and character references only to characters XML allows.
inline void CheckXmlText(const std::string& xml, std::vector<std::string>& problems) {
  if (xml.rfind("<?xml", 0) == 0) problems.push_back("the envelope carries an XML declaration");
  if (!xml.empty() && (static_cast<unsigned char>(xml.front()) <= ' ' || static_cast<unsigned char>(xml.back()) <= ' '))
    problems.push_back("the envelope is not trimmed");
  for (size_t i = 0; i < xml.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(xml[i]);
    if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
      problems.push_back("byte " + std::to_string(c) + " at offset " + std::to_string(i));
      continue;
    }
    if (c == '&' && i + 2 < xml.size() && xml[i + 1] == '#') {
      size_t end = xml.find(';', i);
      if (end == std::string::npos) {
        problems.push_back("unterminated character reference");
        continue;
      }
      bool hex = xml[i + 2] == 'x';
      std::string digits = xml.substr(i + (hex ? 3 : 2), end - i - (hex ? 3 : 2));
      unsigned long cp = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
      bool legal = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                   (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
      if (!legal) problems.push_back("reference to an illegal character " + xml.substr(i, end - i + 1));
    }
  }
}

// Parses a deciphered log-request envelope and records what it breaks.
inline void ReadLogEnvelope(TSupportEnvelope& env) {
  CheckXmlText(env.XML, env.Problems);
  pugi::xml_document doc;
  // Whitespace-only texts are data too: keep them.
  pugi::xml_parse_result r =
      doc.load_buffer(env.XML.data(), env.XML.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!r) {
    env.Problems.push_back(std::string("not XML: ") + r.description());
    return;
  }
  pugi::xml_node root = doc.document_element();
  if (std::string(root.name()) != "REQUEST") env.Problems.push_back(std::string("root element ") + root.name());
  int attributes = 0;
  for (pugi::xml_attribute a : root.attributes()) {
    ++attributes;
    if (std::string(a.name()) == "RequestType") env.RequestType = a.value();
  }
  if (attributes != 1 || env.RequestType != "rqLogRequest")
    env.Problems.push_back("root attributes are not exactly RequestType=\"rqLogRequest\"");
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) {
      env.Problems.push_back("a non-element node inside REQUEST");
      continue;
    }
    for (pugi::xml_node inner : child.children())
      if (inner.type() != pugi::node_pcdata) env.Problems.push_back(std::string("markup inside ") + child.name());
    env.Children.emplace_back(child.name(), child.text().get());
  }
  const auto& order = LogRequestFieldOrder();
  if (env.Children.size() != order.size() * 2 + 1) {
    env.Problems.push_back(std::to_string(env.Children.size()) + " child elements");
    return;
  }
  for (size_t i = 0; i < env.Children.size(); ++i) {
    const auto& [name, text] = env.Children[i];
    if (i % 2 == 0) {
      if (!IsRandomElementText(name, 8) || !IsRandomElementText(text, 32))
        env.Problems.push_back("child " + std::to_string(i) + " is not a random element: " + name);
    } else if (name != order[i / 2]) {
      env.Problems.push_back("child " + std::to_string(i) + " is " + name + ", expected " + order[i / 2]);
    }
  }
  const std::string ts = env.Field("Timestamp");
  if (ts.size() != 17 || !IsDigits(ts, 0, 17)) env.Problems.push_back("Timestamp " + ts);
  const std::string ev = env.Field("EventDatetime");  // mm/dd/yyyy hh:nn:ss.zzz
  if (ev.size() != 23 || !IsDigits(ev, 0, 2) || ev[2] != '/' || !IsDigits(ev, 3, 2) || ev[5] != '/' ||
      !IsDigits(ev, 6, 4) || ev[10] != ' ' || !IsDigits(ev, 11, 2) || ev[13] != ':' || !IsDigits(ev, 14, 2) ||
      ev[16] != ':' || !IsDigits(ev, 17, 2) || ev[19] != '.' || !IsDigits(ev, 20, 3))
    env.Problems.push_back("EventDatetime " + ev);
  if (env.Children[1].second != env.Children[15].second) env.Problems.push_back("the two ClientID texts differ");
}

// Two envelopes of the same event: equal field texts except the time stamp, and no
// random element drawn the same.
inline std::vector<std::string> CompareSameEvent(const TSupportEnvelope& a, const TSupportEnvelope& b) {
  std::vector<std::string> out;
  if (a.Children.size() != b.Children.size()) return {"different numbers of elements"};
  for (size_t i = 0; i < a.Children.size(); ++i) {
    const auto& x = a.Children[i];
    const auto& y = b.Children[i];
    if (i % 2 == 0) {
      if (x == y) out.push_back("random element " + std::to_string(i) + " repeated");
    } else if (x.first != "Timestamp" && x != y) {
      out.push_back(x.first + " differs: " + x.second + " / " + y.second);
    }
  }
  if (a.Body == b.Body) out.push_back("identical bodies");
  return out;
}

class TSupportServer {
 public:
  TSupportServer(std::string key, std::string iv) : FCrypt(key, iv) {
    FServer.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
    FPort = FServer.bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
    while (!FServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TSupportServer() {
    {
      std::lock_guard lk(FLock);
      FStopping = true;
    }
    FWake.notify_all();
    FServer.stop();
    FThread.join();
  }
  TSupportServer(const TSupportServer&) = delete;
  TSupportServer& operator=(const TSupportServer&) = delete;

  int Port() const { return FPort; }
  std::string URI() const { return "http://127.0.0.1:" + std::to_string(FPort); }

  // The body of every following answer, with its status.
  void Answer(std::string body, int status = 200) {
    std::lock_guard lk(FLock);
    FAnswer = std::move(body);
    FStatus = status;
    FSilent = false;
  }
  // Take the request and never answer (until the server stops).
  void AnswerNothing() {
    std::lock_guard lk(FLock);
    FSilent = true;
  }
  // Enciphered "RESPONSE" of the given type and text.
  std::string Response(const std::string& type, const std::string& text) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("RESPONSE");
    root.append_child("ResponseType").text().set(type.c_str());
    root.append_child("ResponseText").text().set(text.c_str());
    root.append_child("Content");
    return Encipher(Serialise(doc));
  }
  std::string Encipher(const std::string& xml) {
    std::lock_guard lk(FLock);
    return FCrypt.EncStr(xml);
  }

  std::vector<TSupportEnvelope> Envelopes() const {
    std::lock_guard lk(FLock);
    return FEnvelopes;
  }

 private:
  static std::string Serialise(const pugi::xml_document& doc) {
    std::ostringstream os;
    doc.save(os, "", pugi::format_raw | pugi::format_no_declaration);
    return os.str();
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    TSupportEnvelope env;
    env.Path = req.path;
    env.Body = req.body;
    std::unique_lock lk(FLock);
    try {
      env.XML = FCrypt.DecStr(req.body);
      ReadLogEnvelope(env);
    } catch (const std::exception& e) {
      env.Problems.push_back(std::string("cannot decipher: ") + e.what());
    }
    FEnvelopes.push_back(env);
    if (FSilent) {
      // Bounded so that a test gone wrong cannot hang the suite.
      FWake.wait_for(lk, std::chrono::seconds(30), [this] { return FStopping; });
      res.status = 500;
      return;
    }
    res.status = FStatus;
    res.set_content(FAnswer, "text/plain");
  }

  TCrypt FCrypt;
  httplib::Server FServer;
  int FPort = 0;
  std::thread FThread;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  bool FStopping = false;
  bool FSilent = false;
  std::string FAnswer;
  int FStatus = 200;
  std::vector<TSupportEnvelope> FEnvelopes;
};

}  // namespace tavrio::test
