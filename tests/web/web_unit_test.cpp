// The browser remote's pure parts: access rules, the page's messages as control frames, the
// icon PNG, the settings file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/sim/sim_desktop.h"
#include "tests/support/server_process.h"
#include "web/access.h"
#include "web/messages.h"
#include "web/png.h"
#include "web/web_settings.h"

namespace zt::web {
namespace {

using nlohmann::json;

// Two fresh secrets must differ and pass IsSecretForm. The rejects are an empty string, one digit
// short, uppercase hex and a non-hex last character, so only lowercase hex of the full length
// passes.
TEST(WebAccess, SecretsAreRandomHexOfTheirForm) {
  auto a = NewSecret(), b = NewSecret();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(IsSecretForm(*a));
  EXPECT_NE(*a, *b);
  for (const char* bad : {"", "0123456789abcdef0123456789abcde", "0123456789ABCDEF0123456789abcdef",
                          "0123456789abcdef0123456789abcdeg"}) {
    EXPECT_FALSE(IsSecretForm(bad)) << bad;
  }
}

// CookieValue matches the whole cookie name. A name with extra letters before or after it
// ("xztweb", "ztwebx") is not a match. A present but empty value comes back as "" rather than
// nullopt, and an empty header gives nullopt.
TEST(WebAccess, CookieAndOrigin) {
  struct {
    const char* header;
    std::optional<std::string> value;
  } cookies[] = {
      {"ztweb=abc", "abc"},         {"a=1; ztweb=abc; b=2", "abc"},
      {"xztweb=abc", std::nullopt}, {"ztwebx=abc; ztweb=", ""},
      {"", std::nullopt},
  };
  for (const auto& c : cookies) EXPECT_EQ(CookieValue(c.header, kCookieName), c.value) << c.header;
  // SecretCookie must carry the flags that keep scripts and other sites' requests from using the
  // secret.
  std::string set = SecretCookie("s");
  EXPECT_NE(set.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set.find("SameSite=Strict"), std::string::npos);

  EXPECT_TRUE(OriginAllowed("http://10.0.0.2:62610", "10.0.0.2:62610"));
  for (const char* origin : {"http://evil.example:62610", "https://10.0.0.2:62610",
                             "http://10.0.0.2:62611", "http://10.0.0.2:62610/", "", "null"}) {
    EXPECT_FALSE(OriginAllowed(origin, "10.0.0.2:62610")) << origin;
  }
  EXPECT_FALSE(OriginAllowed("http://", ""));
}

// The caller passes the clock in milliseconds, so the test moves time by hand while one guard
// keeps the per-address counts.
TEST(WebAccess, WrongSecretsBlockTheAddressForAWhile) {
  AccessGuard guard;
  const std::string secret = "0123456789abcdef0123456789abcdef";
  int64_t t = 1000;
  EXPECT_EQ(guard.Check("a", secret, secret, t), Access::kAllowed);
  EXPECT_EQ(guard.Check("a", std::nullopt, secret, t), Access::kMissing);
  // This makes kMaxWrongSecrets - 1 wrong tries, each answered kWrong without blocking yet.
  for (int i = 1; i < kMaxWrongSecrets; ++i)
    EXPECT_EQ(guard.Check("a", "x", secret, t), Access::kWrong);
  // Missing secrets are not counted; the last wrong one blocks, the right one too then.
  EXPECT_EQ(guard.Check("a", "x", secret, t), Access::kWrong);
  // One millisecond after the last wrong try even the right secret is refused.
  EXPECT_EQ(guard.Check("a", secret, secret, t + 1), Access::kBlocked);
  EXPECT_EQ(guard.Check("b", secret, secret, t + 1), Access::kAllowed);  // other addresses
  // Once kRefusalMs has passed since the blocking try, "a" is let in again.
  EXPECT_EQ(guard.Check("a", secret, secret, t + kRefusalMs), Access::kAllowed);
  // Wrong secrets far apart are forgotten.
  for (int i = 0; i < 2 * kMaxWrongSecrets; ++i) {
    // Tries spaced half a window plus 1 ms apart put at most two inside any kWrongSecretWindowMs,
    // so 2 * kMaxWrongSecrets of them never block.
    EXPECT_EQ(guard.Check("c", "x", secret, t + i * (kWrongSecretWindowMs / 2 + 1)),
              Access::kWrong);
  }
  // No secret set yet: nothing matches, not even an empty one.
  EXPECT_EQ(guard.Check("d", "", "", t), Access::kWrong);
  // Reset clears the block on "a", which would otherwise still hold at t + 2.
  guard.Reset();
  EXPECT_EQ(guard.Check("a", secret, secret, t + 2), Access::kAllowed);
}

// The frames of a translation as (command, body message) pairs.
struct Decoded {
  int command;
  std::string body;
};
// Each frame string must be consumed whole by TakeFrame and carry a control-service ReqHead. The
// string is copied per loop because TakeFrame removes what it reads.
std::vector<Decoded> Decode(const Translation& t) {
  std::vector<Decoded> out;
  for (std::string f : t.frames) {
    bool malformed = false;
    auto frame = TakeFrame(f, &malformed);
    EXPECT_TRUE(frame && f.empty());
    ReqHead head;
    EXPECT_TRUE(head.ParseFromString(frame->head));
    EXPECT_EQ(head.service(), SVR_TYPE_CONTROL);
    out.push_back({head.command(), frame->body});
    // The head, the body and 10 bytes of framing must together stay within 1024.
    EXPECT_LE(frame->head.size() + frame->body.size() + 10, 1024u);  // the control reader
  }
  return out;
}

// A command of -1 expects valid == false and no frames. Valid cases must give exactly one frame.
// In the table, dx 1e9 is clamped to 10000, a string dx is rejected, and the hex app id "zz" does
// not decode and is refused.
TEST(WebMessages, PageMessagesBecomeThePhonesControlFrames) {
  struct Case {
    const char* message;
    int command;        // -1: not valid
    const char* check;  // OperBody/AppBody fields expected, as "field=value"
  } cases[] = {
      {R"({"t":"move","dx":5,"dy":-3})", SVR_CMD_MOUSEMOVE, "movex=5 movey=-3"},
      {R"({"t":"move","dx":1e9,"dy":-1e9})", SVR_CMD_MOUSEMOVE, "movex=10000 movey=-10000"},
      {R"({"t":"move","dx":"5","dy":1})", -1, ""},
      {R"({"t":"wheel","delta":-240})", SVR_CMD_MOUSEWHEEL, "delta=-240"},
      {R"({"t":"button","action":"click","button":"right"})", SVR_CMD_BUTTONCLK, "button=3"},
      {R"({"t":"button","action":"down","button":"left"})", SVR_CMD_BUTTONDOWN, "button=1"},
      {R"({"t":"button","action":"up","button":"left"})", SVR_CMD_BUTTONUP, "button=1"},
      {R"({"t":"button","action":"push","button":"left"})", -1, ""},
      {R"({"t":"key","key":"paste"})", SVR_CMD_PARSE, ""},
      {R"({"t":"key","key":"enter"})", SVR_CMD_ENTER, ""},
      {R"({"t":"key","key":"up"})", SVR_CMD_CURSORCLK, "cursor=3"},
      {R"({"t":"key","key":"f1"})", -1, ""},
      {R"({"t":"text","text":"你好, world 😀"})", SVR_CMD_MESSAGEINPUT, "input=你好, world 😀"},
      {R"({"t":"phrase","text":"打开计算器"})", SVR_CMD_EXECUTECMD, "input=打开计算器"},
      {R"({"t":"list"})", SVR_CMD_LIST, ""},
      {R"({"t":"switch","app":"6e6f7465706164"})", SVR_CMD_SWITCH, "app=notepad"},
      {R"({"t":"switch","app":"zz"})", -1, ""},
      {R"({"t":"desktop"})", SVR_CMD_SWITCH, "url=command://show_desktop"},
      {R"({"t":"nothing"})", -1, ""},
      {R"([1,2])", -1, ""},
  };
  for (const auto& c : cases) {
    Translation t = TranslateMessage(json::parse(c.message));
    SCOPED_TRACE(c.message);
    if (c.command < 0) {
      EXPECT_FALSE(t.valid);
      EXPECT_TRUE(t.frames.empty());
      continue;
    }
    ASSERT_TRUE(t.valid);
    auto frames = Decode(t);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].command, c.command);
    // listRequest marks only the list message, the one the caller waits on for an apps answer.
    EXPECT_EQ(t.listRequest, c.command == SVR_CMD_LIST);
    std::string got;
    // Switch frames carry an AppBody holding either app or url. Other non-empty bodies are
    // OperBody, whose fields are printed in a fixed order that the check strings must follow.
    if (c.command == SVR_CMD_SWITCH) {
      AppBody b;
      ASSERT_TRUE(b.ParseFromString(frames[0].body));
      got = b.has_app() ? "app=" + b.app() : "url=" + b.url();
    } else if (!frames[0].body.empty()) {
      OperBody b;
      ASSERT_TRUE(b.ParseFromString(frames[0].body));
      std::vector<std::string> parts;
      if (b.has_movex()) parts.push_back("movex=" + std::to_string(b.movex()));
      if (b.has_movey()) parts.push_back("movey=" + std::to_string(b.movey()));
      if (b.has_delta()) parts.push_back("delta=" + std::to_string(b.delta()));
      if (b.has_button()) parts.push_back("button=" + std::to_string(b.button()));
      if (b.has_cursor()) parts.push_back("cursor=" + std::to_string(b.cursor()));
      if (b.has_input()) parts.push_back("input=" + b.input());
      for (size_t i = 0; i < parts.size(); ++i) got += (i ? " " : "") + parts[i];
    }
    EXPECT_EQ(got, c.check);
  }
}

