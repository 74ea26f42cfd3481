// prism-sim: a stand-in Retail Pro Prism server for tests, the demo and benchmarks.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "PrismSimData.h"
#include "PrismSimServer.h"

using namespace tavrio::sim;

namespace {

const char* const kHelp = R"(Usage: prism-sim [options]

A Retail Pro Prism REST server simulator on plain HTTP. Once it listens it prints one line
"LISTENING <port>" on standard output. SIGTERM or SIGINT stops it.

Server:
  --host ADDR            address to listen on (default 127.0.0.1)
  --port N               port; 0 picks a free one (default 0)
  --user NAME            user name the login accepts (default sysadmin)
  --password TEXT        password the login accepts (default sysadmin)
  --request-log FILE     append one line per request to FILE (flushed per line)
  --exit-with-stdin      stop when standard input reaches end of file (lets a test
                         harness that dies take the simulator with it)
  --help                 this text

Data, from a fixture file:
  --fixture FILE         JSON document (format below); the generator options are ignored

Data, generated from a seed (the default when no fixture is given):
  --seed N               seed of every generated value (default 1)
  --subsidiaries N       subsidiaries (default 2)
  --stores N             regular stores per subsidiary, numbered 1..N, active (default 5);
                         each subsidiary also has an inactive store numbered N+1 and an
                         active store numbered max(254, N+2)
  --vendors N            active, not archived vendors (default 20); after every fourth
                         one an inactive and an archived vendor follow
  --items N              active items per store (default 100); every item of a
                         subsidiary has a quantity record in each of its stores; items
                         are produced on demand, so N may be in the millions
  --inactive-share X     share of inactive items interleaved with them (0..<1, default 0.05)
  --no-upc-share X       share of items with an empty UPC (0..1, default 0.02)
  --negative-share X     share of negative quantities (0..1, default 0.02)
  --fractional-share X   share of quantities with a half unit, e.g. 2.5 (0..1, default 0.05)

Faults (page numbers count from 1 and apply to every collection; 0 = off):
  --delay-ms N           wait N ms before answering any request under /v1/rest/
  --error-page N         page N answers --error-status with an HTML body
  --error-status S       status for --error-page (default 500)
  --malformed-page N     page N answers 200 with JSON cut short
  --missing-qty-page N   inventory items of page N lack "sbsinventoryqtys"
  --drop-page N          page N announces its full length, sends half, and closes
  --no-content-page N    page N answers 204 No Content without a body
  --redirect-page N      page N answers 302 Found (Location /v1/rest/moved) without a body
  --trickle-page N       page N sends its body one byte at a time, --trickle-ms apart
  --trickle-ms N         pause before each trickled byte (default 500, 1..60000)
  --oversized-page N     page N is a valid JSON array padded with blanks to --oversized-mb
                         MiB, streamed (the simulator never holds it whole)
  --oversized-mb N       size of the oversized page in MiB (default 300, 1..65536)
  --refuse-login         every auth request answers 401
  --fault-store SID      the page faults hit only inventory queries of the store with this
                         SID (letters and digits); other stores and collections are served

REST interface (below /v1/rest/):
  GET auth               without Auth-Nonce-Response: 200 with header Auth-Nonce
  GET auth?usr=U&pwd=P   with headers Auth-Nonce (as issued) and Auth-Nonce-Response
                         ((nonce div 13) mod 99999 * 17): 200 with header Auth-Session,
                         else 401. Query values are percent-decoded ('+' is a blank).
  GET sit?ws=NAME        seats a workstation for the session in header Auth-Session
  GET stand              unseats it
  GET inventory|store|vendor?cols=..&filter=..&sorts=..&pagesize=..&pageno=..
                         needs a session (else 401) and a seated workstation (else 403);
                         unknown resource 404; bad cols, filter, sorts or paging 400.
                         filter: (member,op,value) triples with op eq ne lt le gt ge,
                         joined by AND, grouped by parentheses. Inventory members:
                         sid, upc, active and sbsinventoryqty.{subsidiary_sid, store_sid,
                         quantity, so_ordered_quantity, to_outgoing_ordered_quantity};
                         the quantity array holds the records that meet the filter.
                         Sorting is offered for store and vendor.

Control (not logged, not delayed):
  GET  /sim/requests     the request log as plain text
  GET  /sim/faults       the faults in force, as JSON
  POST /sim/faults       set faults from query or form parameters (a POST without a body
                         is fine): delay_ms, error_page, error_status, malformed_page,
                         missing_qty_page, drop_page, no_content_page, redirect_page,
                         trickle_page, trickle_ms, oversized_page, oversized_mb,
                         refuse_login (0/1/true/false); others keep their value
  GET|POST /sim/reset    faults back to the command line's, request log (memory) emptied

Request log lines: METHOD, a blank, the request target exactly as received, then for
each of Auth-Nonce, Auth-Nonce-Response, Auth-Session that the request carried: a tab,
the header name, ": " and its value.

Fixture format (all lists optional; unknown members are an error):
  {"subsidiaries": [{"sid": "1", "number": 1, "name": "Main"}],
   "stores":  [{"sid": "11", "store_number": 1, "store_code": "001", "store_name": "Downtown",
                "subsidiary_sid": "1", "active": true}],
   "vendors": [{"vend_code": "V1", "vend_name": "Acme", "active": true, "archived": false}],
   "items":   [{"sid": "100", "upc": "012345678905", "active": true,
                "qtys": [{"subsidiary_sid": "1", "store_sid": "11", "quantity": 2.5,
                          "so_ordered_quantity": 0, "to_outgoing_ordered_quantity": 1}]}]}
  SIDs and codes may be strings or numbers; active/archived true/false or 1/0 (default
  active, not archived); a missing or null upc is sent as null; quantities default to 0.
  Store rows take subsidiary_number and subsidiary_name from the subsidiary.
)";

