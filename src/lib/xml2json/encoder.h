// Writes a Node tree as JSON text: a node without children is a JSON string of its text; a node with
// children is an object whose first member, when the node has text, is the content member ("-"), then
// one member per label: the single child, or an array of them when there are several (or the node asks
// for arrays). Labels are written between double quotes as they are.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "lib/xml2json/node.h"
#include "lib/xml2json/plugin.h"
#include "platform/result.h"

namespace kv::lib::xml2json {

class Encoder {
 public:
  // Writes into out (appending). Each plugin may change the encoder, in order.
  explicit Encoder(std::string& out, std::span<Plugin* const> plugins = {});

  void SetContentPrefix(std::string prefix) { content_prefix_ = std::move(prefix); }
  void SetAttributePrefix(std::string prefix) { attribute_prefix_ = std::move(prefix); }
  void SetTypeConverter(std::shared_ptr<EncoderTypeConverter> tc) { tc_ = std::move(tc); }
  // A failure the next Encode reports instead of writing.
  void SetError(std::string text) { error_ = std::move(text); }

  // Writes root and one line end. Fails only with an error set before; does nothing for no root.
  Result<> Encode(const Node* root);

  const std::string& content_prefix() const { return content_prefix_; }
  const std::string& attribute_prefix() const { return attribute_prefix_; }

 private:
  void Format(const Node& n);

  std::string& out_;
  std::string error_;
  std::string content_prefix_ = "-";
  std::string attribute_prefix_ = "-";
  std::shared_ptr<EncoderTypeConverter> tc_;
};

}  // namespace kv::lib::xml2json
