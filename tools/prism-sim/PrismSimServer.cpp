/*
 * Serves the simulated REST API over cpp-httplib. A client first gets a nonce from /v1/rest/auth,
 * then answers it with the expected response and user/password to receive a session token. It must
 * sit a workstation before collection requests reach TSimQueryEngine. Faults, set under
 * /sim/faults and snapshotted per request, pick a page number to fail in a chosen way. TImpl keeps
 * faults, nonces, sessions and the request log behind one mutex, while the atomic Stopping ends
 * streaming answers. Bind must precede Run, which blocks until Stop.
 */
#include "PrismSimServer.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "PrismSimQuery.h"

namespace tavrio::sim {

// The nonce must parse whole as int64; it is divided by 13, taken modulo 99999 and multiplied by
// 17. For 1300 that gives 100, then 100, then "1700". Empty or non-numeric text, trailing
// characters, or -1 give "".
std::string NonceResponse(const std::string& nonce) {
  int64_t v = 0;
  auto r = std::from_chars(nonce.data(), nonce.data() + nonce.size(), v);
  if (nonce.empty() || r.ec != std::errc() || r.ptr != nonce.data() + nonce.size() || v == -1) return "";
  const int64_t a = v / 13;  // C++ division truncates and % takes the dividend's sign, as required
  const int64_t b = a % 99999;
  return std::to_string(b * 17);
}

// Returns the name of the first invalid field, or "" when all hold. Page numbers start at 1, so a
// page fault of 0 never fires. The alphanumeric rule keeps quotes and backslashes out of
// fault_store, which FaultsJson embeds unescaped.
std::string CheckFaults(const TSimFaults& f) {
  if (f.ErrorStatus < 100 || f.ErrorStatus > 599) return "error_status";
  if (f.TrickleMs < 1 || f.TrickleMs > 60000) return "trickle_ms";
  if (f.OversizedMb < 1 || f.OversizedMb > 65536) return "oversized_mb";
  for (int v : {f.DelayMs, f.ErrorPage, f.MalformedPage, f.MissingQtyPage, f.DropPage, f.NoContentPage,
                f.RedirectPage, f.TricklePage, f.OversizedPage})
    if (v < 0) return "a page or delay value";
  for (char c : f.FaultStore)
    if (!std::isalnum(static_cast<unsigned char>(c))) return "fault_store";
  return "";
}

namespace {

// Issued nonces beyond this count are forgotten oldest first, and answering a forgotten one fails.
constexpr size_t kNonceMemory = 4096;

// The undecoded part after '?', or empty when there is none, for ParseQueryString to decode.
std::string RawQuery(const httplib::Request& req) {
  size_t q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

void Text(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "text/plain");
}

// The numeric faults by their control-endpoint name, in the order /sim/faults shows them.
struct TFaultField {
  const char* Name;
  int TSimFaults::*Member;
};
// Drives both the JSON output and SetFaults' name lookup, so a new numeric fault needs an entry
// here.
constexpr TFaultField kFaultFields[] = {
    {"delay_ms", &TSimFaults::DelayMs},
    {"error_page", &TSimFaults::ErrorPage},
    {"error_status", &TSimFaults::ErrorStatus},
    {"malformed_page", &TSimFaults::MalformedPage},
    {"missing_qty_page", &TSimFaults::MissingQtyPage},
    {"drop_page", &TSimFaults::DropPage},
    {"no_content_page", &TSimFaults::NoContentPage},
    {"redirect_page", &TSimFaults::RedirectPage},
    {"trickle_page", &TSimFaults::TricklePage},
    {"trickle_ms", &TSimFaults::TrickleMs},
    {"oversized_page", &TSimFaults::OversizedPage},
    {"oversized_mb", &TSimFaults::OversizedMb},
};

// Numeric faults in table order, then refuse_login as a Boolean and fault_store as a string.
std::string FaultsJson(const TSimFaults& f) {
  std::string json = "{";
  for (const TFaultField& field : kFaultFields)
    json += std::string("\"") + field.Name + "\":" + std::to_string(f.*field.Member) + ",";
  json += std::string("\"refuse_login\":") + (f.RefuseLogin ? "true" : "false");
  return json + ",\"fault_store\":\"" + f.FaultStore + "\"}";
}

// Byte i of an oversized page: the real page up to its closing bracket, blanks, then the
// bracket as the last byte, so the body stays one valid JSON array of the requested size.
void FillOversized(const std::string& page, size_t total, size_t offset, std::string& chunk) {
  // head stops before the page's closing ']'. For page "[{}]" and total 8 the body is "[{}" plus
  // four blanks plus "]".
  const size_t head = page.empty() ? 0 : page.size() - 1;
  for (size_t i = 0; i < chunk.size(); ++i) {
    const size_t at = offset + i;
    chunk[i] = at + 1 == total ? ']' : at < head ? page[at] : ' ';
  }
}

}  // namespace

struct TPrismSimServer::TImpl {
  TSimServerConfig Config;
  TSimQueryEngine Engine;
  httplib::Server Http;

