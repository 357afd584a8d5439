/*
 * Pins the command frames to their exact text and runs the handoff and the signal queue with real
 * threads. Decoding goes through a table of accepted and refused frames, with separate checks for
 * very deep nesting. The threaded tests start senders in the background and use short sleeps to
 * let one reach its wait before the next step. Results are then read from the futures, so a sender
 * that is never released hangs the test instead of failing it.
 */
#include "websocket/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "lib/codec/codec.h"
#include "websocket/handoff.h"
#include "websocket/signal_queue.h"

namespace kv::websocket {
namespace {

// Each row gives a frame, whether it decodes, and the expected fields. A nullptr message stands
// for JSON null, which is also what an absent "message" leaves. The rows cover trailing text, keys
// in another case, unknown keys, the largest 64-bit id and values of the wrong type.
TEST(MessagesTest, DecodesTheFirstValueOfAFrame) {
  struct Case {
    std::string_view frame;
    bool ok;
    std::uint64_t id;
    std::string cmd;
    nlohmann::json message;
  } cases[] = {
      {R"({"id": 7, "cmd": "ping"})", true, 7, "ping", nullptr},
      {R"({"id":1,"cmd":"run","message":{"flowID":"f"}} trailing words)", true, 1, "run", {{"flowID", "f"}}},
      {R"({"id":1,"cmd":"a"}{"id":2,"cmd":"b"})", true, 1, "a", nullptr},
      {R"({"ID":3,"Cmd":"stop","other":[1,2]})", true, 3, "stop", nullptr},
      {R"({"id":18446744073709551615,"cmd":"x","message":"bye"})", true, 18446744073709551615u, "x", "bye"},
      {R"({"cmd":null,"id":null})", true, 0, "", nullptr},
      {"null", true, 0, "", nullptr},
      {R"({"id":"7","cmd":"ping"})", false, 0, "", nullptr},
      {R"({"id":-1,"cmd":"ping"})", false, 0, "", nullptr},
      {R"({"id":1.5,"cmd":"ping"})", false, 0, "", nullptr},
      {R"({"id":1,"cmd":5})", false, 0, "", nullptr},
      {R"([1,2])", false, 0, "", nullptr},
      {"", false, 0, "", nullptr},
      {"{\"id\":1", false, 0, "", nullptr},
  };
  // Nesting beyond the bound is refused before anything is built; text after the first value is not
  // looked at.
  std::string deep =
      R"({"id":1,"cmd":"run","message":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The object and its 100,000 arrays are well-formed JSON, so only the depth check can refuse
  // them; the error text confirms that it did.
  auto refused = DecodeRequest(deep);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "json: exceeded max depth");
  // These brackets are never closed, so the frame is malformed as well as deep; only the refusal
  // is checked.
  EXPECT_FALSE(DecodeRequest(std::string(1000000, '[')).has_value());
  // The first value closes at depth one, so the brackets after it must not count towards the
  // bound.
  auto first = DecodeRequest(R"({"id":2,"cmd":"ping"} )" + std::string(100000, '['));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Cmd, "ping");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    auto r = DecodeRequest(c.frame);
    // An ASSERT, because the fields below may be read only when a request is there.
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().text);
    // The remaining columns of a refused row are fillers.
    if (!c.ok) continue;
    EXPECT_EQ(r->ID, c.id);
    EXPECT_EQ(r->Cmd, c.cmd);
    EXPECT_EQ(r->Message, c.message);
  }
}

// Compares whole strings, so key order, the absence of spaces and the closing line feed are all
// fixed.
TEST(MessagesTest, ResponseFramesAreExact) {
  EXPECT_EQ(EncodeResponse({7, 0, ""}), "{\"id\":7,\"code\":0,\"error\":\"\",\"message\":null}\n");
  EXPECT_EQ(EncodeResponse({9, -1, "busy"}), "{\"id\":9,\"code\":-1,\"error\":\"busy\",\"message\":null}\n");
  EXPECT_EQ(EncodeResponse({1, -1, "<a & b>"}),
            "{\"id\":1,\"code\":-1,\"error\":\"\\u003ca \\u0026 b\\u003e\",\"message\":null}\n");
}

// The expected text uses the same Base64Encode, so this checks the envelope around the event and
// not the encoding itself.
TEST(MessagesTest, PushFrameCarriesTheEventAsBase64) {
  std::string event = R"({"type":"log","text":"<&>"})";
  EXPECT_EQ(EncodePush(event), "{\"message\":\"" + lib::codec::Base64Encode(event) + "\"}\n");
}

TEST(HandoffTest, SenderWaitsForTheWriterAndCloseReleasesEveryone) {
  Handoff h;
  // The async policy matters: a deferred call would not start until get, and Take below would wait
  // for a frame nobody offers.
  auto sent = std::async(std::launch::async, [&] { return h.Send("a"); });
  EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);  // nobody took it yet
  EXPECT_EQ(h.Take(), std::optional<std::string>("a"));
  EXPECT_TRUE(sent.get());

  auto dropped = std::async(std::launch::async, [&] { return h.Send("b"); });
  // Gives "b" time to reach the slot, so that Close meets a frame on offer. Should the sender be
  // late, Send still returns false.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  h.Close();
  EXPECT_FALSE(dropped.get());
  EXPECT_FALSE(h.Send("c"));  // at once on a closed queue
  EXPECT_EQ(h.Take(), std::nullopt);
}

TEST(HandoffTest, ASenderToDropLeavesOnWakeAndWhatWasOfferedFirstGoesFirst) {
  Handoff h;
  std::atomic<bool> stale{false};
  auto first = std::async(std::launch::async, [&] { return h.Send("old 1", [&] { return stale.load(); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // "old 1" is in the slot; "old 2" waits for it to be free.
  auto second = std::async(std::launch::async, [&] { return h.Send("old 2", [&] { return stale.load(); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stale = true;
  // Changing the flag notifies nobody; without Wake the second sender would sleep on while the
  // slot is full.
  h.Wake();
  // Waiting for this result first makes sure that "old 2" has left before "new" is offered.
  EXPECT_FALSE(second.get());
  auto fresh = std::async(std::launch::async, [&] { return h.Send("new"); });
  // What was offered before the flow went stale still goes out, ahead of what came after.
  EXPECT_EQ(h.Take(), std::optional<std::string>("old 1"));
  EXPECT_EQ(h.Take(), std::optional<std::string>("new"));
  // True although the flag is set: drop is no longer asked once the frame is in the slot.
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(fresh.get());
}

TEST(SignalQueueTest, HoldsOneSignalAndDropsTheRest) {
  SignalQueue q;
  EXPECT_TRUE(q.Put(15));
  // The refused signal must not replace the pending 15, which the next line takes.
  EXPECT_FALSE(q.Put(InterruptSignal()));
  EXPECT_EQ(q.Wait(), 15);
  // Wait emptied the slot, and the dropped signal was not kept for later.
  EXPECT_EQ(q.WaitFor(std::chrono::milliseconds(10)), std::nullopt);
  // Either order passes: Wait finds the signal already stored or is woken by Put.
  auto t = std::thread([&] { q.Put(InterruptSignal()); });
  EXPECT_EQ(q.Wait(), InterruptSignal());
  t.join();
}

}  // namespace
}  // namespace kv::websocket
