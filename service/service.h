// Start-up, restart and stop of the network service.
#pragma once

#include "core/core.h"

namespace zt::service {

// Starts the socket library (a failure is shown as a message with its number) and records the
// computer name, the address phones reach us at (never a loopback address) and the desktop
// folder. UI thread, before any other thread.
void FindHostIdentity(core::Core& core);
void ReleaseSocketLibrary(core::Core& core);

// Host identity, settings, discovery socket, listener, network and desktop threads. UI thread,
// once.
void StartService(core::Core& core);
void OpenDiscoverySocket(core::Core& core);
// false with the failure in the service status.
bool OpenListener(core::Core& core);
void StartNetworkThread(core::Core& core);
// Stops everything (all connections close), shows the restart balloon, waits for the old
// network thread and opens the service again on the port in the settings record. The caller
// has already asked the user. UI thread.
void RestartService(core::Core& core);
// Stops the network service and waits for the network thread and for the desktop action under
// way (the actions still waiting are dropped). UI thread.
void StopService(core::Core& core);
// The exit command's work before the window closes: stop, autorun entry, settings file.
void RunExitCommand(core::Core& core);

// The texts of the status line.
std::string StatusLineText(core::Core& core);

}  // namespace zt::service
