#include "tools/ztphone_cli.h"

namespace zt::tools {

void AddTransferCommands(CLI::App&, Session&, Actions&) {}

}  // namespace zt::tools