TEST(WebMessages, LongTextsGoInPiecesThatNeverSplitACharacter) {
  std::string text;
  // With i % 3 == 0 giving a 4-byte emoji and the rest 3-byte characters, that is 234 * 4 + 466 *
  // 3 = 2334 bytes, more than one control frame holds.
  for (int i = 0; i < 700; ++i) text += i % 3 ? "中" : "😀";
  auto frames = Decode(TranslateMessage(json{{"t", "text"}, {"text", text}}));
  ASSERT_GT(frames.size(), 1u);
  std::string joined;
  for (const auto& f : frames) {
    OperBody b;
    ASSERT_TRUE(b.ParseFromString(f.body));
    EXPECT_EQ(f.command, SVR_CMD_MESSAGEINPUT);
    ASSERT_FALSE(b.input().empty());
    // UTF-8 continuation bytes have top bits 10, so a piece starting with one would have cut a
    // character in two.
    EXPECT_NE(static_cast<uint8_t>(b.input()[0]) & 0xC0, 0x80);  // starts a character
    joined += b.input();
  }
  EXPECT_EQ(joined, text);
  // A phrase is one command however long.
  EXPECT_EQ(Decode(TranslateMessage(json{{"t", "phrase"}, {"text", text}})).size(), 1u);
}

TEST(WebMessages, ListAnswerNamesInUtf8WithTheirCodePageIds) {
  AppBody body;
  // AppsMessage splits the comma-separated names. Each name is converted from the given code page
  // to UTF-8, while its id is the hex of the original bytes, so FromHex restores them.
  body.set_app(std::string("notepad,\xBC\xC7\xCA\xC2\xB1\xBE"));  // 记事本 in code page 936
  auto m = AppsMessage(body.SerializeAsString(), 936);
  ASSERT_TRUE(m);
  ASSERT_EQ((*m)["apps"].size(), 2u);
  EXPECT_EQ((*m)["apps"][1]["name"], "记事本");
  EXPECT_EQ(FromHex((*m)["apps"][1]["id"]), std::string("\xBC\xC7\xCA\xC2\xB1\xBE"));
  body.set_app("");
  // An empty app list still gives a message with an empty array, not nullopt.
  EXPECT_TRUE(AppsMessage(body.SerializeAsString(), 936)->at("apps").empty());
}

