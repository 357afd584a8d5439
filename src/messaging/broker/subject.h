// Subject syntax: dot-separated tokens; in a subscription "*" stands for one token and a final ">" for
// one or more.
#pragma once

#include <string_view>

namespace kv::messaging::broker {

// A subscription subject: no empty token, and ">" only as the last token. A token holding a wildcard
// character among others ("foo*") is an ordinary token.
bool IsValidSubscribeSubject(std::string_view subject);

// A subject fit for publishing: no empty token and no token that is exactly "*" or ">".
bool IsValidLiteralSubject(std::string_view subject);

}  // namespace kv::messaging::broker
