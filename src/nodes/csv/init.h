// The csv package's registration.
#pragma once

namespace kv::nodes::csv {

// Registers "csv-read", "csv-write" and "csv-append", in that order.
void Init();

}  // namespace kv::nodes::csv
