// Password guessing against the server as a real process, each guesser on a loopback address of
// its own. The server knows the user "me": a guess it checks is answered "wrong user name" (100),
// while an address that has to wait gets "wrong password" (101) without a check. So the replies
// tell how many guesses were really checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "ZtConfig.pb.h"
#include "tests/support/server_process.h"
#include "tools/phone_client.h"

namespace zt::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kBalloon = "的密码多次错误，已暂停其登录";

class Guessing : public ::testing::Test {
 protected:
  void StartServer(bool passwordLogin) {
    ZtConfig c;
    c.set_isauth(passwordLogin);
    c.set_user("me");
    c.set_password("right-pw");
    std::ofstream(std::filesystem::path(dir.path()) / "conf.dat", std::ios::binary)
        << c.SerializeAsString();
    ASSERT_TRUE(server.Start(dir.path()));
    ASSERT_NE(server.tcpPort(), 0) << server.readyLine();
  }

  // One login on a new connection from `local`: its retcode, or -1.
  int LoginOnce(const std::string& local, const std::string& user, const std::string& password) {
    tools::PhoneClient phone;
    if (phone.Connect("127.0.0.1", server.tcpPort(), 3000, local) != 0) return -1;
    tools::LoginParams p;
    p.username = user;
    p.password = password;
    auto rsp = phone.Login(p);
    return rsp ? rsp->retcode() : -1;
  }

  // Every line the server has printed so far has been read.
  void SyncOutput() {
    server.Send("devices");
    ASSERT_TRUE(server.WaitForPrefix("devices: "));
  }
  void FourWrongThenRight(int wrongAnswer) {
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(LoginOnce("127.0.0.8", "me", "wrong"), wrongAnswer);
      EXPECT_EQ(LoginOnce("127.0.0.8", "me", "right-pw"), RET_CODE_SUCC) << round;
    }
    SyncOutput();
    EXPECT_EQ(BalloonsFor("127.0.0.8"), 0);
  }
  int BalloonsFor(const std::string& address) {
    std::string line = "notify: 来自 " + address + " " + kBalloon;
    return static_cast<int>(std::count(server.lines().begin(), server.lines().end(), line));
  }

  TempDir dir;
  ServerProcess server;
};

struct Guesses {
  int checked = 0;    // answered 100
  int unchecked = 0;  // answered 101
  double seconds = 0;
  std::string error;
};

// Guesses user names from `local` as fast as replies come, on a new connection whenever the
// server closes one, until `checks` guesses were checked (or 30 s have passed).
Guesses Guess(uint16_t port, const std::string& local, int checks) {
  Guesses g;
  tools::LoginParams wrong;
  wrong.username = "guess";
  wrong.password = "guess";
  tools::PhoneClient c;
  auto t0 = Clock::now();
  while (g.checked < checks && Clock::now() - t0 < 30s) {
    if (!c.connected() && c.Connect("127.0.0.1", port, 3000, local) != 0) {
      g.error = "connect: " + c.error();
      break;
    }
    auto rsp = c.Login(wrong, 3000);
    if (!rsp) {
      c.Close();  // closed after six refusals on one connection
      continue;
    }
    if (rsp->retcode() == RET_CODE_ERR_USER) {
      ++g.checked;
    } else if (rsp->retcode() == RET_CODE_ERR_PWD) {
      ++g.unchecked;
    } else {
      g.error = "retcode " + std::to_string(rsp->retcode());
      break;
    }
  }
  g.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return g;
}

// The most guesses of one address that may be checked within `seconds`: five, then one after
// each wait of 2 s, 4 s, 8 s... (capped at 10 minutes). The server counts whole milliseconds, so
// a wait may end up to 1 ms early by this test's clock.
int MostChecked(double seconds) {
  int n = 5;
  double waited = 0, wait = 2;
  while (waited + wait <= seconds + 0.001) {
    waited += wait;
    wait = std::min(wait * 2, 600.0);
    ++n;
  }
  return n;
}

