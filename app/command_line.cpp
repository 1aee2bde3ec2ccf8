/*
 * Builds a CLI11 parser whose options write straight into the caller's CommandLine, then parses
 * argv. Options left out keep the struct's defaults, except the discovery port, which is preset
 * here.
 */
#include "app/command_line.h"

#include <CLI/CLI.hpp>

#include "core/core.h"

namespace zt::app {

std::optional<int> ParseCommandLine(int argc, char** argv, CommandLine& out) {
  CLI::App cli{"ztserver - the PC server of the phone remote control"};
  // Set before parsing so that a missing --discovery-port gives the standard port rather than the
  // struct's -1.
  out.discoveryPort = core::kDiscoveryPort;
  cli.add_flag("--headless", out.headless, "run without windows, driven from the console");
  cli.add_option("--data-dir", out.dataDir, "folder of the settings file");
  // The range check rejects negatives, so -1 survives only when the option is absent.
  cli.add_option("--port", out.port, "TCP service port for this run (0: a free port)")
      ->check(CLI::Range(0, 65535));
  cli.add_option("--discovery-port", out.discoveryPort, "UDP discovery port (0: a free port)")
      ->check(CLI::Range(0, 65535));
  cli.add_option("--backend", out.backend, "desktop backend: auto, wayland, x11, win32 or sim")
      ->check(CLI::IsMember({"auto", "wayland", "x11", "win32", "sim"}));
  cli.add_option("--sim-desktop", out.simDesktop, "JSON file scripting the simulated desktop")
      ->check(CLI::ExistingFile);
  cli.add_option("--trace", out.trace, "append every desktop action to FILE as JSON lines");
  cli.add_option("--listen-address", out.listenAddress,
                 "local IPv4 address to serve on (default: all addresses)");
  // The autorun entry starts the program this way: serving from the tray, no window in the way.
  // Accepted by every build, so that the entry starts a build without windows too.
  cli.add_flag("--tray", out.startInTray,
               "desktop program: start with the window hidden in the tray (shown when there is "
               "no tray)");
  cli.add_option("--web-port", out.webPort,
                 "switch the browser remote on for this run on port N (0: a free port)")
      ->check(CLI::Range(0, 65535));
  cli.add_flag("--version", out.version, "print the version and exit");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // cli.exit prints the help or the complaint and returns its status; --help also reaches here,
    // as a ParseError.
    return cli.exit(e);
  }
  // Also returned after --version; the caller checks that flag itself.
  return std::nullopt;
}

}  // namespace zt::app