struct TOptions {
  TSimServerConfig Server;
  TSimGenOptions Gen;
  std::string Fixture;
  // Everything Parse collects. Server goes to TPrismSimServer unchanged, Gen is used only when
  // Fixture is empty, and ExitWithStdin decides whether main starts the thread that watches
  // standard input.
  bool ExitWithStdin = false;
};

// Exits with status 2 for every command-line error. main uses 1 for a dataset or bind failure, and
// a normal run or --help ends with 0, so a harness can tell bad arguments apart from runtime
// failures.
[[noreturn]] void Usage(const std::string& message) {
  std::fprintf(stderr, "prism-sim: %s (see --help)\n", message.c_str());
  std::exit(2);
}

// Accepts a value only if from_chars consumes the whole text. "12x" for --port stops at 'x', so
// r.ptr is not the end and the value is rejected. "-1" for a uint64_t option fails with
// invalid_argument. An out-of-range number fails with result_out_of_range. The empty text is
// rejected on its own test.
template <typename T>
T Number(const std::string& name, const std::string& text) {
  T v{};
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
    Usage("invalid value \"" + text + "\" for " + name);
  return v;
}

// Options are applied left to right, so a repeated option keeps its last value. Range checks run
// only after the loop, once every option has been seen.
TOptions Parse(int argc, char** argv) {
  TOptions o;
  auto& s = o.Server;
  auto& g = o.Gen;
  using Setter = std::function<void(const std::string&, const std::string&)>;
  // Each Setter keeps a reference to one field of o. That reference stays valid because the map is
  // used only inside this call, while o is alive. The option name is passed through so a bad
  // number names its option in the message.
  auto intTo = [](int& dst) { return Setter([&dst](auto& n, auto& v) { dst = Number<int>(n, v); }); };
  auto u64To = [](uint64_t& dst) { return Setter([&dst](auto& n, auto& v) { dst = Number<uint64_t>(n, v); }); };
  auto dblTo = [](double& dst) { return Setter([&dst](auto& n, auto& v) { dst = Number<double>(n, v); }); };
  auto strTo = [](std::string& dst) { return Setter([&dst](auto&, auto& v) { dst = v; }); };
  // Options that take a value, in either the "--name value" or the "--name=value" form. The two
  // flags without a value are handled before this lookup.
  const std::map<std::string, Setter> valued = {
      {"--host", strTo(s.Host)},
      {"--port", intTo(s.Port)},
      {"--user", strTo(s.User)},
      {"--password", strTo(s.Password)},
      {"--request-log", strTo(s.RequestLog)},
      {"--fixture", strTo(o.Fixture)},
      {"--seed", u64To(g.Seed)},
      {"--subsidiaries", intTo(g.Subsidiaries)},
      {"--stores", intTo(g.StoresPerSubsidiary)},
      {"--vendors", intTo(g.Vendors)},
      {"--items", u64To(g.ItemsPerStore)},
      {"--inactive-share", dblTo(g.InactiveShare)},
      {"--no-upc-share", dblTo(g.NoUpcShare)},
      {"--negative-share", dblTo(g.NegativeShare)},
      {"--fractional-share", dblTo(g.FractionalShare)},
      {"--delay-ms", intTo(s.Faults.DelayMs)},
      {"--error-page", intTo(s.Faults.ErrorPage)},
      {"--error-status", intTo(s.Faults.ErrorStatus)},
      {"--malformed-page", intTo(s.Faults.MalformedPage)},
      {"--missing-qty-page", intTo(s.Faults.MissingQtyPage)},
      {"--drop-page", intTo(s.Faults.DropPage)},
      {"--no-content-page", intTo(s.Faults.NoContentPage)},
      {"--redirect-page", intTo(s.Faults.RedirectPage)},
      {"--trickle-page", intTo(s.Faults.TricklePage)},
      {"--trickle-ms", intTo(s.Faults.TrickleMs)},
      {"--oversized-page", intTo(s.Faults.OversizedPage)},
      {"--oversized-mb", intTo(s.Faults.OversizedMb)},
      {"--fault-store", strTo(s.Faults.FaultStore)},
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    bool hasValue = false;
    // Only arguments that start with "--" are split, and only at the first '='. "--user=a=b" sets
    // arg to "--user" and value to "a=b". "-h=x" is not split, so it reaches the unknown-option
    // branch.
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      hasValue = true;
    }
    // Help exits with 0 as soon as it is reached. Arguments before it have already been validated,
    // but anything after it is never looked at.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      std::exit(0);
    }
    if (arg == "--refuse-login") {
      s.Faults.RefuseLogin = true;
    } else if (arg == "--exit-with-stdin") {
      o.ExitWithStdin = true;
    } else if (auto it = valued.find(arg); it != valued.end()) {
      // Without '=', the next argument is taken as the value even if it looks like an option.
      // "--user --port" sets the user name to "--port".
      if (!hasValue) {
        if (i + 1 >= argc) Usage(arg + " needs a value");
        value = argv[++i];
      }
      it->second(arg, value);
    } else {
      Usage("unknown option " + arg);
    }
  }
  // The port is checked here rather than in its setter, so a later valid --port can still replace
  // an earlier one. CheckFaults reports the first bad field, and the message lists every range it
  // enforces.
  if (s.Port < 0 || s.Port > 65535) Usage("--port must be 0..65535");
  if (const std::string bad = CheckFaults(s.Faults); !bad.empty())
    Usage("invalid fault value: " + bad + " (page numbers and delays >= 0, --error-status 100..599, "
          "--trickle-ms 1..60000, --oversized-mb 1..65536, --fault-store letters and digits)");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = Parse(argc, argv);

  // Signals are taken by one thread with sigwait, so stopping the server never runs inside
  // a signal handler. Block them before any thread starts so every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Ignoring SIGPIPE turns a write to a client that has closed its connection into an error return
  // from the write, instead of ending the whole process. Clients can disconnect mid-body during
  // the drop or trickle faults.
  signal(SIGPIPE, SIG_IGN);

  // Declared outside the try so that the signal thread, started later, can capture it by
  // reference.
  std::unique_ptr<TPrismSimServer> server;
  int port = 0;
  try {
    // A fixture replaces the generator entirely. A throw from either data source, from the
    // constructor or from Bind ends with status 1 before any thread exists.
    auto data = options.Fixture.empty() ? GenerateDataset(options.Gen) : LoadFixture(options.Fixture);
    server = std::make_unique<TPrismSimServer>(options.Server, std::move(data));
    port = server->Bind();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "prism-sim: %s\n", e.what());
    return 1;
  }

  // True only when sigwait returned because of a real SIGTERM or SIGINT, or because of the stdin
  // watcher's kill. After Run returns, main uses it to decide whether the signal thread still
  // needs waking.
  std::atomic<bool> signalled{false};
  // Started only after Bind has succeeded, so server is never null when Stop is called. Stop may
  // be called from this thread while main is inside Run.
  std::thread signalThread([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    signalled = true;
    server->Stop();
  });
  if (options.ExitWithStdin) {
    // Goes through the signal thread, so this thread never touches the server, which main
    // may already be destroying.
    std::thread([] {
      char buf[256];
      // Reads and discards input until read returns 0 at end of file, or -1 on an error.
      while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
      }
      // SIGTERM is blocked in every thread, so the signal stays pending until the signal thread's
      // sigwait takes it. Stopping then follows exactly the same path as an outside signal.
      kill(getpid(), SIGTERM);
    }).detach();
  }

  // Bind's return value is printed, so asking for port 0 prints the port actually chosen. The
  // flush matters because stdout to a pipe is fully buffered, and a harness waits for this line.
  std::printf("LISTENING %d\n", port);
  std::fflush(stdout);
  // Blocks until Stop is called.
  server->Run();

  if (!signalled) pthread_kill(signalThread.native_handle(), SIGTERM);  // wakes its sigwait
  // The join comes before main returns, so any Stop call from the signal thread finishes while
  // server is still alive. server is destroyed only at the end of main.
  signalThread.join();
  return 0;
}
