// zeldemo: the project's own friendly host for trying tzel and for tests and benchmarks. It
// serves a line-mode telnet shell and a tn3270 logon screen on loopback ports and stops cleanly
// on SIGINT or SIGTERM.
#include <signal.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "code_pages.h"
#include "host3270.h"
#include "line_host.h"
#include "server.h"

namespace {

constexpr size_t kMaxConnections = 512;

constexpr const char* kUsage =
    "usage: zeldemo [--line PORT] [--3270 PORT] [--address ADDRESS] [--port-file FILE] [--echo]\n"
    "               [--codepage PAGE] [--no-tn3270e] [--refuse-lu NAME]\n"
    "       zeldemo --help | --version\n"
    "  --line PORT       serve the line-mode telnet shell on PORT (0: a free port)\n"
    "  --3270 PORT       serve the tn3270 logon screen on PORT (0: a free port)\n"
    "  --address ADDRESS listen on 127.0.0.1 (the default) or on ::1 (IPv6)\n"
    "  --codepage PAGE   serve the tn3270 screen in host code page PAGE (cp273, cp1141, ...)\n"
    "                    instead of 1047, with a line of the page's national characters\n"
    "  --port-file FILE  once listening, write 'line PORT' and '3270 PORT' lines to FILE\n"
    "  --no-tn3270e      the tn3270 side offers plain tn3270 only, not TN3270E\n"
    "  --refuse-lu NAME  the tn3270 side refuses the LU NAME when a client asks for it\n"
    "  --echo            echo typed text unless the client refuses it (DONT ECHO), as many\n"
    "                    hosts do, not only once it accepted (DO ECHO)\n"
    "With neither --line nor --3270 both are served on free ports. SIGINT or SIGTERM stops it.\n";

struct Arguments {
  int linePort = -1;  // -1: not served
  int port3270 = -1;
  std::string address = zeldemo::Listener::kIPv4;
  const zel::CodePage* codePage = nullptr;
  std::string portFile;
  bool echoUnlessRefused = false;
  zeldemo::Host3270Options host3270;
  bool help = false;
  bool version = false;
};

bool parsePort(const char* text, int& port) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 65535) return false;
  port = static_cast<int>(value);
  return true;
}

// Reads the command line into args; on a mistake returns what is wrong with it.
std::string parse(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool takesValue = arg == "--line" || arg == "--3270" || arg == "--port-file" ||
                            arg == "--address" || arg == "--codepage" || arg == "--refuse-lu";
    if (takesValue && i + 1 == argc) return std::string(arg) + " needs a value";
    if (arg == "--line" || arg == "--3270") {
      const char* value = argv[++i];
      if (!parsePort(value, arg == "--line" ? args.linePort : args.port3270)) {
        return std::string(arg) + " takes a port number from 0 to 65535, not '" + value + "'";
      }
    } else if (arg == "--address") {
      args.address = argv[++i];
      if (args.address != zeldemo::Listener::kIPv4 && args.address != zeldemo::Listener::kIPv6) {
        return "--address takes 127.0.0.1 or ::1, not '" + args.address + "'";
      }
    } else if (arg == "--codepage") {
      const char* value = argv[++i];
      args.codePage = zel::findCodePage(value);
      args.host3270.page = args.codePage;
      if (args.codePage == nullptr) {
        return std::string("--codepage takes a host code page such as cp273, not '") + value + "'";
      }
    } else if (arg == "--port-file") {
      args.portFile = argv[++i];
    } else if (arg == "--refuse-lu") {
      args.host3270.refusedLu = argv[++i];
    } else if (arg == "--no-tn3270e") {
      args.host3270.tn3270e = false;
    } else if (arg == "--echo") {
      args.echoUnlessRefused = true;
    } else if (arg == "--help" || arg == "-h") {
      args.help = true;
    } else if (arg == "--version" || arg == "-V") {
      args.version = true;
    } else {
      return "unknown argument '" + std::string(arg) + "'";
    }
  }
  if (args.linePort < 0 && args.port3270 < 0) args.linePort = args.port3270 = 0;
  return {};
}

// Written whole under another name and then renamed, so that a script polling for the file
// never reads half of it.
bool writePortFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << text;
    if (!file.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (const std::string wrong = parse(argc, argv, args); !wrong.empty()) {
    std::fprintf(stderr, "zeldemo: %s\n%s", wrong.c_str(), kUsage);
    return 2;
  }
  if (args.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.version) {
    std::puts("zeldemo " ZEL_VERSION);
    return 0;
  }

  // Signals are taken by sigwait on the main thread alone; every other thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  zeldemo::StopSignal stop;
  if (!stop.ok()) {
    std::perror("zeldemo: pipe");
    return 1;
  }

  struct Service {
    const char* name;
    const char* description;
    zeldemo::Listener listener;
    zeldemo::ConversationFactory factory;
  };
  std::vector<Service> services;
  auto add = [&](int port, const char* name, const char* description,
                 zeldemo::ConversationFactory factory) {
    if (port < 0) return true;
    auto listener = zeldemo::Listener::open(args.address.c_str(), static_cast<uint16_t>(port));
    if (!listener) {
      std::fprintf(stderr, "zeldemo: cannot listen on %s port %d: %s\n", args.address.c_str(), port,
                   std::strerror(errno));
      return false;
    }
    services.push_back({name, description, std::move(*listener), std::move(factory)});
    return true;
  };
  const bool echo = args.echoUnlessRefused;
  if (!add(args.linePort, "line", "line mode",
           [echo] {
             return std::make_unique<zeldemo::LineHost>(
                 zeldemo::LineHostOptions{.echoUnlessRefused = echo, .clock = {}});
           }) ||
      !add(args.port3270, "3270", "tn3270",
           [options = args.host3270] { return std::make_unique<zeldemo::Host3270>(options); })) {
    return 1;
  }

  std::string ports;
  for (const Service& service : services) {
    std::printf("listening on %s port %u (%s)\n", args.address.c_str(), service.listener.port(),
                service.description);
    ports += std::string(service.name) + " " + std::to_string(service.listener.port()) + "\n";
  }
  std::fflush(stdout);
  if (!args.portFile.empty() && !writePortFile(args.portFile, ports)) {
    std::fprintf(stderr, "zeldemo: cannot write %s\n", args.portFile.c_str());
    return 1;
  }

  std::vector<std::thread> acceptors;
  for (const Service& service : services) {
    acceptors.emplace_back([&service, &stop] {
      zeldemo::serve(service.listener, service.factory, stop, kMaxConnections);
    });
  }
  int received = 0;
  sigwait(&signals, &received);
  stop.stop();
  for (std::thread& acceptor : acceptors) acceptor.join();
  return 0;
}
