# Mouse and keyboard input: the operations (names, defaults, pauses, the smooth walk, the shared random
# generator) over the X11 XTest routines.
find_package(X11 REQUIRED)

kv_library(NAME platform_input
  SRCS jitter.cpp input_delay.cpp smooth_move.cpp mouse.cpp key_names.cpp keyboard.cpp
       linux/x11_display.cpp linux/mouse.cpp linux/keyboard.cpp
  PUBLIC_DEPS kv::platform
  DEPS X11::X11 X11::Xtst)

# A window of the tests' own on a private display, recording the input events it receives.
kv_library(NAME platform_input_testing SRCS input_test_window.cpp
  PUBLIC_DEPS kv::platform_input kv::platform_testing X11::X11)

kv_test(NAME platform_input_test
  SRCS jitter_test.cpp smooth_move_test.cpp key_names_test.cpp mouse_test.cpp keyboard_test.cpp input_test_main.cpp
  DEPS kv::platform_input kv::platform_input_testing LABELS peer TIMEOUT 120)
