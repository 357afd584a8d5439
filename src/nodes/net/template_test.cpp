// Rendering templates against messages.
#include "nodes/net/template.h"

#include <gtest/gtest.h>

#include <fstream>

#include "runtime/testing/run_node.h"

namespace kv::nodes::net {
namespace {

using runtime::testing::OutputJson;
using runtime::testing::Ref;
using runtime::testing::RunNode;

// Runs the template node on small templates and compares the rendered text in the output message.
// The first test is a table of template, message and expected text, covering escaping, sections
// and number forms. The second covers partials read from files, a template that does not parse,
// and a missing output variable.
TEST(HttpTemplateTest, RendersTheMessage) {
  struct Case {
    std::string_view name, tmpl, msg, want;
  } cases[] = {
      {"empty template", "", R"({"a":1})", ""},
      {"missing name renders empty", "[{{nope}}]", "{}", "[]"},
      {"escaped and unescaped", "{{t}} {{{t}}} {{&t}}", R"({"t":"a & <b>"})",
       "a &amp; &lt;b&gt; a & <b> a & <b>"},
      {"dotted names", "{{user.name}}", R"({"user":{"name":"Ada"}})", "Ada"},
      {"list section", "{{#l}}<{{v}}>{{/l}}", R"({"l":[{"v":1},{"v":2}]})", "<1><2>"},
      {"skipped sections", "{{#f}}x{{/f}}{{#n}}y{{/n}}{{#e}}z{{/e}}{{#m}}w{{/m}}",
       R"({"f":false,"n":null,"e":[]})", ""},
      {"inverted", "{{^f}}no{{/f}}{{^t}}yes{{/t}}", R"({"f":false,"t":true})", "no"},
      {"numbers", "{{a}} {{b}} {{c}} {{d}} {{e}} {{f}}",
       R"({"a":42,"b":1.5,"c":1000000,"d":0.00001,"e":123456,"f":0.0001})",
       "42 1.5 1e+06 1e-05 123456 0.0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = RunNode<HttpTemplateNode, HttpTemplateConfig>(
        {{"func", c.tmpl}, {"OutRendered", Ref("html", "Message")}}, c.msg);
    ASSERT_TRUE(out.has_value()) << out.error().Message;
    EXPECT_EQ(OutputJson(*out)["html"], c.want);
  }
}

TEST(HttpTemplateTest, PartialsComeFromFilesAndBadTemplatesFail) {
  std::string dir = runtime::testing::FreshTestDir().string();
  // head is found through its .mustache extension and foot by its bare name. foot is named only
  // inside head, so it is bound only if partials are searched for further partials.
  std::ofstream(dir + "/head.mustache") << "<h1>{{title}}</h1>{{> foot}}";
  std::ofstream(dir + "/foot") << "[end]";
  setenv("CWD", dir.c_str(), 1);
  auto out = RunNode<HttpTemplateNode, HttpTemplateConfig>(
      {{"func", "{{> head}}{{> missing}}!"}, {"OutRendered", Ref("html", "Message")}}, R"({"title":"T"})");
  // The variable belongs to the whole process, so it is cleared before the first assertion that
  // could leave the test early.
  unsetenv("CWD");
  ASSERT_TRUE(out.has_value()) << out.error().Message;
  // The missing partial adds nothing and does not fail the render.
  EXPECT_EQ(OutputJson(*out)["html"], "<h1>T</h1>[end]!");

  auto bad = RunNode<HttpTemplateNode, HttpTemplateConfig>(
      {{"func", "{{#open}}never closed"}, {"OutRendered", Ref("html", "Message")}}, "{}");
  ASSERT_FALSE(bad.has_value());
  // Only the name of the unclosed section is looked for, not the renderer's full wording.
  EXPECT_NE(bad.error().Message.find("open"), std::string::npos) << bad.error().Message;
  // The template itself is valid here; the failure comes from having no variable to write to.
  auto no_out = RunNode<HttpTemplateNode, HttpTemplateConfig>({{"func", "x"}}, "{}");
  ASSERT_FALSE(no_out.has_value());
  EXPECT_EQ(no_out.error().Code, "Core.ErrMsgObject");
}

}  // namespace
}  // namespace kv::nodes::net
