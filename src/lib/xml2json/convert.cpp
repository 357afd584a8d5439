// The one-call conversion.
#include "lib/xml2json/convert.h"

#include "lib/xml2json/decoder.h"
#include "lib/xml2json/encoder.h"
#include "lib/xml2json/node.h"

namespace kv::lib::xml2json {

// Decodes into a local tree, then encodes that tree. The same plugins go to the decoder first and
// the encoder second, and either one's error is returned unchanged.
Result<std::string> Convert(std::string_view xml, std::span<Plugin* const> plugins) {
  Node root;
  Decoder decoder(xml, plugins);
  if (auto r = decoder.Decode(root); !r) return std::unexpected(r.error());
  std::string out;
  Encoder encoder(out, plugins);
  if (auto r = encoder.Encode(&root); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace kv::lib::xml2json