TEST(WebMessages, UploadFramesFitTheReceiversBuffer) {
  // The last byte differs so that a lost or reordered tail shows up in the comparison.
  std::string data(5000, 'x');
  data[4999] = 'y';
  int32_t seq = 0;
  std::string frames =
      UploadDataFrames(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &seq);
  // 5000 bytes under a 2048 limit take several frames, and the counter goes from 0 to 3.
  EXPECT_EQ(seq, 3);
  std::string joined;
  bool malformed = false;
  // Running out of input ends the loop without setting malformed.
  while (auto f = TakeFrame(frames, &malformed)) {
    EXPECT_LE(f->head.size() + f->body.size() + 10, 2048u);
    XFileHead head;
    XFileBody body;
    ASSERT_TRUE(head.ParseFromString(f->head) && body.ParseFromString(f->body));
    EXPECT_EQ(head.flags(), XFILE_FLAGS_XDATA);
    EXPECT_EQ(head.length(), static_cast<int32_t>(body.data().size()));
    joined += body.data();
  }
  EXPECT_FALSE(malformed);
  EXPECT_EQ(joined, data);
  std::string junk = "x";
  // A lone byte is no frame: TakeFrame returns nothing and flags malformed.
  EXPECT_FALSE(TakeFrame(junk, &malformed));
  EXPECT_TRUE(malformed);
}

