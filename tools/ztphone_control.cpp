#include "tools/ztphone_cli.h"

namespace zt::tools {

void AddControlCommands(CLI::App&, Session&, Actions&) {}

}  // namespace zt::tools
