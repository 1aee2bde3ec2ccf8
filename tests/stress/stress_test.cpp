// The server under everything at once: 64 phones logging in and out with control traffic, files
// in both directions, 20 restarts and a final stop while all of it runs. Nothing may be lost
// (every file that arrives is whole, every phone keeps getting served after each restart), no
// thread may hang (every wait is bounded) and, in the ThreadSanitizer build, nothing may race.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Zentap.pb.h"
#include "tests/support/inproc_server.h"
#include "tools/phone_client.h"
#include "transfer/send.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPhones = 64;
constexpr int kPhonesPerAddress = 4;  // the pre-login bound per source address
constexpr int kTransfersEachWay = 8;  // 16 in all
constexpr int kRestarts = 20;
constexpr size_t kFileBytes = 96 * 1024;
constexpr int kChunk = 2000;  // fits the PC's 2048-byte reception reader with its envelope

std::string FileContent(int index) {
  std::string s(kFileBytes, '\0');
  uint32_t x = 0x9E3779B9u * static_cast<uint32_t>(index + 1);
  for (auto& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

std::string ReadWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Progress the main thread waits on between restarts.
struct Progress {
  std::mutex lock;
  std::condition_variable cv;
  long cycles = 0;  // logins that got a window list answered
  std::vector<long> perPhone = std::vector<long>(kPhones, 0);
  int delivered = 0;  // files the PC has whole

  void Delivered() {
    std::lock_guard<std::mutex> g(lock);
    ++delivered;
    cv.notify_all();
  }

  void Cycle(int phone) {
    std::lock_guard<std::mutex> g(lock);
    ++cycles;
    ++perPhone[phone];
    cv.notify_all();
  }
  bool WaitForCycles(long atLeast, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(lock);
    return cv.wait_for(g, timeout, [&] { return cycles >= atLeast; });
  }
};

std::string LocalAddressOf(int phone) {
  return "127.0.0." + std::to_string(2 + phone / kPhonesPerAddress);
}

// One phone: log in, move the mouse, type, ask for the window list, log out; again and again.
// A cycle cut short by a restart or a pre-login bound just starts over.
void PhoneLoop(int phone, uint16_t* port, std::mutex* portLock, std::atomic<bool>* stop,
               Progress* progress) {
  tools::LoginParams params;
  params.code = "phone-" + std::to_string(phone);
  params.name = "p" + std::to_string(phone);
  OperBody move;
  move.set_movex(1);
  move.set_movey(-1);
  OperBody text;
  text.set_input("ab中");
  while (!stop->load()) {
    uint16_t p;
    {
      std::lock_guard<std::mutex> g(*portLock);
      p = *port;
    }
    tools::PhoneClient c;
    if (c.Connect("127.0.0.1", p, 2000, LocalAddressOf(phone)) != 0) {
      std::this_thread::yield();
      continue;
    }
    auto rsp = c.Login(params, 5000);
    if (!rsp || rsp->retcode() != RET_CODE_SUCC) continue;
    bool ok = true;
    for (int i = 0; i < 5 && ok; ++i) {
      ok = c.SendRequest(SVR_TYPE_CONTROL, SVR_CMD_MOUSEMOVE, move.SerializeAsString()) == 0;
    }
    ok = ok && c.SendRequest(SVR_TYPE_CONTROL, SVR_CMD_MESSAGEINPUT, text.SerializeAsString()) == 0;
    ok = ok && c.SendRequest(SVR_TYPE_APP, SVR_CMD_LIST, "") == 0;
    std::string head, body;
    if (ok && c.ReadReply(&head, &body, 5000) > 0) progress->Cycle(phone);
  }
}

// Phone -> PC: sends file `index` until the PC has it whole under its name.
void SendToPc(int index, uint16_t* port, std::mutex* portLock, std::atomic<bool>* stop,
              const fs::path& saveFolder, Progress* progress) {
  const std::string name = "in_" + std::to_string(index) + ".bin";
  const std::string content = FileContent(index);
  while (!stop->load()) {
    uint16_t p;
    {
      std::lock_guard<std::mutex> g(*portLock);
      p = *port;
    }
    tools::PhoneClient c;
    if (c.Connect("127.0.0.1", p, 2000, "127.0.1." + std::to_string(index + 1)) != 0) continue;
    XFileBody request;
    request.set_name(name);
    request.set_size(static_cast<int32_t>(content.size()));
    if (c.SendRequest(SVR_TYPE_XFILE, SVR_CMD_DEFAULT, request.SerializeAsString()) != 0) continue;
    std::string head, body;
    if (c.ReadReply(&head, &body, 5000) <= 0) continue;
    RspHead rsp;
    if (!rsp.ParseFromString(head) || rsp.retcode() != RET_CODE_SUCC) continue;
    bool ok = true;
    int32_t seq = 0;
    for (size_t at = 0; at < content.size() && ok; at += kChunk) {
      size_t n = std::min<size_t>(kChunk, content.size() - at);
      XFileHead h;
      h.set_flags(XFILE_FLAGS_XDATA);
      h.set_length(static_cast<int32_t>(n));
      XFileBody b;
      b.set_xseq(seq++);
      b.set_data(content.data() + at, n);
      ok = c.SendRaw(h.SerializeAsString(), b.SerializeAsString()) == 0;
    }
    // The PC closes the connection when it is done, whole or not.
    while (ok && c.ReadReply(&head, &body, 10000) > 0) {
    }
    if (ok && fs::exists(saveFolder / name)) {
      progress->Delivered();
      return;
    }
  }
}

// The phone's side of PC -> phone transfers: a listener answering each file request and
// keeping every file that arrived whole.
class PhoneReceiver {
 public:
  PhoneReceiver() {
    listener_ = net::TcpSocket();
    EXPECT_EQ(net::BindSocket(listener_, 0, 0x7F000001), 0);
    EXPECT_EQ(net::ListenSocket(listener_, 64), 0);
    port = net::LocalPort(listener_);
    thread_ = std::thread([this] { Run(); });
  }
  ~PhoneReceiver() {
    stop_ = true;
    net::ShutdownSocket(listener_);
    thread_.join();
    for (auto& t : workers_) t.join();
    net::CloseSocket(listener_);
  }
  // Names received whole, and names that arrived with wrong bytes (must stay empty).
  std::set<std::string> Whole() {
    std::lock_guard<std::mutex> g(lock_);
    return whole_;
  }
  std::vector<std::string> Corrupt() {
    std::lock_guard<std::mutex> g(lock_);
    return corrupt_;
  }
  bool WaitForWhole(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, timeout, [&] { return whole_.size() >= n; });
  }

  uint16_t port = 0;

 private:
  void Run() {
    while (!stop_) {
      if (net::WaitReadable(listener_, 200) != 1) continue;
      net::Ipv4Endpoint peer;
      net::SocketHandle s = net::AcceptSocket(listener_, &peer);
      if (s == net::kInvalidSocket) continue;
      workers_.emplace_back([this, s] { Serve(s); });
    }
  }
  void Serve(net::SocketHandle s) {
    net::FrameBuffer fb(4096);
    std::string name, data;
    int32_t size = -1;
    for (;;) {
      if (net::WaitReadable(s, 10000) != 1 || net::ReadFrameFromSocket(fb, s) <= 0) break;
      if (size < 0) {
        XFileBody request;
        request.ParseFromArray(fb.body, static_cast<int>(fb.bodyLength));
        name = request.name();
        size = request.size();
        RspHead rsp;
        rsp.set_retcode(RET_CODE_SUCC);
        rsp.set_host("phone");
        std::string frame = net::EncodeFrame(rsp.SerializeAsString(), "");
        net::SendAll(s, frame.data(), frame.size());
        continue;
      }
      XFileHead head;
      head.ParseFromArray(fb.head, static_cast<int>(fb.headLength));
      if (head.flags() != XFILE_FLAGS_XDATA) break;
      XFileBody body;
      body.ParseFromArray(fb.body, static_cast<int>(fb.bodyLength));
      data += body.data();
    }
    net::CloseSocket(s);
    if (size < 0 || data.size() != static_cast<size_t>(size)) return;  // cut short: not whole
    int index = std::stoi(name.substr(4));
    std::lock_guard<std::mutex> g(lock_);
    if (data == FileContent(100 + index)) {
      whole_.insert(name);
    } else {
      corrupt_.push_back(name);
    }
    cv_.notify_all();
  }

  net::SocketHandle listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;  // accept thread only
  std::mutex lock_;
  std::condition_variable cv_;
  std::set<std::string> whole_;
  std::vector<std::string> corrupt_;
};

TEST(Stress, PhonesTransfersAndRestartsTogether) {
  test::InProcessServer server(/*loginTimeoutMs=*/60000, /*frameCompletionMs=*/2000);
  server.Start();
  ASSERT_NE(server.tcpPort(), 0);
  core::Core& core = *server.core;
  const fs::path saveFolder = core.ConfigSnapshot().savepath();
  fs::create_directories(saveFolder);
  const fs::path outFolder = fs::path(server.dir.path()) / "out";
  fs::create_directories(outFolder);
  for (int i = 0; i < kTransfersEachWay; ++i) {
    std::ofstream(outFolder / ("out_" + std::to_string(i) + ".bin"), std::ios::binary)
        << FileContent(100 + i);
  }

  uint16_t port = server.tcpPort();
  std::mutex portLock;
  std::atomic<bool> stop{false};
  Progress progress;
  PhoneReceiver receiver;
  auto device = std::make_shared<net::DeviceInfo>();
  device->port = receiver.port;
  device->code = "receiver";

  std::vector<std::thread> threads;
  for (int i = 0; i < kPhones; ++i) {
    threads.emplace_back(PhoneLoop, i, &port, &portLock, &stop, &progress);
  }
  for (int i = 0; i < kTransfersEachWay; ++i) {
    threads.emplace_back(SendToPc, i, &port, &portLock, &stop, saveFolder, &progress);
  }
  // This thread plays the UI thread: it starts the sends to the phone and the restarts.
  auto sendMissing = [&] {
    auto whole = receiver.Whole();
    for (int i = 0; i < kTransfersEachWay; ++i) {
      std::string name = "out_" + std::to_string(i) + ".bin";
      if (!whole.count(name)) {
        transfer::SendFileToPhone(core, "127.0.0.1", device, (outFolder / name).string());
      }
    }
  };

  long seen = 0;
  for (int r = 0; r < kRestarts; ++r) {
    sendMissing();
    // Every restart comes after the service has served phones again since the last one.
    ASSERT_TRUE(progress.WaitForCycles(seen + 16, 60s)) << "no progress before restart " << r;
    {
      std::lock_guard<std::mutex> g(progress.lock);
      seen = progress.cycles;
    }
    service::RestartService(core);
    ASSERT_EQ(core.Status().code, 0) << core.Status().text;
    std::lock_guard<std::mutex> g(portLock);
    port = core.boundServicePort;
  }
  // After the restarts everything gets through: each phone once more, each file both ways.
  std::vector<long> before;
  {
    std::lock_guard<std::mutex> g(progress.lock);
    before = progress.perPhone;
  }
  auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!receiver.WaitForWhole(kTransfersEachWay, 5s) &&
         std::chrono::steady_clock::now() < deadline) {
    sendMissing();
  }
  {
    std::unique_lock<std::mutex> g(progress.lock);
    EXPECT_TRUE(progress.cv.wait_until(g, deadline, [&] {
      for (int i = 0; i < kPhones; ++i)
        if (progress.perPhone[i] <= before[i]) return false;
      return true;
    })) << "a phone was not served after the last restart";
    EXPECT_TRUE(progress.cv.wait_until(g, deadline,
                                       [&] { return progress.delivered >= kTransfersEachWay; }));
  }

  // The final stop, with the phones still hammering at it.
  auto stopStarted = std::chrono::steady_clock::now();
  service::StopService(core);
  EXPECT_LT(std::chrono::steady_clock::now() - stopStarted, 30s);
  stop = true;
  for (auto& t : threads) t.join();

  EXPECT_EQ(receiver.Whole().size(), static_cast<size_t>(kTransfersEachWay));
  EXPECT_TRUE(receiver.Corrupt().empty());
  for (int i = 0; i < kTransfersEachWay; ++i) {
    std::string name = "in_" + std::to_string(i) + ".bin";
    EXPECT_EQ(ReadWhole(saveFolder / name), FileContent(i)) << name;
  }
  std::lock_guard<std::mutex> g(core.table.Lock());
  EXPECT_TRUE(core.table.ChannelsLocked().empty());
}

}  // namespace
}  // namespace zt
