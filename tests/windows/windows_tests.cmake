# Tests of the Windows build, included by tests/CMakeLists.txt on WIN32. They run under Wine
# (tests/windows/run-tests); the integration tests stay Linux programs that drive ztserver.exe.

# The core unit tests: the same sources as on Linux; the temporary folders of the test support
# come from a Windows implementation (the child-process half is Linux only).
file(GLOB ZT_UNIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/unit/*.cpp)
add_executable(zt_unit_tests ${ZT_UNIT_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/windows/temp_dir_win32.cpp)
target_link_libraries(zt_unit_tests PRIVATE ztuimodel ztplatform_sim ztphone_client GTest::gtest_main)
target_compile_definitions(zt_unit_tests PRIVATE ZT_SERVER_BIN="" ZT_PHONE_BIN="")
zt_target_warnings(zt_unit_tests)
add_test(NAME zt_unit_tests COMMAND zt_unit_tests)

# The Win32 backend and the Winsock layer against the real system.
add_executable(zt_windows_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/windows/win32_backend_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/windows/socket_win32_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/windows/temp_dir_win32.cpp)
target_link_libraries(zt_windows_tests PRIVATE ztuimodel ztplatform_win32 GTest::gtest_main)
target_compile_definitions(zt_windows_tests PRIVATE ZT_SERVER_BIN="" ZT_PHONE_BIN="")
zt_target_warnings(zt_windows_tests)
add_test(NAME zt_windows_tests COMMAND zt_windows_tests)

# A small window with an edit control that records the WM_IME_CHAR messages it receives; the
# Wine driver types into it with ztphone through ztserver.exe --backend win32.
add_executable(zt_ime_window ${CMAKE_CURRENT_SOURCE_DIR}/windows/ime_window.cpp)
target_link_libraries(zt_ime_window PRIVATE user32 gdi32)
zt_target_warnings(zt_ime_window)

# Reads and drives the desktop program's windows from outside (device list rows, pages, exit);
# run-tests checks a phone's login in the list with it. Built with the Windows tests.
add_executable(zt_ui_probe ${CMAKE_CURRENT_SOURCE_DIR}/windows/ui_probe.cpp)
target_link_libraries(zt_ui_probe PRIVATE user32 comctl32)
target_compile_definitions(zt_ui_probe PRIVATE UNICODE _UNICODE)
zt_target_warnings(zt_ui_probe)
add_dependencies(zt_windows_tests zt_ui_probe)
