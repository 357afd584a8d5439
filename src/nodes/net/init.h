// The net package's registration.
#pragma once

namespace kv::nodes::net {

// Registers "http-request", "http-in", "http-out" and "Core.Net.HttpTemplate", in that order.
void Init();

}  // namespace kv::nodes::net
