/*
 * Tests the properties reader from text to typed lookups. One sample text covers the syntax and is
 * checked against a table of keys and expected values, then short texts separate real reference
 * cycles from harmless repeats. The last test goes through files in the temporary directory, first
 * with Load and then with the process-wide set, which it leaves empty. The environment variables
 * are set before the parse or load that expands them.
 */
#include "runtime/props.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace kv::runtime {
namespace {

TEST(PropsTest, ParsesTheUsualSyntax) {
  setenv("KV_PROPS_TEST_ENV", "from-env", 1);
  auto p = Properties::Parse(
      "# comment\n"
      "! also a comment\n"
      "a=1\n"
      "b : two words \n"
      "c three\n"
      "   d=spaced key line\n"
      "long=first \\\n"
      "      second\\\n"
      "third\n"
      "esc=tab\\there\\nnew \\u00e9 \\\\ end\n"
      "key\\=with\\:seps=v\n"
      "ref=${a}-${b}\n"
      "env=${KV_PROPS_TEST_ENV}/x\n"
      "missing=[${NO_SUCH_THING_KV}]\n"
      "empty=\n"
      "crlf=yes\r\n"
      "kelvardine.compress=off\n");
  ASSERT_TRUE(p.has_value()) << p.error().text;
  struct Case {
    const char* key;
    const char* want;
  } cases[] = {
      {"a", "1"},
      {"b", "two words "},
      {"c", "three"},
      {"d", "spaced key line"},
      {"long", "first secondthird"},
      {"esc", "tab\there\nnew \xc3\xa9 \\ end"},
      {"key=with:seps", "v"},
      {"ref", "1-two words "},
      {"env", "from-env/x"},
      {"missing", "[]"},
      {"empty", ""},
      {"crlf", "yes"},
      {"kelvardine.compress", "off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto v = p->GetString(c.key);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, c.want);
  }
  EXPECT_FALSE(p->GetString("nope").has_value());
  // The fallback 7 differs from the stored 1, so the result shows which path was taken; "three" is
  // present but no number.
  EXPECT_EQ(p->GetInt("a", 7), 1);
  EXPECT_EQ(p->GetInt("c", 7), 7);
  EXPECT_EQ(p->GetInt("nope", 7), 7);
  // Each default is the opposite of the expected answer, so falling back to it would fail the
  // check.
  EXPECT_FALSE(p->GetBool("kelvardine.compress", true));
  EXPECT_TRUE(p->GetBool("crlf", false));
}

TEST(PropsTest, ACycleFails) {
  EXPECT_FALSE(Properties::Parse("a=${b}\nb=${a}\n").has_value());
  EXPECT_FALSE(Properties::Parse("a=x${a}\n").has_value());
  // b is used twice side by side but never inside itself, so this must parse.
  EXPECT_TRUE(Properties::Parse("a=${b}${b}\nb=1\n").has_value());
}

TEST(PropsTest, LoadExpandsThePathAndAMissingFileLeavesTheSetEmpty) {
  std::string dir = std::getenv("TMPDIR");
  setenv("KV_PROPS_DIR", dir.c_str(), 1);
  std::ofstream(dir + "/robot.properties") << "core.net.httpin.port=9191\n";
  auto p = Properties::Load("${KV_PROPS_DIR}/robot.properties");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->GetInt("core.net.httpin.port", 9090), 9191);

  LoadProps("${KV_PROPS_DIR}/robot.properties");
  EXPECT_EQ(GetProps().GetInt("core.net.httpin.port", 9090), 9191);
  // Clears the 9191 loaded above: a failed load keeps the old set, and the checks for emptiness
  // would fail.
  SetProps({});
  LoadProps("${KV_PROPS_DIR}/absent.properties");
  EXPECT_TRUE(GetProps().empty());
  std::ofstream(dir + "/cycle.properties") << "a=${a}\n";
  LoadProps("${KV_PROPS_DIR}/cycle.properties");
  EXPECT_TRUE(GetProps().empty());
}

}  // namespace
}  // namespace kv::runtime
