// The factory of the text-recognition nodes: the shared Google node factory pointed at the Vision
// service, which also reports a node it could not create on the console, naming the node and the cause.
#pragma once

#include <string>
#include <string_view>

#include "nodes/common/google/google_node.h"
#include "runtime/error.h"

namespace kv::nodes::ocr {

using common::google::CreateCodes;

// One console line at level "error" (also in the file log): `<type> node "<name>" (<guid>) was not
// created: <code>: <message>`.
void ReportNotCreated(std::string_view type, std::string_view config, const runtime::Error& e);

template <class N, class Config>
class OcrNodeFactory : public common::google::GoogleNodeFactory<N, Config> {
  using Base = common::google::GoogleNodeFactory<N, Config>;

 public:
  OcrNodeFactory(std::string type, CreateCodes codes)
      : Base(std::move(codes), common::google::Service::kVision), type_(std::move(type)) {}

  runtime::Outcome<> OnCreate(const runtime::Context& ctx, std::string_view config) override {
    auto created = Base::OnCreate(ctx, config);
    if (!created) ReportNotCreated(type_, config, created.error());
    return created;
  }

 private:
  std::string type_;
};

}  // namespace kv::nodes::ocr
