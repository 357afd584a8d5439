# The desktop layer's clipboard, dialogs and processes.
kv_library(NAME platform_desktop
  SRCS linux/subprocess.cpp linux/process.cpp linux/clipboard.cpp linux/dialog.cpp
  DEPS kv::platform nlohmann_json::nlohmann_json)
kv_test(NAME platform_desktop_test SRCS desktop_test.cpp
  DEPS kv::platform_desktop kv::platform_testing TIMEOUT 120)
