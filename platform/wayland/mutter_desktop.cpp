#include "platform/wayland/mutter_desktop.h"

namespace zt::platform {

bool MutterRemoteDesktopAvailable(std::string* why) {
  if (why) *why = "the GNOME backend is not built yet";
  return false;
}

std::unique_ptr<Desktop> CreateMutterDesktop(const WaylandOptions&, std::string* error) {
  if (error) *error = "the GNOME backend is not built yet";
  return nullptr;
}

}  // namespace zt::platform