// Reads the pixels back out of the stored deflate blocks.
std::vector<uint8_t> PngPixels(const std::string& png, uint32_t* w, uint32_t* h) {
  // PNG stores integers big-endian. Width and height sit at 16 and 20, after the 8-byte signature
  // and the IHDR length and type.
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
  *w = be32(16);
  *h = be32(20);
  size_t idat = png.find("IDAT");
  // A chunk's length field is the 4 bytes just before its type.
  uint32_t zlen = be32(idat - 4);
  std::string z = png.substr(idat + 4, zlen);
  std::string raw;
  // This skips the 2-byte zlib header. Each stored block has a header byte whose low bit marks the
  // last one, then LEN and NLEN in 2 bytes each, hence the 5. It only reads stored blocks.
  size_t at = 2;
  for (;;) {
    bool last = z[at] & 1;
    size_t len = uint8_t(z[at + 1]) | (uint8_t(z[at + 2]) << 8);
    raw += z.substr(at + 5, len);
    at += 5 + len;
    if (last) break;
  }
  std::vector<uint8_t> px;
  for (uint32_t y = 0; y < *h; ++y) {
    // Each row is one filter byte, which must be 0, followed by w * 4 RGBA bytes.
    EXPECT_EQ(raw[y * (1 + *w * 4)], 0);
    auto row = raw.substr(y * (1 + *w * 4) + 1, *w * 4);
    px.insert(px.end(), row.begin(), row.end());
  }
  return px;
}

TEST(WebPng, IconColoursAndMaskBecomeRgba) {
  platform::IconImage icon;
  // These are 32-bit pixels with blue first and an all-zero fourth byte, so alpha comes from the
  // mask.
  icon.colour = {2, 2, 8, 1, 32, {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0}};
  icon.mask = {2, 2, 2, 1, 1, {0x40, 0, 0x80, 0}};  // (1,0) and (0,1) transparent
  auto png = IconToPng(icon);
  ASSERT_TRUE(png);
  uint32_t w = 0, h = 0;
  auto px = PngPixels(*png, &w, &h);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 2u);
  // Bytes 1,2,3 turn into 3,2,1. A set mask bit gives alpha 0 and a clear one gives 255.
  EXPECT_EQ(px, (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 0, 9, 8, 7, 0, 12, 11, 10, 255}));
  // With alpha of its own the colour bitmap decides; short or odd bitmaps give no icon.
  icon.colour.bits[3] = 128;
  // Pixel 0 is opaque in the mask yet now gets 128, and pixel 1 gets its own 0, so the mask is
  // ignored.
  px = PngPixels(*IconToPng(icon), &w, &h);
  EXPECT_EQ(px[3], 128);
  EXPECT_EQ(px[7], 0);
  // 8 bytes are fewer than the 2 * 2 * 4 that 32-bit pixels need.
  icon.colour.bits.resize(8);
  EXPECT_FALSE(IconToPng(icon));
  icon.colour.bitsPerPixel = 8;
  EXPECT_FALSE(IconToPng(icon));
}

TEST(WebSettingsFile, RoundTripsWithTheSecretProtected) {
  test::TempDir dir;
  std::string error;
  auto desktop = platform::CreateSimDesktop({"", dir.path()}, &error);
  ASSERT_TRUE(desktop) << error;
  WebSettings s = LoadWebSettings(*desktop, dir.path());
  // With no file yet, loading gives the defaults: off, the default port and no secret.
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.port, kDefaultWebPort);
  EXPECT_TRUE(s.secret.empty());
  s.enabled = true;
  s.port = 40000;
  s.secret = *NewSecret();
  ASSERT_TRUE(SaveWebSettings(*desktop, dir.path(), s));
  std::ifstream in(std::filesystem::path(dir.path()) / kWebSettingsFile);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The saved text never holds the secret as written, yet loading through the same desktop gives
  // it back.
  EXPECT_EQ(text.find(s.secret), std::string::npos);
  WebSettings back = LoadWebSettings(*desktop, dir.path());
  EXPECT_TRUE(back.enabled);
  EXPECT_EQ(back.port, 40000);
  EXPECT_EQ(back.secret, s.secret);
  // Damaged: the defaults.
  std::ofstream(std::filesystem::path(dir.path()) / kWebSettingsFile)
      << "{\"port\": 70000, \"secret\": 5";
  // Broken JSON with an out-of-range port resets every setting, enabled included, not just the bad
  // fields.
  back = LoadWebSettings(*desktop, dir.path());
  EXPECT_FALSE(back.enabled);
  EXPECT_EQ(back.port, kDefaultWebPort);
}

}  // namespace
}  // namespace zt::web