  // One mutex for faults, nonces, sessions and the log. Nothing run under it may call a method
  // that takes it again.
  std::mutex Lock;  // guards everything below
  TSimFaults Faults;
  std::mt19937_64 Random{std::random_device{}()};
  // Issue order of the nonces, used to evict the oldest once kNonceMemory is passed.
  std::deque<int64_t> NonceOrder;
  std::unordered_set<int64_t> Nonces;  // issued and not yet answered
  struct TSession {
    bool Seated = false;
    std::string Workstation;
  };
  std::unordered_map<std::string, TSession> Sessions;
  std::string RequestLines;
  FILE* LogFile = nullptr;
  std::atomic<bool> Stopping{false};  // ends trickling answers so that Stop returns promptly

  // Faults start from Config.Faults, which Reset restores. The log is opened for appending, and a
  // failure throws from the constructor.
  TImpl(TSimServerConfig config, std::shared_ptr<const TSimDataset> data)
      : Config(std::move(config)), Engine(std::move(data)), Faults(Config.Faults) {
    if (!Config.RequestLog.empty()) {
      LogFile = std::fopen(Config.RequestLog.c_str(), "a");
      if (!LogFile) throw std::runtime_error("cannot open request log " + Config.RequestLog);
    }
    Routes();
  }
  ~TImpl() {
    if (LogFile) std::fclose(LogFile);
  }

  TSimFaults CurrentFaults() {
    std::lock_guard g(Lock);
    return Faults;
  }

  // Writes the method and target, then each auth header present, tab-separated. The line is
  // appended to RequestLines (kept until Reset) and, under the lock, flushed to the log file at
  // once.
  void LogRequest(const httplib::Request& req) {
    std::string line = req.method + " " + req.target;
    for (const char* h : {"Auth-Nonce", "Auth-Nonce-Response", "Auth-Session"})
      if (req.has_header(h)) line += std::string("\t") + h + ": " + req.get_header_value(h);
    line += '\n';
    std::lock_guard g(Lock);
    RequestLines += line;
    if (LogFile) {
      std::fputs(line.c_str(), LogFile);
      std::fflush(LogFile);
    }
  }

  // ------------------------------------------------------------ authentication

  void Auth(const httplib::Request& req, httplib::Response& res) {
    // A refused login fails both steps of the handshake.
    if (CurrentFaults().RefuseLogin) return Text(res, 401, "Login refused");
    // The answer carries the nonce back. Either header marks it: cpp-httplib drops a header
    // whose value is empty, and an empty Auth-Nonce-Response must fail, not get a new nonce.
    if (!req.has_header("Auth-Nonce-Response") && !req.has_header("Auth-Nonce")) {
      int64_t nonce;
      {
        std::lock_guard g(Lock);
        // Draws from 1 upward, so an issued nonce is always positive.
        nonce = std::uniform_int_distribution<int64_t>(1, INT64_MAX)(Random);
        Nonces.insert(nonce);
        NonceOrder.push_back(nonce);
        if (NonceOrder.size() > kNonceMemory) {
          Nonces.erase(NonceOrder.front());
          NonceOrder.pop_front();
        }
      }
      res.set_header("Auth-Nonce", std::to_string(nonce));
      res.status = 200;
      return;
    }
    // Each nonce may be answered once, and only one that this server issued.
    const std::string nonceText = req.get_header_value("Auth-Nonce");
    int64_t nonce = 0;
    auto r = std::from_chars(nonceText.data(), nonceText.data() + nonceText.size(), nonce);
    bool issued = false;
    if (!nonceText.empty() && r.ec == std::errc() && r.ptr == nonceText.data() + nonceText.size()) {
      std::lock_guard g(Lock);
      // Erasing both checks and consumes the nonce, so a wrong answer still uses it up and the
      // client must ask for a new one.
      issued = Nonces.erase(nonce) > 0;
    }
    if (!issued) return Text(res, 401, "Authentication failed: unknown nonce");
    // NonceResponse never returns "" for an issued (positive) nonce, so a missing or empty
    // response header fails here.
    if (req.get_header_value("Auth-Nonce-Response") != NonceResponse(nonceText))
      return Text(res, 401, "Authentication failed: invalid nonce response");
    const auto params = ParseQueryString(RawQuery(req));
    // An absent parameter's nullopt never equals the configured string.
    if (QueryParam(params, "usr") != Config.User || QueryParam(params, "pwd") != Config.Password)
      return Text(res, 401, "Authentication failed: invalid user name or password");
    std::string token;
    {
      std::lock_guard g(Lock);
      char buf[33];
      // Two 64-bit draws make 32 hex digits; the buffer's 33rd byte holds the terminator. The new
      // session starts unseated.
      std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(Random()),
                    static_cast<unsigned long long>(Random()));
      token = buf;
      Sessions[token] = {};
    }
    res.set_header("Auth-Session", token);
    res.status = 200;
  }

