// The table of service base URLs.
#include "nodes/common/google/endpoints.h"

#include <array>
#include <mutex>

namespace kv::nodes::common::google {
namespace {

// Resolves a service to its base URL, preferring an override set at run time over the built-in
// public address. Endpoint and SetEndpoint share the override table under this mutex;
// DefaultEndpoint reads no shared state and needs no lock.
std::mutex mu;
// One slot per Service value, indexed by the enumerator, so a new service needs a larger array. An
// empty slot means the default.
std::array<std::string, 6> overrides;

std::size_t Index(Service s) { return static_cast<std::size_t>(s); }

}  // namespace

std::string DefaultEndpoint(Service s) {
  switch (s) {
    case Service::kTranslation:
      return "https://translation.googleapis.com";
    case Service::kDialogflow:
      return "https://dialogflow.googleapis.com";
    case Service::kLanguage:
      return "https://language.googleapis.com";
    case Service::kTextToSpeech:
      return "https://texttospeech.googleapis.com";
    case Service::kSpeech:
      return "https://speech.googleapis.com";
    case Service::kVision:
      return "https://vision.googleapis.com";
  }
  return "";
}

std::string Endpoint(Service s) {
  std::lock_guard lock(mu);
  const std::string& o = overrides[Index(s)];
  // The returned copy is made while the lock is still held, which matters because o refers into
  // the shared table.
  return o.empty() ? DefaultEndpoint(s) : o;
}

void SetEndpoint(Service s, std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  std::lock_guard lock(mu);
  overrides[Index(s)] = std::move(url);
}

}  // namespace kv::nodes::common::google
