# The Wayland probe window (probe_client.cpp): the Wayland tests' and the typing benchmark's
# receiving client. Included by both; defined once.
if(TARGET zt_wl_probe)
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZT_WL_PROBE_DEPS REQUIRED IMPORTED_TARGET wayland-client xkbcommon)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
pkg_get_variable(ZT_WL_PROTOCOLS_DIR wayland-protocols pkgdatadir)

set(xdg_xml ${ZT_WL_PROTOCOLS_DIR}/stable/xdg-shell/xdg-shell.xml)
set(gen ${CMAKE_BINARY_DIR}/tests/wayland/probe-generated)
file(MAKE_DIRECTORY ${gen})
add_custom_command(
  OUTPUT ${gen}/xdg-shell-client.h ${gen}/xdg-shell.c
  COMMAND ${WAYLAND_SCANNER} client-header ${xdg_xml} ${gen}/xdg-shell-client.h
  COMMAND ${WAYLAND_SCANNER} private-code ${xdg_xml} ${gen}/xdg-shell.c
  DEPENDS ${xdg_xml}
  VERBATIM)
add_executable(zt_wl_probe ${CMAKE_CURRENT_LIST_DIR}/probe_client.cpp
  ${gen}/xdg-shell-client.h ${gen}/xdg-shell.c)
target_include_directories(zt_wl_probe PRIVATE ${gen})
target_link_libraries(zt_wl_probe PRIVATE PkgConfig::ZT_WL_PROBE_DEPS)
zt_target_warnings(zt_wl_probe)
