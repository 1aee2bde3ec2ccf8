// A 100 MB file each way over loopback, with the real ztphone on the other end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/integration/transfer_fake_phone.h"
#include "tests/support/server_process.h"
#include "tools/phone_client.h"

namespace zt::test {
namespace {

namespace fs = std::filesystem;

// 100 << 20 is 104857600 bytes, the count the transfer lines below must report.
constexpr size_t kLargeSize = 100u << 20;

// Hashes a file in 1 MiB reads, so copies can be compared without holding 100 MB in memory. The
// loop condition also keeps a final short read: read fails at end of file, but gcount still holds
// the bytes it got.
uint64_t Fnv1a(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> buf(1 << 20);
  uint64_t h = 1469598103934665603ull;
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      h = (h ^ static_cast<uint8_t>(buf[static_cast<size_t>(i)])) * 1099511628211ull;
    }
  }
  return h;
}

// Writes 100 blocks of 1 MiB, each byte the top 8 bits of a running 32-bit state. The content is
// fixed for a given starting value and the blocks are not repeats of one another.
void WriteLargeFile(const fs::path& p) {
  std::ofstream out(p, std::ios::binary);
  std::vector<char> block(1 << 20);
  uint32_t x = 12345;
  for (size_t written = 0; written < kLargeSize; written += block.size()) {
    for (auto& c : block) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// True when any line printed so far starts with `prefix` and contains `part` anywhere in it.
bool HasLine(const ServerProcess& server, const std::string& prefix, const std::string& part) {
  for (const auto& l : server.lines()) {
    if (l.rfind(prefix, 0) == 0 && l.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(TransferLarge, LargeFile100MBEachWay) {
  TempDir dir;
  fs::path save = fs::path(dir.path()) / "save";
  fs::path phoneSave = fs::path(dir.path()) / "phone";
  fs::create_directories(save);
  fs::create_directories(phoneSave);
  fs::path sim = fs::path(dir.path()) / "sim.json";
  // Points the server's desktop at `save`, which is where the received file is looked for
  // afterwards.
  std::ofstream(sim) << R"({"desktop":")" << save.string() << R"("})";
  ServerProcess server;
  ASSERT_TRUE(server.Start(dir.path(), {"--sim-desktop", sim.string()}));
  fs::path big = fs::path(dir.path()) / "big.bin";
  WriteLargeFile(big);
  const uint64_t sum = Fnv1a(big);

  // Phone to PC.
  PhoneProcess sender;
  ASSERT_TRUE(sender.Start(
      {"--port", std::to_string(server.tcpPort()), "send", big.string(), "--name", "big.bin"}));
  // Allows 120 seconds for the 100 MB upload. The server's success balloon may still arrive after
  // the sender has exited.
  EXPECT_EQ(sender.WaitExit(std::chrono::seconds(120)), 0) << sender.output();
  ASSERT_TRUE(server.WaitForPrefix("notify: 接收文件成功！", std::chrono::seconds(30)));
  EXPECT_EQ(fs::file_size(save / "big.bin"), kLargeSize);
  EXPECT_EQ(Fnv1a(save / "big.bin"), sum);
  EXPECT_TRUE(HasLine(server, "transfer: ", "to-pc running"));
  // The server reports a running state and then a done line giving bytes done over the total.
  EXPECT_TRUE(HasLine(server, "transfer: ", "to-pc done 104857600/104857600"));

  // PC to phone.
  PhoneProcess phone;
  ASSERT_TRUE(
      phone.Start({"serve", "--xport", "0", "--save-dir", phoneSave.string(), "--count", "1"}));
  auto listening = phone.WaitForPrefix("listening port=", std::chrono::seconds(10));
  ASSERT_TRUE(listening);
  tools::PhoneClient control;
  ASSERT_EQ(control.Connect("127.0.0.1", server.tcpPort()), 0);
  tools::LoginParams p;
  p.code = "big";
  // Skips the 15 characters of "listening port=" to get the port the real ztphone listens on.
  p.xport = std::stoi(listening->substr(15));
  ASSERT_TRUE(control.Login(p));
  // "big" is the code given at login, so this sends the file to that phone over its xport.
  server.Send("send big " + big.string());
  EXPECT_TRUE(phone.WaitForPrefix("received big.bin 104857600", std::chrono::seconds(120)))
      << phone.output();
  EXPECT_EQ(phone.WaitExit(std::chrono::seconds(30)), 0);
  ASSERT_TRUE(server.WaitForPrefix("notify: 发送文件成功！", std::chrono::seconds(30)));
  EXPECT_EQ(Fnv1a(phoneSave / "big.bin"), sum);
  // The done line gives the direction, the byte counts, the phone code and the file name.
  EXPECT_TRUE(HasLine(server, "transfer: ", "to-phone done 104857600/104857600 big big.bin"));
}

}  // namespace
}  // namespace zt::test
