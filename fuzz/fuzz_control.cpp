// Control frames of a logged-in phone through the reader and the dispatcher, on the simulated
// desktop (windows to list and switch to, an icon, file associations for the phrase commands).
//
// Input: byte 0 seeds the piece sizes, the rest is the stream the phone sends after its login.
// Replies (window lists) are read and dropped as they come.
#include <sys/socket.h>

#include "fuzz/fuzz_support.h"
#include "service/login.h"

namespace {

zt::fuzz::FuzzCore& Server() {
  static zt::fuzz::FuzzCore* server = new zt::fuzz::FuzzCore(
      R"({"windows":[)"
      R"({"id":1,"title":"a - Notepad","pid":7,"path":"C:\\Windows\\notepad.exe","visible":true,"owned":false,"minimized":false},)"
      R"({"id":2,"title":"中文 窗口","pid":8,"path":"C:\\P\\b.exe","visible":true,"owned":false,"minimized":true},)"
      R"({"id":3,"title":"","pid":9,"path":"C:\\P\\c.exe","visible":false,"owned":true,"minimized":false}],)"
      R"("focus":"ansi","foreground":true,"codepage":936,)"
      R"("associations":{".html":"\"C:\\B\\browser.exe\" -- \"%1\""},)"
      R"("icons":{"C:\\Windows\\notepad.exe":{"width":32,"height":32,"bpp":32,"mask_bpr":4}},)"
      R"("unmapped_keys":[88]})");
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zt::core::Core& core = *Server().core;
  zt::fuzz::Splitter split(data[0] * 2246822519u, 61);

  zt::fuzz::SocketPair pair;
  auto channel = pair.TakeAsChannel(50001);
  auto device = std::make_shared<zt::net::DeviceInfo>();
  device->code = "fuzz";
  device->name = "phone";
  device->model = "model";
  channel->device = device;
  channel->state = zt::net::CHANNEL_STATE_LOGGED_IN;
  channel->handler = [&core](zt::net::Channel& c) { zt::service::ReadControlFrame(core, c); };
  zt::net::AddChannel(core, channel);

  zt::fuzz::WriteInPieces(pair.fd[0], data + 1, size - 1, split);
  shutdown(pair.fd[0], SHUT_WR);
  for (int frames = 0; frames < 4096; ++frames) {
    {
      std::lock_guard<std::mutex> g(core.table.Lock());
      bool present = false;
      for (auto& c : core.table.ChannelsLocked()) present |= c == channel;
      if (!present) break;
    }
    zt::service::ReadControlFrame(core, *channel);
    zt::fuzz::DrainNow(pair.fd[0]);
  }
  zt::net::CloseAllChannels(core);
  core.WaitForWorkers();
  return 0;
}
