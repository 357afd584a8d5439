// Where the Google Cloud services and the OAuth token service are reached. The defaults are the public
// endpoints; tests (and installations behind a gateway) point a service elsewhere with SetEndpoint.
#pragma once

#include <string>

namespace kv::nodes::common::google {

enum class Service { kTranslation, kDialogflow, kLanguage, kTextToSpeech, kSpeech, kVision };

// The base URL of the service (scheme and host, no trailing slash).
std::string Endpoint(Service s);
// Replaces the base URL of one service; an empty url restores the default. Safe from any thread.
void SetEndpoint(Service s, std::string url);
// The public default of the service.
std::string DefaultEndpoint(Service s);

// The token service used when a service-account key does not name its own "token_uri".
inline constexpr const char* kDefaultTokenUri = "https://oauth2.googleapis.com/token";

}  // namespace kv::nodes::common::google
