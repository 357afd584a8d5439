/*
 * Exercises the capture and inspect services by passing requests to WSClient::DoCmd, with small
 * shell scripts as the capture tool. Each script is written to the temporary folder and installed
 * through SetCaptureExe before the request is made. That path and the limits are process-wide, so
 * the fixture resets them after each of its tests. The last test checks how the tool's path is
 * derived and runs no tool.
 */
#include "agent/service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agent/ws_client.h"

namespace kv::agent {
namespace {

namespace fs = std::filesystem;

// A shell script standing in for the capture tool.
std::string Tool(const std::string& name, const std::string& body) {
  // TMPDIR must be set, because a std::string cannot be built from a null pointer.
  std::string path = std::string(std::getenv("TMPDIR")) + "/" + name;
  // The temporary stream closes at the end of this statement, so the script is complete and no
  // longer open for writing when it is run.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

class ServiceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The empty braces restore the defaults of 60000 ms and 64 MiB.
    SetCaptureLimits({});
    SetCaptureExe("");
  }

  // The response to one request, with what was printed on standard output meanwhile.
  Response Do(const Request& r, std::string* out = nullptr) {
    WSClient client(nullptr);  // DoCmd does not touch the connection
    testing::internal::CaptureStdout();
    Response resp = client.DoCmd(r);
    std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return resp;
  }
};

TEST_F(ServiceTest, DispatchesByCommandName) {
  SetCaptureExe(Tool("ok-tool", "printf 'aGVsbG8='"));
  // Names are matched with their case: "Capture_Image" gets the same answer as the unknown
  // "publish_flow", code 0 with a null message and no error.
  struct Case {
    Request req;
    std::int32_t code;
    std::string error;
    nlohmann::ordered_json message;
  } cases[] = {
      {{4, "capture_image", {{"userID", "u"}}}, 0, "", {{"image", "aGVsbG8="}}},
      {{5, "inspect_element", nullptr}, -1, "not_available", nullptr},
      {{6, "publish_flow", nullptr}, 0, "", nullptr},
      {{7, "Capture_Image", nullptr}, 0, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.req.Cmd);
    Response r = Do(c.req);
    EXPECT_EQ(r.ID, c.req.ID);
    EXPECT_EQ(r.Code, c.code);
    EXPECT_EQ(r.Error, c.error);
    EXPECT_EQ(r.Message, c.message);
  }
}

TEST_F(ServiceTest, CaptureFailuresAnswerCaptureFailed) {
  struct Case {
    std::string name;
    std::string exe;
    // Compared as a prefix of the printed line. Just the exit status row fixes the reason as well.
    std::string printed_has;
  } cases[] = {
      {"missing tool", std::string(std::getenv("TMPDIR")) + "/no-such-tool", "Capture failed: "},
      {"status 1 after printing", Tool("fails", "printf 'partial image'; exit 1"),
       "Capture failed: exit status 1"},
      {"killed", Tool("killed", "kill -9 $$"), "Capture failed: "},
      {"no capture tool path", "", "Capture failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetCaptureExe(c.exe);
    std::string printed;
    Response r = Do({9, "capture_image", nullptr}, &printed);
    EXPECT_EQ(r.Code, -1);
    EXPECT_EQ(r.Error, "capture_failed");
    EXPECT_TRUE(r.Message.is_null());
    EXPECT_TRUE(printed.starts_with(c.printed_has)) << printed;
    EXPECT_TRUE(printed.ends_with("\n")) << printed;
    // What a tool printed before it failed is dropped, not shown with the reason.
    EXPECT_EQ(printed.find("partial image"), std::string::npos);
  }
}

TEST_F(ServiceTest, EmptyOutputIsAnEmptyRecordAndStderrIsDropped) {
  SetCaptureExe(Tool("quiet", "echo noise >&2"));
  Response r = Do({1, "capture_image", nullptr});
  EXPECT_EQ(r.Code, 0);
  // An empty image is left out of the record, so the message is an empty object, which differs
  // from the null of a failure.
  EXPECT_EQ(r.Message, nlohmann::ordered_json::object());
}

TEST_F(ServiceTest, OutputIsTakenWholeAndUnchanged) {
  // More than one pipe buffer, with a line end and bytes that are not UTF-8.
  SetCaptureExe(Tool("big", "head -c 200000 /dev/zero | tr '\\0' 'A'; printf '\\n\\377'"));
  Response r = Do({1, "capture_image", nullptr});
  ASSERT_EQ(r.Code, 0);
  std::string image = r.Message["image"].get<std::string>();
  // 200000 letters, one line end and one byte 0xff make 200002, so the tail from 199998 holds two
  // letters and those last two bytes.
  EXPECT_EQ(image.size(), 200002u);
  EXPECT_EQ(image.substr(199998), std::string("AA\n\xff"));
}

TEST_F(ServiceTest, AToolThatHangsOrFloodsIsStopped) {
  struct Case {
    std::string name;
    std::string body;
    // Each row leaves the other bound far away: the hanging tools print nothing, and the flooding
    // one has 30 seconds to pass 1 MiB.
    CaptureLimits limits;
    std::string printed_has;
  } cases[] = {
      {"hangs", "exec sleep 60", {std::chrono::milliseconds(300), 1 << 20}, "did not end within 300 ms"},
      {"hangs in a child",
       "sleep 60; echo x",
       {std::chrono::milliseconds(300), 1 << 20},
       "did not end within"},
      {"floods",
       "exec cat /dev/zero",
       {std::chrono::seconds(30), 1 << 20},
       "printed more than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // c refers into the array, so the pointer difference is the row's index and each script gets
    // its own name, from "limit-0" on.
    SetCaptureExe(Tool("limit-" + std::to_string(&c - cases), c.body));
    SetCaptureLimits(c.limits);
    std::string printed;
    Response r = Do({2, "capture_image", nullptr}, &printed);
    EXPECT_EQ(r.Error, "capture_failed");
    EXPECT_NE(printed.find(c.printed_has), std::string::npos) << printed;
  }
}

TEST(ToolPathTest, CaptureToolLiesBesideTheProgram) {
  std::string cwd = fs::current_path().string();
  struct Case {
    // A non-empty self decides the folder whatever argv0 says; the rows without it show the
    // fallback, with ".." removed and relative paths joined to the current folder.
    std::string self, argv0, want;
  } cases[] = {
      {"/opt/kv/bin/kelvardine-agent", "kelvardine-agent", "/opt/kv/bin/kelvardine-capture"},
      {"/opt/kv/bin/kelvardine-agent", "/elsewhere/agent", "/opt/kv/bin/kelvardine-capture"},
      {"", "/usr/lib/kv/../kv/kelvardine-agent", "/usr/lib/kv/kelvardine-capture"},
      {"", "bin/kelvardine-agent", cwd + "/bin/kelvardine-capture"},
      {"", "kelvardine-agent", cwd + "/kelvardine-capture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.self + " " + c.argv0);
    EXPECT_EQ(CaptureExeFor(c.self, c.argv0), c.want);
  }
  SetToolPaths("ignored-bare-name");
  // Had the bare name been used, the folder would be the current one instead of the test
  // program's.
  EXPECT_EQ(fs::path(CaptureExe()).parent_path(), fs::canonical("/proc/self/exe").parent_path());
  EXPECT_EQ(InspectExe(), "");
  // This test does not use the fixture, so it has to clear the shared path itself.
  SetCaptureExe("");
}

}  // namespace
}  // namespace kv::agent
