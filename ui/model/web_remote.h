// "网页遥控": the page logic of the browser remote's dialog, shared by the Qt and Win32 views.
// UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "web/remote.h"

namespace zt::ui {

inline constexpr const char* kWebRemoteTitle = "网页遥控";
inline constexpr const char* kWebRemoteSwitch = "开启网页遥控";
inline constexpr const char* kWebRemoteNote =
    "用手机扫描二维码，在手机浏览器里遥控这台电脑，不用安装应用。\n"
    "链接通过局域网明文传送：能看到网络流量的人也能看到它。不用时请关闭。";
inline constexpr const char* kWebRemoteNewLink = "换一个链接";
inline constexpr const char* kWebRemoteNewLinkTip = "旧链接立即失效，用旧链接打开的网页会断开";
inline constexpr const char* kWebRemoteClose = "关闭";

// What the dialog shows now. Texts in UTF-8.
struct WebRemoteView {
  bool on = false;
  std::string link;     // empty while off
  std::string address;  // "地址：LINK" or "网页遥控已关闭。"
  std::string error;    // "无法开启：..." or empty
};
WebRemoteView DescribeWebRemote(const web::WebRemote& remote);

// The switch: turns the remote on or off unless it already is.
void SwitchWebRemote(web::WebRemote& remote, bool on);

// The modules of a QR code of `text` (byte mode, error correction M), row by row, `size` a side,
// true for dark; a quiet zone is the view's to add. size 0 when the text cannot be encoded or
// the build has no QR encoder.
struct QrMatrix {
  int size = 0;
  std::vector<bool> dark;
  bool At(int x, int y) const { return dark[static_cast<size_t>(y) * size + x]; }
};
QrMatrix EncodeQr(const std::string& text);

}  // namespace zt::ui