  // Runs fn on the caller's session under the lock; false (with 401 set) when there is none.
  template <typename Fn>
  bool WithSession(const httplib::Request& req, httplib::Response& res, Fn fn) {
    // fn runs while Lock is held, so it must not call CurrentFaults or anything else that takes
    // Lock.
    const std::string token = req.get_header_value("Auth-Session");
    std::lock_guard g(Lock);
    auto it = Sessions.find(token);
    if (token.empty() || it == Sessions.end()) {
      Text(res, 401, "Invalid or missing session token");
      return false;
    }
    fn(it->second);
    return true;
  }

  void Sit(const httplib::Request& req, httplib::Response& res) {
    // The workstation is checked before the session, so a missing ws gives 400 even without a
    // valid token.
    const auto ws = QueryParam(ParseQueryString(RawQuery(req)), "ws");
    if (!ws || ws->empty()) return Text(res, 400, "Missing workstation name");
    if (WithSession(req, res, [&](TSession& s) {
          s.Seated = true;
          s.Workstation = *ws;
        }))
      res.status = 200;
  }

  void Stand(const httplib::Request& req, httplib::Response& res) {
    if (WithSession(req, res, [](TSession& s) {
          s.Seated = false;
          s.Workstation.clear();
        }))
      res.status = 200;
  }

  // ------------------------------------------------------------ collections

  void Collection(const httplib::Request& req, httplib::Response& res) {
    // Order of refusals: 401 without a session, 403 when not seated, 404 for an unknown resource.
    // Malformed query parameters become 400 through the catch below.
    bool seated = false;
    if (!WithSession(req, res, [&](TSession& s) { seated = s.Seated; })) return;
    if (!seated) return Text(res, 403, "No workstation is seated for this session");
    const std::string resource = req.matches[1];
    if (!TSimQueryEngine::HasResource(resource)) return Text(res, 404, "Unknown resource \"" + resource + "\"");

    // One snapshot per request, so a concurrent /sim/faults change cannot mix old and new
    // settings.
    const TSimFaults f = CurrentFaults();
    try {
      const TSimPageRequest request = ParsePageRequest(ParseQueryString(RawQuery(req)));
      // The page number the faults compare with; -1 (never a fault's) outside their scope.
      const int page = request.PageNo > INT32_MAX || !InFaultScope(f, resource, request.Filter)
                           ? -1
                           : static_cast<int>(request.PageNo);
      // When several faults name one page, error, no-content and redirect win because they return
      // before the engine runs. Drop, trickle, oversized and malformed follow in that order, and
      // missing-qty can combine with the last four.
      if (f.ErrorPage == page) {
        res.status = f.ErrorStatus;
        res.set_content("<html><head><title>Error " + std::to_string(f.ErrorStatus) +
                            "</title></head><body><h1>Error " + std::to_string(f.ErrorStatus) +
                            "</h1><p>The server could not complete the request.</p></body></html>",
                        "text/html");
        return;
      }
      if (f.NoContentPage == page) {
        res.status = 204;
        return;
      }
      if (f.RedirectPage == page) {
        res.status = 302;
        res.set_header("Location", "/v1/rest/moved");
        return;
      }
      // Held in a shared_ptr because content providers run after this handler returns.
      auto body = std::make_shared<std::string>(Engine.Page(resource, request, f.MissingQtyPage == page));
      if (f.DropPage == page) {
        // Promise the whole body, send half of it, then give up: the peer sees the
        // connection close early.
        res.status = 200;
        res.set_content_provider(body->size(), "application/json",
                                 [body](size_t, size_t, httplib::DataSink& sink) {
                                   // Content-Length promises the full size, but only the first
                                   // half is written; returning false aborts the connection.
                                   sink.write(body->data(), body->size() / 2);
                                   return false;
                                 });
        return;
      }
      if (f.TricklePage == page) return Trickle(res, body, f.TrickleMs);
      // Shifting by 20 turns megabytes into bytes: 3 gives 3145728.
      if (f.OversizedPage == page) return Oversized(res, body, static_cast<size_t>(f.OversizedMb) << 20);
      // Cuts the body to half, keeping at least one byte, so "[]" becomes "[".
      if (f.MalformedPage == page) body->resize(std::max<size_t>(1, body->size() / 2));
      res.status = 200;
      res.set_content(*body, "application/json");
    } catch (const TSimBadRequest& e) {
      Text(res, 400, e.what());
    }
  }

