// The program list, its reply, device paths and switching.
#include <gtest/gtest.h>

#include "control/window_list.h"
#include "net/socket.h"
#include "tests/support/control_fixture.h"

namespace zt::test {
namespace {

using nlohmann::json;
using Events = std::vector<json>;

json Window(int id, const std::string& title, int pid, const std::string& path) {
  return {{"id", id}, {"title", title}, {"pid", pid}, {"path", path}};
}

// Top first. Every rule of the list has a window that it keeps out or merges.
json ListDesktop() {
  // Windows 1 and 3 share notepad.exe and merge into one entry. my.app.exe is named "my", up to
  // its first dot. Foo and foo stay separate. The Program Manager window, the window with an empty
  // title, the hidden window, the owned window and the window with no path are left out. The
  // minimised window is listed.
  json windows = json::array();
  windows.push_back(Window(1, "a.txt - Notepad", 10, "C:\\Windows\\notepad.exe"));
  windows.push_back(Window(2, "Calculator", 11, "C:\\Windows\\calc.exe"));
  windows.push_back(Window(3, "second notepad", 12, "C:\\Windows\\notepad.exe"));
  windows.push_back(Window(4, "dots", 13, "D:\\Apps\\my.app.exe"));
  windows.push_back(Window(5, "upper", 14, "D:\\Apps\\Foo.exe"));
  windows.push_back(Window(6, "lower", 15, "D:\\Apps\\foo.exe"));
  windows.push_back(Window(7, "Program Manager", 16, "C:\\Windows\\explorer.exe"));
  windows.push_back(Window(8, "", 17, "C:\\untitled.exe"));
  auto hidden = Window(9, "hidden", 18, "C:\\hidden.exe");
  hidden["visible"] = false;
  windows.push_back(hidden);
  auto owned = Window(10, "dialog", 19, "C:\\owned.exe");
  owned["owned"] = true;
  windows.push_back(owned);
  windows.push_back(Window(11, "no path", 20, ""));
  auto minimised = Window(12, "ZtServer", 21, "C:\\Zt\\ztserver.exe");
  minimised["minimized"] = true;
  windows.push_back(minimised);
  return {{"windows", windows},
          {"associations", {{".html", "C:\\B\\browser.exe \"%1\""}}},
          {"codepage", 936}};
}

// A loopback connection whose server end plays the control channel.
struct Loopback {
  // Same loopback setup as in the icon test. The accepted end becomes the server channel's socket,
  // which the dispatcher replies on.
  Loopback() {
    net::SocketHandle listener = net::TcpSocket();
    net::BindSocket(listener, 0, 0x7F000001);
    net::ListenSocket(listener, 1);
    client = net::TcpSocket();
    net::ConnectSocket(client, {0x7F000001, net::LocalPort(listener)}, 3000);
    net::Ipv4Endpoint peer;
    server.socket = net::AcceptSocket(listener, &peer);
    net::CloseSocket(listener);
  }
  ~Loopback() { net::CloseSocket(client); }
  // The next frame sent to the phone.
  std::pair<std::string, std::string> ReadFrame() {
    net::FrameBuffer fb(1 << 16);
    EXPECT_EQ(net::WaitReadable(client, 5000), 1);
    EXPECT_GT(net::ReadFrameFromSocket(fb, client), 0);
    return {std::string(reinterpret_cast<const char*>(fb.head), fb.headLength),
            std::string(reinterpret_cast<const char*>(fb.body), fb.bodyLength)};
  }
  net::Channel server;
  net::SocketHandle client = net::kInvalidSocket;
};

// Sends LIST with the server end as the reply channel. Checks for a successful head with host and
// version present but empty and no message, and a body with no url. Returns the comma-joined list.
std::string ListReply(ControlRig& rig, Loopback& link) {
  rig.Dispatch(SVR_TYPE_CONTROL, SVR_CMD_LIST, "", &link.server);
  auto [head, body] = link.ReadFrame();
  RspHead rsp;
  EXPECT_TRUE(rsp.ParseFromString(head));
  EXPECT_EQ(rsp.retcode(), RET_CODE_SUCC);
  EXPECT_TRUE(rsp.has_host() && rsp.host().empty());
  EXPECT_TRUE(rsp.has_version() && rsp.version().empty());
  EXPECT_FALSE(rsp.has_message());
  AppBody apps;
  EXPECT_TRUE(apps.ParseFromString(body));
  EXPECT_FALSE(apps.has_url());
  return apps.app();
}

TEST(ControlWindowList, OneEntryPerProgramInZOrder) {
  ControlRig rig(ListDesktop());
  Loopback link;
  // Names come out comma-joined in z-order, one entry per program.
  EXPECT_EQ(ListReply(rig, link), "notepad,calc,my,Foo,foo,ztserver");
  auto notepad = control::FindAppEntry(rig.core(), "notepad");
  ASSERT_TRUE(notepad);
  EXPECT_EQ(notepad->window, 1u);  // the higher of the two
  EXPECT_EQ(notepad->path, "C:\\Windows\\notepad.exe");
  // The lookup is case-sensitive.
  EXPECT_FALSE(control::FindAppEntry(rig.core(), "Notepad"));
  // Listing performs no desktop actions.
  EXPECT_TRUE(rig.TakeTrace().empty());

  ControlRig empty(json::object());
  Loopback link2;
  EXPECT_EQ(ListReply(empty, link2), "");
}

TEST(ControlWindowList, SwitchRestoresAndActivatesOrOpensAnAddress) {
  ControlRig rig(ListDesktop());
  auto sw = [&](const std::function<void(AppBody&)>& fill) {
    AppBody b;
    fill(b);
    rig.Dispatch(SVR_TYPE_CONTROL, SVR_CMD_SWITCH, b.SerializeAsString());
    return rig.TakeTrace();
  };
  // Before any LIST no name is known.
  EXPECT_TRUE(sw([](AppBody& b) { b.set_app("notepad"); }).empty());

  Loopback link;
  ListReply(rig, link);
  EXPECT_EQ(sw([](AppBody& b) { b.set_app("notepad"); }), Events{ActivateEv(1, false)});
  // The second activate value follows the window's minimised flag.
  EXPECT_EQ(sw([](AppBody& b) { b.set_app("ztserver"); }), Events{ActivateEv(12, true)});
  EXPECT_TRUE(sw([](AppBody& b) { b.set_app("nosuch"); }).empty());
  // A known app wins over a url in the same body.
  EXPECT_EQ(sw([](AppBody& b) {
              b.set_app("calc");
              b.set_url("command://show_desktop");
            }),
            Events{ActivateEv(2, false)});
  EXPECT_EQ(sw([](AppBody& b) { b.set_url("command://show_desktop"); }),
            Events{SimpleEv("show_desktop")});

  const std::vector<std::pair<std::string, Events>> urls = {
      {"Command://show_desktop", {LaunchEv("C:\\B\\browser.exe", "Command://show_desktop", 9)}},
      {"command://show_desktop/", {LaunchEv("C:\\B\\browser.exe", "command://show_desktop/", 9)}},
      {"http://x.example/?q=1 2", {LaunchEv("C:\\B\\browser.exe", "http://x.example/?q=1 2", 9)}},
      {"-private", {}},
      {"/safe-mode", {}},
      {"http://a\" -x \"b", {}},
      {"http://a\tb", {}},
      {"http://a\x7f", {}},
  };
  for (const auto& c : urls) {
    const std::string& url = c.first;
    EXPECT_EQ(sw([&](AppBody& b) { b.set_url(url); }), c.second) << url;
  }
  // Neither field, or no body at all: the browser with an empty parameter.
  EXPECT_EQ(sw([](AppBody&) {}), Events{LaunchEv("C:\\B\\browser.exe", "", 9)});
  rig.Dispatch(SVR_TYPE_CONTROL, SVR_CMD_SWITCH, "");
  EXPECT_EQ(rig.TakeTrace(), Events{LaunchEv("C:\\B\\browser.exe", "", 9)});

  // Without an .html association, the fallback launches nothing.
  ControlRig noBrowser(json::object());
  noBrowser.Dispatch(SVR_TYPE_CONTROL, SVR_CMD_SWITCH, "");
  EXPECT_TRUE(noBrowser.TakeTrace().empty());
}

TEST(ControlWindowList, DevicePathsMapToTheirOwnDriveOnly) {
  json desktop = {
      {"devices", {{"C:", "\\Device\\HarddiskVolume1"}, {"D:", "\\Device\\HarddiskVolume10"}}}};
  ControlRig rig(desktop);
  // The device prefix matches case-insensitively, but only up to a backslash or the end, so
  // Volume1 is never taken as the start of Volume10. Unknown devices and empty input give "".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\\Device\\HarddiskVolume1\\Windows\\notepad.exe", "C:\\Windows\\notepad.exe"},
      {"\\Device\\HarddiskVolume10\\Apps\\a.exe", "D:\\Apps\\a.exe"},
      {"\\device\\HARDDISKVOLUME10\\b.exe", "D:\\b.exe"},
      {"\\Device\\HarddiskVolume1", "C:"},
      {"\\Device\\HarddiskVolume2\\c.exe", ""},
      {"\\Device\\Mup\\server\\share\\d.exe", ""},
      {"", ""},
  };
  for (const auto& [device, dos] : cases) {
    EXPECT_EQ(control::DevicePathToDosPath(rig.core(), device), dos) << device;
  }

  // A desktop whose paths are already final keeps them as they are.
  ControlRig posix(json{{"devices", {{"/", "/"}}}});
  EXPECT_EQ(control::DevicePathToDosPath(posix.core(), "/usr/bin/gedit"), "/usr/bin/gedit");
}

TEST(ControlWindowList, ListedPathsGoThroughTheDeviceTable) {
  json desktop = ListDesktop();
  desktop["devices"] = {{"C:", "\\Device\\HarddiskVolume1"}, {"D:", "\\Device\\HarddiskVolume10"}};
  // The Mup path has no drive, so its window is left out of the list. The other two paths are
  // converted to drive paths.
  desktop["windows"] = json::array({Window(1, "one", 1, "\\Device\\HarddiskVolume10\\x\\ten.exe"),
                                    Window(2, "net", 2, "\\Device\\Mup\\srv\\net.exe"),
                                    Window(3, "two", 3, "\\Device\\HarddiskVolume1\\one.exe")});
  ControlRig rig(desktop);
  Loopback link;
  EXPECT_EQ(ListReply(rig, link), "ten,one");
  EXPECT_EQ(control::FindAppEntry(rig.core(), "ten")->path, "D:\\x\\ten.exe");
}

}  // namespace
}  // namespace zt::test
