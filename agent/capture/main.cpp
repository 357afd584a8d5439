// kelvardine-capture: prints the display as base64 PNG text on standard output and exits 0; on failure
// writes the reason on standard error and exits 1, printing nothing.
#include <cstdio>

#include "agent/capture/capture.h"

int main() {
  auto text = kv::agent::capture::CaptureText();
  if (!text) {
    std::fprintf(stderr, "kelvardine-capture: %s\n", text.error().text.c_str());
    return 1;
  }
  if (std::fwrite(text->data(), 1, text->size(), stdout) != text->size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "kelvardine-capture: cannot write the image\n");
    return 1;
  }
  return 0;
}