void Report(const std::string& who, const Guesses& g) {
  std::cout << who << ": " << g.checked + g.unchecked << " guesses answered in " << g.seconds
            << " s (" << (g.checked + g.unchecked) / g.seconds * 60 << "/min), " << g.checked
            << " checked" << std::endl;
}

TEST_F(Guessing, OneAddressIsCheckedFiveTimesThenWaits) {
  StartServer(true);
  // Six checks: the fifth refusal starts a 2 s wait, the sixth comes after it and starts the next.
  Guesses g = Guess(server.tcpPort(), "127.0.0.2", 6);
  Report("one address", g);
  ASSERT_EQ(g.error, "");
  EXPECT_EQ(g.checked, 6);
  EXPECT_LE(g.checked, MostChecked(g.seconds));
  EXPECT_GT(g.unchecked, 0) << "the guesser went on during the wait";
  // During the wait the right password is not even looked at.
  EXPECT_EQ(LoginOnce("127.0.0.2", "me", "right-pw"), RET_CODE_ERR_PWD);
  SyncOutput();
  EXPECT_EQ(BalloonsFor("127.0.0.2"), 1) << "one balloon for the period, not one per wait";
}

TEST_F(Guessing, FourAddressesAtOnceAndTheOwnersPhone) {
  StartServer(true);
  const char* guessers[] = {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"};
  Guesses result[4];
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] { result[i] = Guess(server.tcpPort(), guessers[i], 6); });
  }
  // While all four wait, a phone from a fifth address logs in on its first try.
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(
        server.WaitFor([](const std::string& l) { return l.find(kBalloon) != l.npos; }, 30s));
  }
  auto t0 = Clock::now();
  int owner = LoginOnce("127.0.0.7", "me", "right-pw");
  double ownerMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  for (auto& t : threads) t.join();
  std::cout << "owner's phone logged in after " << ownerMs << " ms" << std::endl;
  EXPECT_EQ(owner, RET_CODE_SUCC);
  int checked = 0;
  for (int i = 0; i < 4; ++i) {
    Report(guessers[i], result[i]);
    ASSERT_EQ(result[i].error, "") << guessers[i];
    EXPECT_LE(result[i].checked, MostChecked(result[i].seconds)) << guessers[i];
    checked += result[i].checked;
  }
  EXPECT_LE(checked, 60) << "more than the global rate of 60 a minute";
  SyncOutput();
  for (const char* a : guessers) EXPECT_EQ(BalloonsFor(a), 1) << a;
  EXPECT_EQ(BalloonsFor("127.0.0.7"), 0);
}

TEST_F(Guessing, PastTheGlobalRateAnAddressWaitsFromItsFirstRefusal) {
  StartServer(true);
  // 80 refusals from 16 addresses, five each: more than the 60 a minute of all addresses.
  for (int a = 1; a <= 16; ++a) {
    std::string local = "127.0.1." + std::to_string(a);
    for (int i = 0; i < 5; ++i) ASSERT_NE(LoginOnce(local, "guess", "guess"), -1) << local;
  }
  EXPECT_EQ(LoginOnce("127.0.2.1", "guess", "guess"), RET_CODE_ERR_USER);
  EXPECT_EQ(LoginOnce("127.0.2.1", "me", "right-pw"), RET_CODE_ERR_PWD) << "not looked at";
  // An address without refusals is never held up.
  EXPECT_EQ(LoginOnce("127.0.2.2", "me", "right-pw"), RET_CODE_SUCC);
  SyncOutput();
  EXPECT_EQ(BalloonsFor("127.0.2.1"), 1);
}

// Four refusals, a login, four more, a login: the first login cleared the first four, so the
// address never waits. With password login off every one of them logs in and nothing is counted.
TEST_F(Guessing, SuccessClearsTheAddressRecord) {
  StartServer(true);
  FourWrongThenRight(RET_CODE_ERR_PWD);
}

TEST_F(Guessing, NothingCountsWithPasswordLoginOff) {
  StartServer(false);
  FourWrongThenRight(RET_CODE_SUCC);
}

}  // namespace
}  // namespace zt::test
