#include "PrismSimServer.h"

#include <httplib.h>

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

std::string NonceResponse(const std::string& nonce) {
  int64_t v = 0;
  auto r = std::from_chars(nonce.data(), nonce.data() + nonce.size(), v);
  if (nonce.empty() || r.ec != std::errc() || r.ptr != nonce.data() + nonce.size() || v == -1) return "";
  const int64_t a = v / 13;  // C++ division truncates and % takes the dividend's sign, as required
  const int64_t b = a % 99999;
  return std::to_string(b * 17);
}

namespace {

constexpr size_t kNonceMemory = 4096;

std::string RawQuery(const httplib::Request& req) {
  size_t q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

void Text(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "text/plain");
}

std::string FaultsJson(const TSimFaults& f) {
  return "{\"delay_ms\":" + std::to_string(f.DelayMs) + ",\"error_page\":" + std::to_string(f.ErrorPage) +
         ",\"error_status\":" + std::to_string(f.ErrorStatus) + ",\"malformed_page\":" +
         std::to_string(f.MalformedPage) + ",\"missing_qty_page\":" + std::to_string(f.MissingQtyPage) +
         ",\"drop_page\":" + std::to_string(f.DropPage) + ",\"refuse_login\":" + (f.RefuseLogin ? "true" : "false") +
         "}";
}

}  // namespace

struct TPrismSimServer::TImpl {
  TSimServerConfig Config;
  TSimQueryEngine Engine;
  httplib::Server Http;

