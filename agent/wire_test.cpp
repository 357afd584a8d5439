#include "agent/wire.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "agent/agent.pb.h"

namespace kv::agent {
namespace {

TEST(WireTest, DecodesRequests) {
  struct Case {
    std::string_view text;
    bool ok;
    std::uint64_t id;
    std::string cmd;
    nlohmann::json message;
  } cases[] = {
      {R"({"id":7,"cmd":"capture_image","message":{"userID":"u"}})",
       true,
       7,
       "capture_image",
       {{"userID", "u"}}},
      {R"({"cmd":"capture_image"})", true, 0, "capture_image", nullptr},
      {R"({"ID":3,"CMD":"x","other":[1,2]})", true, 3, "x", nullptr},
      {R"({"id":18446744073709551615,"cmd":""})", true, 18446744073709551615u, "", nullptr},
      {R"({"id":null,"cmd":null})", true, 0, "", nullptr},
      {"null", true, 0, "", nullptr},
      {R"({"id":-1,"cmd":"x"})", false, 0, "", nullptr},
      {R"({"id":1.5,"cmd":"x"})", false, 0, "", nullptr},
      {R"({"id":1e2,"cmd":"x"})", false, 0, "", nullptr},
      {R"({"id":18446744073709551616,"cmd":"x"})", false, 0, "", nullptr},
      {R"({"id":"1","cmd":"x"})", false, 0, "", nullptr},
      {R"({"id":1,"cmd":5})", false, 0, "", nullptr},
      {R"([1,2])", false, 0, "", nullptr},
      {R"({"id":1,)", false, 0, "", nullptr},
      {"", false, 0, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = DecodeRequest(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().text);
    if (!c.ok) continue;
    EXPECT_EQ(r->ID, c.id);
    EXPECT_EQ(r->Cmd, c.cmd);
    EXPECT_EQ(r->Message, c.message);
  }
}

TEST(WireTest, EncodesResponsesWithKeysInOrder) {
  ::agent::CaptureImageResponse capture;
  capture.set_image("iVBOR<&>");
  ::agent::CaptureImageResponse empty;
  ::agent::InspectElementResponse inspect;
  inspect.set_automationid("a");
  inspect.set_status("ok");
  ::agent::CaptureImageResponse bad;
  bad.set_image(
      std::string("a\xff"
                  "b",
                  3));
  struct Case {
    Response response;
    std::string want;
  } cases[] = {
      {{5, 0, "", RecordJson(capture)},
       R"({"id":5,"code":0,"error":"","message":{"image":"iVBOR\u003c\u0026\u003e"}})"},
      {{6, 0, "", RecordJson(empty)}, R"({"id":6,"code":0,"error":"","message":{}})"},
      {{7, -1, "capture_failed", nullptr}, R"({"id":7,"code":-1,"error":"capture_failed","message":null})"},
      {{18446744073709551615u, 0, "", nullptr},
       R"({"id":18446744073709551615,"code":0,"error":"","message":null})"},
      {{8, 0, "", RecordJson(inspect)},
       R"({"id":8,"code":0,"error":"","message":{"status":"ok","automationId":"a"}})"},
      {{9, 0, "", RecordJson(bad)}, R"({"id":9,"code":0,"error":"","message":{"image":"a\ufffdb"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(EncodeResponse(c.response), c.want);
  }
}

TEST(WireTest, ServiceRecordsAreRegisteredUnderTheirNames) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  const auto* file = pool->FindFileByName("agent.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), "agent");
  const char* names[] = {"agent.CaptureImageRequest",   "agent.CaptureImageResponse",
                         "agent.InspectElementRequest", "agent.InspectElementResponse",
                         "agent.PublishFlowRequest",    "agent.PublishFlowResponse"};
  ASSERT_EQ(file->message_type_count(), 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(names[i]);
    const auto* d = pool->FindMessageTypeByName(names[i]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->index(), i);
    EXPECT_EQ(d->file(), file);
    for (int f = 0; f < d->field_count(); ++f)
      EXPECT_EQ(d->field(f)->type(), google::protobuf::FieldDescriptor::TYPE_STRING);
  }
  const auto* publish = pool->FindMessageTypeByName("agent.PublishFlowRequest");
  EXPECT_EQ(publish->FindFieldByNumber(4), nullptr);
  EXPECT_EQ(publish->FindFieldByNumber(5)->name(), "flow");
  const auto* service = file->FindServiceByName("AgentService");
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(service->method_count(), 3);
  EXPECT_EQ(service->method(0)->name(), "CaptureImage");
  EXPECT_EQ(service->method(1)->input_type()->name(), "InspectElementRequest");
  EXPECT_EQ(service->method(2)->output_type()->name(), "PublishFlowResponse");
}

TEST(WireTest, GettersOfAnAbsentRecordGiveEmptyTexts) {
  ::agent::CaptureImageRequest req;
  EXPECT_EQ(req.userid(), "");
  EXPECT_EQ(req.robotid(), "");
  req.set_userid("u");
  EXPECT_EQ(req.ShortDebugString(), "userID: \"u\"");
  req.Clear();
  EXPECT_EQ(req.ShortDebugString(), "");
}

}  // namespace
}  // namespace kv::agent
