/*
 * Tests the name handling around file transfer and the progress records a transfer sends to the
 * UI. The tests expect ReceivedFileName to reduce a phone's UTF-8 name to its last component in
 * the code page, or to refuse it. SendFileName takes the final component of a code-page path
 * without splitting double-byte characters. ProgressReporter turns byte counts into a short series
 * of UI transfer records.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/file_names.h"
#include "base/textconv.h"
#include "core/core.h"
#include "platform/sim/sim_desktop.h"
#include "tests/support/recording_ui.h"
#include "transfer/progress.h"

namespace zt::transfer {
namespace {

// Code page 936 is used because, as the send-name test shows, its double-byte characters can
// contain a backslash byte.
constexpr int kCp936 = 936;

TEST(TransferNames, ReceivedNameIsTheCreatableFinalComponent) {
  struct Case {
    std::string phoneName;               // UTF-8
    std::optional<std::string> created;  // UTF-8; nullopt: not creatable
  };
  // Both separators cut the name, so only the last component survives. The tests expect these to
  // be refused: an empty last component, one that is a directory or dots only, reserved device
  // names with or without an extension, names containing a colon, and names ending in a dot or a
  // blank. COM10 and LPT0 fall outside the reserved numbers and pass.
  const std::vector<Case> cases = {
      {"a.jpg", "a.jpg"},
      {"..\\..\\x.txt", "x.txt"},
      {"sub/dir/x.txt", "x.txt"},
      {"/abs/path\\mixed/y.bin", "y.bin"},
      {"报告 2026.txt", "报告 2026.txt"},
      {"", std::nullopt},
      {"dir/", std::nullopt},
      {".", std::nullopt},
      {"a/..", std::nullopt},
      {"CON", std::nullopt},
      {"con.txt", std::nullopt},
      {"Nul .tar.gz", std::nullopt},
      {"COM1", std::nullopt},
      {"lpt9.doc", std::nullopt},
      {"CONOUT$", std::nullopt},
      {"COM10", "COM10"},
      {"LPT0.txt", "LPT0.txt"},
      {"console.txt", "console.txt"},
      {"a.txt:stream", std::nullopt},
      {"C:x.txt", std::nullopt},
      {"trailing.", std::nullopt},
      {"trailing ", std::nullopt},
      {".hidden", ".hidden"},
  };
  for (const auto& c : cases) {
    auto got = base::ReceivedFileName(c.phoneName, kCp936);
    if (!c.created) {
      EXPECT_FALSE(got.has_value()) << c.phoneName;
    } else {
      ASSERT_TRUE(got.has_value()) << c.phoneName;
      // The expected name is compared in the code page because ReceivedFileName returns code-page
      // bytes.
      EXPECT_EQ(*got, base::Utf8ToAnsi(*c.created, kCp936)) << c.phoneName;
    }
  }
}

TEST(TransferNames, NameOfAFileToSendIsCutOnCharactersNotBytes) {
  // "螺\" would be cut inside the character if the ANSI bytes were searched: its second byte in
  // code page 936 is 0x5C.
  std::string ansiPath = base::Utf8ToAnsi("/home/u/文件/螺丝.txt", kCp936);
  EXPECT_EQ(base::SendFileName(ansiPath, kCp936), "螺丝.txt");
  EXPECT_EQ(base::SendFileName("plain.txt", kCp936), "plain.txt");
  // A path that ends in a separator gives an empty name.
  EXPECT_EQ(base::SendFileName("/a/b/", kCp936), "");
  // The path round-trips to the file system's own name.
  EXPECT_EQ(base::AnsiPath(ansiPath, kCp936).filename(), std::filesystem::path(u8"螺丝.txt"));
}

// Two reporters run on one core. The first reports at 512 but not on reaching the full 1000;
// Finish then reports success. The second counts 100000 bytes in 100-byte steps and reports only
// when a new tenth is reached.
TEST(TransferProgress, ReportsStartTenthsAndEnd) {
  platform::SimOptions so;
  std::string error;
  auto desktop = platform::CreateSimDesktop(so, &error);
  ASSERT_TRUE(desktop) << error;
  test::RecordingUi ui;
  core::Core core(*desktop, ui, {});
  {
    ProgressReporter p(core, ui::TransferDirection::kToPhone, "p1", "a.txt", 1000);
    p.Start();
    p.Advance(512);
    p.Advance(1000);
    p.Finish(true);
  }
  {
    ProgressReporter p(core, ui::TransferDirection::kToPhone, "p1", "b.txt", 100000);
    p.Start();
    // done stops at 99900, so no step reaches the full size; Finish(false) then records kFailed
    // with done 99900.
    for (int done = 100; done < 100000; done += 100) p.Advance(done);
    p.Finish(false);
  }
  using Phase = ui::TransferProgress::Phase;
  // 1000 bytes in two steps: start, one report at 512, end.
  ASSERT_GE(ui.transfers.size(), 4u);
  EXPECT_EQ(ui.transfers[0].phase, Phase::kStarted);
  EXPECT_EQ(ui.transfers[1].phase, Phase::kRunning);
  EXPECT_EQ(ui.transfers[1].done, 512);
  EXPECT_EQ(ui.transfers[2].phase, Phase::kSucceeded);
  EXPECT_EQ(ui.transfers[2].done, 1000);
  // Each reporter gets its own id; records 0 and 3 are the two starts.
  EXPECT_NE(ui.transfers[0].id, ui.transfers[3].id);
  // 999 small steps give nine reports between start and end, not one per step.
  EXPECT_EQ(ui.transfers.size() - 3, 1u + 9u + 1u);
  EXPECT_EQ(ui.transfers.back().phase, Phase::kFailed);
  EXPECT_EQ(ui.transfers.back().done, 99900);
}

}  // namespace
}  // namespace zt::transfer