  std::mutex Lock;  // guards everything below
  TSimFaults Faults;
  std::mt19937_64 Random{std::random_device{}()};
  std::deque<int64_t> NonceOrder;
  std::unordered_set<int64_t> Nonces;  // issued and not yet answered
  struct TSession {
    bool Seated = false;
    std::string Workstation;
  };
  std::unordered_map<std::string, TSession> Sessions;
  std::string RequestLines;
  FILE* LogFile = nullptr;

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
    if (CurrentFaults().RefuseLogin) return Text(res, 401, "Login refused");
    // The answer carries the nonce back. Either header marks it: cpp-httplib drops a header
    // whose value is empty, and an empty Auth-Nonce-Response must fail, not get a new nonce.
    if (!req.has_header("Auth-Nonce-Response") && !req.has_header("Auth-Nonce")) {
      int64_t nonce;
      {
        std::lock_guard g(Lock);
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
      issued = Nonces.erase(nonce) > 0;
    }
    if (!issued) return Text(res, 401, "Authentication failed: unknown nonce");
    if (req.get_header_value("Auth-Nonce-Response") != NonceResponse(nonceText))
      return Text(res, 401, "Authentication failed: invalid nonce response");
    const auto params = ParseQueryString(RawQuery(req));
    if (QueryParam(params, "usr") != Config.User || QueryParam(params, "pwd") != Config.Password)
      return Text(res, 401, "Authentication failed: invalid user name or password");
    std::string token;
    {
      std::lock_guard g(Lock);
      char buf[33];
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
    bool seated = false;
    if (!WithSession(req, res, [&](TSession& s) { seated = s.Seated; })) return;
    if (!seated) return Text(res, 403, "No workstation is seated for this session");
    const std::string resource = req.matches[1];
    if (!TSimQueryEngine::HasResource(resource)) return Text(res, 404, "Unknown resource \"" + resource + "\"");

    const TSimFaults f = CurrentFaults();
    try {
      const TSimPageRequest request = ParsePageRequest(ParseQueryString(RawQuery(req)));
      const int page = request.PageNo > INT32_MAX ? -1 : static_cast<int>(request.PageNo);
      if (f.ErrorPage == page) {
        res.status = f.ErrorStatus;
        res.set_content("<html><head><title>Error " + std::to_string(f.ErrorStatus) +
                            "</title></head><body><h1>Error " + std::to_string(f.ErrorStatus) +
                            "</h1><p>The server could not complete the request.</p></body></html>",
                        "text/html");
        return;
      }
      auto body = std::make_shared<std::string>(Engine.Page(resource, request, f.MissingQtyPage == page));
      if (f.DropPage == page) {
        // Promise the whole body, send half of it, then give up: the peer sees the
        // connection close early.
        res.status = 200;
        res.set_content_provider(body->size(), "application/json",
                                 [body](size_t, size_t, httplib::DataSink& sink) {
                                   sink.write(body->data(), body->size() / 2);
                                   return false;
                                 });
        return;
      }
      if (f.MalformedPage == page) body->resize(std::max<size_t>(1, body->size() / 2));
      res.status = 200;
      res.set_content(*body, "application/json");
    } catch (const TSimBadRequest& e) {
      Text(res, 400, e.what());
    }
  }

  // ------------------------------------------------------------ control

  void SetFaults(const httplib::Request& req, httplib::Response& res) {
    auto params = ParseQueryString(RawQuery(req));
    for (auto& p : ParseQueryString(req.body)) params.push_back(p);
    TSimFaults f = CurrentFaults();
    for (auto [name, value] : params) {
      for (char& c : name)
        if (c == '-') c = '_';
      int v = 0;
      auto r = std::from_chars(value.data(), value.data() + value.size(), v);
      const bool ok = !value.empty() && r.ec == std::errc() && r.ptr == value.data() + value.size() && v >= 0;
      if (name == "refuse_login" && (value == "true" || value == "false")) {
        f.RefuseLogin = value == "true";
        continue;
      }
      if (!ok) return Text(res, 400, "Invalid value for " + name);
      if (name == "delay_ms") f.DelayMs = v;
      else if (name == "error_page") f.ErrorPage = v;
      else if (name == "error_status") f.ErrorStatus = v;
      else if (name == "malformed_page") f.MalformedPage = v;
      else if (name == "missing_qty_page") f.MissingQtyPage = v;
      else if (name == "drop_page") f.DropPage = v;
      else if (name == "refuse_login") f.RefuseLogin = v != 0;
      else return Text(res, 400, "Unknown fault " + name);
    }
    if (f.ErrorStatus < 100 || f.ErrorStatus > 599) return Text(res, 400, "Invalid value for error_status");
    {
      std::lock_guard g(Lock);
      Faults = f;
    }
    res.set_content(FaultsJson(f), "application/json");
  }

  void Reset(const httplib::Request&, httplib::Response& res) {
    std::lock_guard g(Lock);
    Faults = Config.Faults;
    RequestLines.clear();
    res.set_content("OK", "text/plain");
  }

  void Routes() {
    Http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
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
    Http.Get(R"(/v1/rest/([^/]+))", [this](const auto& req, auto& res) { Collection(req, res); });
    Http.Get("/sim/requests", [this](const auto&, auto& res) {
      std::lock_guard g(Lock);
      res.set_content(RequestLines, "text/plain");
    });
    Http.Get("/sim/faults", [this](const auto&, auto& res) { res.set_content(FaultsJson(CurrentFaults()), "application/json"); });
    Http.Post("/sim/faults", [this](const httplib::Request& req, httplib::Response& res) { SetFaults(req, res); });
    Http.Get("/sim/reset", [this](const auto& req, auto& res) { Reset(req, res); });
    Http.Post("/sim/reset", [this](const httplib::Request& req, httplib::Response& res) { Reset(req, res); });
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
  if (c.Port == 0) {
    int port = FImpl->Http.bind_to_any_port(c.Host);
    if (port <= 0) throw std::runtime_error("cannot bind to " + c.Host);
    return port;
  }
  if (!FImpl->Http.bind_to_port(c.Host, c.Port))
    throw std::runtime_error("cannot bind to " + c.Host + ":" + std::to_string(c.Port));
  return c.Port;
}

void TPrismSimServer::Run() { FImpl->Http.listen_after_bind(); }

void TPrismSimServer::Stop() { FImpl->Http.stop(); }

}  // namespace tavrio::sim
