# Screen capture (X11 through xcb).
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
kv_library(NAME platform_screen
  SRCS linux/screen.cpp linux/x_pixels.cpp
  DEPS kv::platform PkgConfig::XCB)
kv_library(NAME platform_screen_testing
  SRCS linux/screen_testing.cpp
  DEPS kv::platform_screen PkgConfig::XCB)
kv_test(NAME platform_screen_test SRCS screen_test.cpp
  DEPS kv::platform_screen kv::platform_screen_testing kv::platform_testing kv::platform TIMEOUT 60)
