/*
 * Checks both directions of the line protocol. Incoming text has to be one whole JSON object
 * within a depth limit, with bad UTF-8 repaired before it is parsed. The emit tests write through
 * a Channel onto two captured descriptors and read lines back from each, which tells a message
 * that was sent from one that was refused.
 */
#include "core/channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/harness.h"

namespace vanu {
namespace {

using test::Capture;

TEST(RequestLine, AcceptsOnlyJsonObjects) {
  struct Case {
    std::string line;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {R"({"cmd":"ping"})", true},
      {"{\"cmd\":\"ping\"}\r", true},
      {"", false},
      {"\r", false},
      {"[1,2]", false},
      {"12", false},
      {"null", false},
      {"{\"cmd\":", false},
      {"{\"a\":1} trailing", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parseRequestLine(c.line).has_value(), c.accepted) << c.line;
}

TEST(RequestLine, NestingLimit) {
  const auto nested = [](int depth) {
    return "{\"id\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  // The enclosing object counts as a level too: MAX_JSON_DEPTH - 1 arrays inside it just reach the
  // limit, and one more passes it.
  EXPECT_TRUE(parseRequestLine(nested(MAX_JSON_DEPTH - 1)));
  EXPECT_FALSE(parseRequestLine(nested(MAX_JSON_DEPTH)));
  EXPECT_FALSE(parseRequestLine(std::string(100000, '[')));
}

TEST(RequestLine, RepairsUtf8BeforeParsing) {
  EXPECT_EQ(repairUtf8("ok \xc3\xa9"), "ok \xc3\xa9");
  EXPECT_EQ(repairUtf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(repairUtf8("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // an encoded surrogate
  // A sequence cut short by the end is replaced as a whole, two bytes by one U+FFFD, whereas the
  // surrogate above costs one for each of its three bytes.
  EXPECT_EQ(repairUtf8("end\xe2\x82"), "end\xEF\xBF\xBD");
  auto request = parseRequestLine("{\"id\":\"x\xc0y\"}");
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["id"], "x\xEF\xBF\xBDy");
}

TEST(Emit, WritesOneCompactLine) {
  Capture out, err;
  Channel channel(out.fd(), err.fd());
  channel.emit(json{{"ok", true}, {"text", "line\nbreak"}, {"list", {1, 2}}});
  auto lines = out.waitForLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(json::parse(lines[0]), (json{{"ok", true}, {"text", "line\nbreak"}, {"list", {1, 2}}}));
  // No value holds a space, so one found here could only come from the formatting.
  EXPECT_EQ(lines[0].find(' '), std::string::npos);
}

TEST(Emit, UnencodableMessageNamesItsKeysOnStandardError) {
  Capture out, err;
  Channel channel(out.fd(), err.fd());
  // JSON has no form for NaN or infinity. The report names top-level keys only: "deep" is missing
  // from it.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    channel.emit(json{{"id", 1}, {"ok", true}, {"value", {{"deep", bad}}}});
  }
  json deep = json::array();
  for (int i = 0; i < MAX_JSON_DEPTH + 5; ++i) deep = json::array({std::move(deep)});
  channel.emit(json{{"id", std::move(deep)}});
  channel.emit(json{{"ok", true}});
  // The three refused messages leave nothing on the output, not even part of a line, so the first
  // line to arrive is the good one sent last.
  EXPECT_EQ(out.waitForLines(1), std::vector<std::string>{R"({"ok":true})"});
  EXPECT_EQ(err.waitForLines(3), (std::vector<std::string>{R"(vanu-helper: could not encode ["id", "ok", "value"])",
                                                           R"(vanu-helper: could not encode ["id", "ok", "value"])",
                                                           R"(vanu-helper: could not encode ["id"])"}));
}

}  // namespace
}  // namespace vanu
