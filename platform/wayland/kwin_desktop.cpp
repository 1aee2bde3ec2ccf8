#include "platform/wayland/kwin_desktop.h"

namespace zt::platform {

std::unique_ptr<Desktop> CreateKwinDesktop(const WaylandOptions&, std::string* error) {
  if (error) *error = "the KDE Plasma backend is not built yet";
  return nullptr;
}

}  // namespace zt::platform
