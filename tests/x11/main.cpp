// The X11 tests share one process and one X server; the environment is set up before any test
// (and any thread) starts.
// gtest comes before any X header: Xlib defines None and Bool as macros.
// clang-format off
#include <gtest/gtest.h>
// clang-format on

#include <X11/Xlib.h>

#include <clocale>
#include <cstdio>

#include "support/test_env.h"

namespace {

// Test clients and the window manager stand-in touch windows that tests destroy on purpose; an
// error there is reported, not fatal. (The desktop under test installs its own handler on top
// and passes other connections' errors on to this one.)
int ReportXError(Display* display, XErrorEvent* event) {
  char text[128];
  XGetErrorText(display, event->error_code, text, sizeof text);
  std::fprintf(stderr, "test client X error: %s (request %d)\n", text, event->request_code);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The recorder's input method hands out UTF-8 only in a UTF-8 locale.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  XInitThreads();
  XSetErrorHandler(&ReportXError);
  zt::test::SetUpTestEnvironment();
  // Held for the whole run: a server that resets when its last client leaves would refuse
  // connections for a moment between tests and forget the keymap the tests check.
  Display* keeper = XOpenDisplay(nullptr);
  int result = RUN_ALL_TESTS();
  if (keeper) XCloseDisplay(keeper);
  zt::test::TearDownTestEnvironment();
  return result;
}
