// Extension points of the converter: a plugin adjusts a decoder or an encoder before use; a formatter
// changes the node at a dotted path after decoding; a type converter rewrites each leaf's JSON text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/xml2json/node.h"

namespace kv::lib::xml2json {

class Decoder;
class Encoder;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual void AddToDecoder(Decoder&) {}
  virtual void AddToEncoder(Encoder&) {}
};

class NodePlugin {
 public:
  virtual ~NodePlugin() = default;
  virtual void AddTo(Node& node) = 0;
};

struct NodeFormatter {
  std::string path;  // dotted, as Node::GetChild reads it
  std::shared_ptr<NodePlugin> plugin;

  // Hands the node at path to the plugin; does nothing when the path reaches no node or there is no plugin.
  void Format(Node& root) const;
};

class EncoderTypeConverter {
 public:
  virtual ~EncoderTypeConverter() = default;
  // json_string: a leaf's value as a JSON string literal; the result is written in its place as it is.
  virtual std::string Convert(std::string_view json_string) = 0;
};

}  // namespace kv::lib::xml2json
