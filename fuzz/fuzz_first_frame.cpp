// The first frames of a connection: login, file reception and icon channel routes.
//
// Input: byte 0 sets the login settings (password login on/off, a user name and password), the
// rest is what the phone sends on a fresh connection, in pieces. The accepted channel is served
// by ReadFirstFrame for as long as it stays in the accepted state; a hand-off starts the real
// worker thread, which serves the rest of the stream and is waited for before the next input.
#include <sys/socket.h>

#include "fuzz/fuzz_support.h"
#include "service/login.h"

namespace {

zt::fuzz::FuzzCore& Server() {
  static zt::fuzz::FuzzCore* server = new zt::fuzz::FuzzCore(
      R"({"windows":[{"id":1,"title":"a - Notepad","pid":7,"path":"C:\\Windows\\notepad.exe",)"
      R"("visible":true,"owned":false,"minimized":false}],"focus":"unicode",)"
      R"("icons":{"C:\\Windows\\notepad.exe":{"width":32,"height":32,"bpp":32,"mask_bpr":4}}})");
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zt::core::Core& core = *Server().core;
  {
    std::lock_guard<std::mutex> g(core.configLock);
    core.theConfig.set_isauth(data[0] & 1);
    core.theConfig.set_user(data[0] & 2 ? "u" : "");
    core.theConfig.set_password(data[0] & 4 ? "p" : "");
  }
  zt::fuzz::Splitter split(data[0] * 2654435761u, 97);

  zt::fuzz::SocketPair pair;
  auto channel = pair.TakeAsChannel(50000);
  channel->state = zt::net::CHANNEL_STATE_ACCEPTED;
  channel->handler = [&core](zt::net::Channel& c) { zt::service::ReadFirstFrame(core, c); };
  channel->admittedAtMs = zt::base::SteadyMs();
  zt::net::AddChannel(core, channel);

  zt::fuzz::WriteInPieces(pair.fd[0], data + 1, size - 1, split);
  shutdown(pair.fd[0], SHUT_WR);
  // The network thread's part: serve the accepted channel until it closes or changes role.
  for (int frames = 0; frames < 4096; ++frames) {
    {
      std::lock_guard<std::mutex> g(core.table.Lock());
      if (channel->state != zt::net::CHANNEL_STATE_ACCEPTED) break;
      bool present = false;
      for (auto& c : core.table.ChannelsLocked()) present |= c == channel;
      if (!present) break;
    }
    zt::service::ReadFirstFrame(core, *channel);
    zt::fuzz::DrainNow(pair.fd[0]);
  }
  // A logged-in channel would now go to the control reader; that is the control target's part.
  zt::net::CloseAllChannels(core);
  pair.CloseEnd(0);
  core.WaitForWorkers();
  Server().CheckAndClearSaveFolder();
  return 0;
}
