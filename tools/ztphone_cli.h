// Shared pieces of ztphone's command line: the session and the command registration.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/phone_client.h"

namespace zt::tools {

struct Globals {
  std::string host = "127.0.0.1";
  uint16_t port = 62601;
  int timeoutMs = 3000;
};

// A control connection shared by the commands of one run (or one script).
struct Session {
  Globals g;
  PhoneClient control;
  LoginParams login;

  // Connects the control connection when it is not connected; throws Failure otherwise.
  void EnsureConnected();
};

// A command failed: ztphone prints the text and exits with status 1.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Each command's callback appends the work to `actions`, run in order after parsing.
using Actions = std::vector<std::function<void()>>;

// Remote-control commands (move, click, key, type, phrase, list, switch, icon).
void AddControlCommands(CLI::App& app, Session& s, Actions& actions);
// File commands (send, serve).
void AddTransferCommands(CLI::App& app, Session& s, Actions& actions);

}  // namespace zt::tools
