// The record form of service answers: names, defaults, enumerations, Struct values and alternatives.
#include "nodes/cognitive/record_json.h"

#include <gtest/gtest.h>

namespace kv::nodes::cognitive {
namespace {

using Json = nlohmann::json;

// Feeds hand-written service answers through ToRecordJson and compares the whole result with the
// expected record, so a key that should have been dropped fails a test just as a missing one does.
// The first case covers renamed keys, Struct values and the alternatives of a chat message; the
// second covers enumerations whose number depends on the field that holds them. The cases share no
// state and can run in any order.
TEST(RecordJsonTest, WritesAnIntentResultInRecordForm) {
  Json rest = Json::parse(R"({
    "queryText": "book a room", "languageCode": "en", "allRequiredParamsPresent": false,
    "parameters": {"city": "Oslo", "nights": 2, "late": true, "none": null, "tags": ["a"], "inner": {}},
    "fulfillmentText": "", "intentDetectionConfidence": 0.75,
    "fulfillmentMessages": [{"text": {"text": ["Done"]}}, {"payload": {"k": "v"}, "platform": "SLACK"}],
    "intent": {"name": "projects/p/agent/intents/1", "displayName": "book"}
  })");
  // The false flag and the empty fulfillmentText have no counterpart here, because default values
  // are dropped. Inside a Struct nothing is dropped: null becomes NullValue 0 and the empty inner
  // object an empty StructValue. JSON numbers compare by value, so 2 in the answer matches 2.0.
  Json want = Json::parse(R"({
    "query_text": "book a room", "language_code": "en",
    "parameters": {"fields": {
      "city": {"Kind": {"StringValue": "Oslo"}}, "nights": {"Kind": {"NumberValue": 2.0}},
      "late": {"Kind": {"BoolValue": true}}, "none": {"Kind": {"NullValue": 0}},
      "tags": {"Kind": {"ListValue": {"values": [{"Kind": {"StringValue": "a"}}]}}},
      "inner": {"Kind": {"StructValue": {}}}}},
    "intent_detection_confidence": 0.75,
    "fulfillment_messages": [{"Message": {"Text": {"text": ["Done"]}}},
                             {"Message": {"Payload": {"fields": {"k": {"Kind": {"StringValue": "v"}}}}}, "platform": 2}],
    "intent": {"name": "projects/p/agent/intents/1", "display_name": "book"}
  })");
  EXPECT_EQ(ToRecordJson(rest), want);
}

TEST(RecordJsonTest, NumbersEnumerationsByTheirField) {
  Json rest = Json::parse(R"({
    "entities": [{"name": "Oslo", "type": "LOCATION", "metadata": {"wikipedia_url": "u", "mid": "/m/1"},
                  "salience": 1, "mentions": [{"text": {"content": "Oslo", "beginOffset": 0}, "type": "PROPER"}]},
                 {"name": "x", "type": "UNKNOWN", "metadata": {}}],
    "tokens": [{"partOfSpeech": {"tag": "NOUN", "number": "SINGULAR", "proper": "PROPER_UNKNOWN"},
                "dependencyEdge": {"headTokenIndex": 0, "label": "ROOT"}, "lemma": "Oslo"}],
    "language": "en"
  })");
  // The key "type" is numbered by its place: LOCATION on an entity gives 2, PROPER on a mention
  // gives 1. Zero offsets, UNKNOWN, PROPER_UNKNOWN and the empty metadata map vanish, which leaves
  // the second entity with its name alone.
  Json want = Json::parse(R"({
    "entities": [{"name": "Oslo", "type": 2, "metadata": {"wikipedia_url": "u", "mid": "/m/1"}, "salience": 1,
                  "mentions": [{"text": {"content": "Oslo"}, "type": 1}]},
                 {"name": "x"}],
    "tokens": [{"part_of_speech": {"tag": 6, "number": 1}, "dependency_edge": {"label": 54}, "lemma": "Oslo"}],
    "language": "en"
  })");
  EXPECT_EQ(ToRecordJson(rest), want);
}

}  // namespace
}  // namespace kv::nodes::cognitive
