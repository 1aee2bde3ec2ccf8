// ztserver's command line: the options as given, before anything is started.
#pragma once

#include <optional>
#include <string>

namespace zt::app {

struct CommandLine {
  bool headless = false;
  bool version = false;
  std::string dataDir;     // empty: the platform's default settings folder
  int port = -1;           // -1: the port of the settings file; 0: a free port
  int discoveryPort = -1;  // ParseCommandLine's default: the standard discovery port
  std::string backend = "auto";
  std::string simDesktop;
  std::string trace;
  std::string listenAddress;  // empty: every local address
  bool startInTray = false;   // read only by the Linux desktop program
  int webPort = -1;           // -1: the browser remote as its settings say; else on for this run
};

// Parses argv into `out`. An exit status when the program is to end at once: after --help (0,
// the help on standard output) or a malformed command line (the complaint on standard error);
// nullopt to go on.
std::optional<int> ParseCommandLine(int argc, char** argv, CommandLine& out);

}  // namespace zt::app