  // Faults scoped to a store hit only inventory queries filtered on that store's SID.
  static bool InFaultScope(const TSimFaults& f, const std::string& resource, const std::string& filter) {
    // An empty fault_store applies the faults to every resource and query.
    if (f.FaultStore.empty()) return true;
    if (resource != "inventory") return false;
    const std::string term = "store_sid,eq," + f.FaultStore;
    // The term must end the filter or be followed by ')', so store "12" does not match
    // "store_sid,eq,123". Anything may precede it, so "(sbsinventoryqty.store_sid,eq,12)" matches.
    for (size_t p = filter.find(term); p != std::string::npos; p = filter.find(term, p + 1)) {
      const size_t end = p + term.size();
      if (end == filter.size() || filter[end] == ')') return true;
    }
    return false;
  }

  // One byte per call, each after a pause; a stopping server or a gone peer ends it.
  void Trickle(httplib::Response& res, std::shared_ptr<std::string> body, int pauseMs) {
    res.status = 200;
    res.set_content_provider(body->size(), "application/json",
                             [this, body, pauseMs](size_t offset, size_t, httplib::DataSink& sink) {
                               // Sleeps in slices of at most 10 ms, checking Stopping between
                               // them. A 100-byte body at 50 ms takes about 5 s.
                               for (int waited = 0; waited < pauseMs; waited += 10) {
                                 if (Stopping) return false;
                                 std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, pauseMs - waited)));
                               }
                               return !Stopping && sink.is_writable() && sink.write(body->data() + offset, 1);
                             });
  }

  // Streamed in pieces, so the simulator never holds the whole body.
  void Oversized(httplib::Response& res, std::shared_ptr<std::string> page, size_t total) {
    // The body is never smaller than the real page; it is sent in chunks of at most 64 KiB built
    // from the page as each offset is asked for.
    total = std::max(total, page->size());
    res.status = 200;
    res.set_content_provider(total, "application/json",
                             [this, page, total](size_t offset, size_t, httplib::DataSink& sink) {
                               if (Stopping) return false;
                               std::string chunk(std::min<size_t>(1 << 16, total - offset), ' ');
                               FillOversized(*page, total, offset, chunk);
                               return sink.write(chunk.data(), chunk.size());
                             });
  }

  // ------------------------------------------------------------ control

  void SetFaults(const httplib::Request& req, httplib::Response& res) {
    auto params = ParseQueryString(RawQuery(req));
    // Body parameters come after the query ones, so for a repeated name the body's value is
    // applied last and wins.
    for (auto& p : ParseQueryString(req.body)) params.push_back(p);
    // Changes go to a copy, so any rejected parameter leaves the live faults untouched.
    TSimFaults f = CurrentFaults();
    for (auto [name, value] : params) {
      // Dashes become underscores: "error-page" sets error_page.
      for (char& c : name)
        if (c == '-') c = '_';
      if (name == "fault_store") {
        f.FaultStore = value;
        continue;
      }
      // refuse_login takes "true"/"false" or a whole number, where any non-zero value refuses.
      if (name == "refuse_login" && (value == "true" || value == "false")) {
        f.RefuseLogin = value == "true";
        continue;
      }
      int v = 0;
      auto r = std::from_chars(value.data(), value.data() + value.size(), v);
      // The number must fill the value, be non-negative and fit in int; from_chars reports
      // overflow.
      const bool ok = !value.empty() && r.ec == std::errc() && r.ptr == value.data() + value.size() && v >= 0;
      if (!ok) return Text(res, 400, "Invalid value for " + name);
      if (name == "refuse_login") {
        f.RefuseLogin = v != 0;
        continue;
      }
      auto field = std::find_if(std::begin(kFaultFields), std::end(kFaultFields),
                                [&](const TFaultField& ff) { return name == ff.Name; });
      if (field == std::end(kFaultFields)) return Text(res, 400, "Unknown fault " + name);
      f.*field->Member = v;
    }
    // Validated after every parameter is applied, so the resulting combination is what gets
    // checked.
    if (const std::string bad = CheckFaults(f); !bad.empty()) return Text(res, 400, "Invalid value for " + bad);
    {
      std::lock_guard g(Lock);
      Faults = f;
    }
    res.set_content(FaultsJson(f), "application/json");
  }

  // Restores the configured faults and clears the request lines; sessions and nonces are kept.
  void Reset(const httplib::Request&, httplib::Response& res) {
    std::lock_guard g(Lock);
    Faults = Config.Faults;
    RequestLines.clear();
    res.set_content("OK", "text/plain");
  }

  void Routes() {
    // Runs before routing for every request, including the /sim endpoints.
    Http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // A POST with its parameters in the query often carries no body and no Content-Length
      // (curl -X POST); the server would refuse it with 400 before any route saw it.
      if (req.method == "POST" && (req.path == "/sim/faults" || req.path == "/sim/reset") &&
          !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
        req.path == "/sim/faults" ? SetFaults(req, res) : Reset(req, res);
        return httplib::Server::HandlerResponse::Handled;
      }
      // Only non-/sim requests are logged and delayed, so control calls answer at once and never
      // appear in /sim/requests.
      if (req.path.rfind("/sim/", 0) != 0) {
        LogRequest(req);
        const int delay = CurrentFaults().DelayMs;
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    Http.Get("/v1/rest/auth", [this](const auto& req, auto& res) { Auth(req, res); });
    Http.Get("/v1/rest/sit", [this](const auto& req, auto& res) { Sit(req, res); });
    Http.Get("/v1/rest/stand", [this](const auto& req, auto& res) { Stand(req, res); });
    // The capture group becomes req.matches[1], the resource name that Collection reads.
    Http.Get(R"(/v1/rest/([^/]+))", [this](const auto& req, auto& res) { Collection(req, res); });
    Http.Get("/sim/requests", [this](const auto&, auto& res) {
      std::lock_guard g(Lock);
      res.set_content(RequestLines, "text/plain");
    });
    Http.Get("/sim/faults", [this](const auto&, auto& res) { res.set_content(FaultsJson(CurrentFaults()), "application/json"); });
    Http.Post("/sim/faults", [this](const httplib::Request& req, httplib::Response& res) { SetFaults(req, res); });
    Http.Get("/sim/reset", [this](const auto& req, auto& res) { Reset(req, res); });
    Http.Post("/sim/reset", [this](const httplib::Request& req, httplib::Response& res) { Reset(req, res); });
    // Keeps a body that a handler already set, such as a 401 text, and fills in "Not found" only
    // when there is none.
    Http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty()) res.set_content("Not found", "text/plain");
    });
  }
};

TPrismSimServer::TPrismSimServer(TSimServerConfig config, std::shared_ptr<const TSimDataset> data)
    : FImpl(std::make_unique<TImpl>(std::move(config), std::move(data))) {}

TPrismSimServer::~TPrismSimServer() = default;

int TPrismSimServer::Bind() {
  const auto& c = FImpl->Config;
  // Port 0 binds any free port and returns the chosen one; a bind failure throws.
  if (c.Port == 0) {
    int port = FImpl->Http.bind_to_any_port(c.Host);
    if (port <= 0) throw std::runtime_error("cannot bind to " + c.Host);
    return port;
  }
  if (!FImpl->Http.bind_to_port(c.Host, c.Port))
    throw std::runtime_error("cannot bind to " + c.Host + ":" + std::to_string(c.Port));
  return c.Port;
}

// Blocks serving requests until Stop.
void TPrismSimServer::Run() { FImpl->Http.listen_after_bind(); }

void TPrismSimServer::Stop() {
  // Set before stopping the listener so trickling and oversized providers return promptly.
  FImpl->Stopping = true;
  FImpl->Http.stop();
}

}  // namespace tavrio::sim
