/*
 * Tests the agent-line handler. trim_unicode_whitespace strips Unicode white space at both ends
 * only. handle_agent_line reads one line through the cells of a fresh AgentLink pair, then updates
 * the shared policy or logs, and it fails only on bad UTF-8. Log lines are checked through a
 * ScopedLogCapture set up before the link.
 */
#include "ipc/agent_lines.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace kestrum::ipc {
namespace {

TEST(TrimUnicodeWhitespace, TrimsEveryWhiteSpaceCharacterAtBothEnds) {
  EXPECT_EQ(trim_unicode_whitespace(" \t\r\n{}\r\n"), "{}");
  // NBSP, ideographic space, line separator, NEL; inner ones stay.
  EXPECT_EQ(trim_unicode_whitespace("\xC2\xA0\xE3\x80\x80{ \xC2\xA0}\xE2\x80\xA8\xC2\x85"),
            "{ \xC2\xA0}");
  // Not white space: zero-width space, BOM.
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x8B{}\xEF\xBB\xBF"), "\xE2\x80\x8B{}\xEF\xBB\xBF");
  EXPECT_EQ(trim_unicode_whitespace(" \xE2\x80\x83 "), "");
}

TEST(HandleAgentLine, ActsOnEachKindOfLine) {
  test::ScopedLogCapture logs;
  auto [link, end] = AgentLink::create();
  const LinkCells& cells = end.cells;

  // A line of only white space and the pong reply both succeed without writing a log line, as the
  // three expected log lines show.
  EXPECT_TRUE(handle_agent_line(" \r\n", cells));
  EXPECT_TRUE(handle_agent_line("{\"type\":\"pong\"}\n", cells));
  EXPECT_TRUE(
      handle_agent_line("{\"type\":\"policy\",\"payload\":[false,true,true,true,true,true,"
                        "true,null,null,null]}\r\n",
                        cells));
  // The policy update goes in through end.cells yet shows on link.policy(), so both halves of the
  // pair read the same state.
  EXPECT_FALSE(link.policy().enabled);
  EXPECT_TRUE(handle_agent_line("garbage\n", cells));
  // Escape sequences an agent sends never reach a terminal showing the log.
  EXPECT_TRUE(
      handle_agent_line("\x1b]0;owned\x07\xC2\x9B"
                        "2J\n",
                        cells));
  // This is the only failing case: the bytes are not valid UTF-8, so the error comes from reading
  // the stream rather than from JSON, and nothing is logged for it.
  auto bad = handle_agent_line("{\"type\":\"ok\"}\xC3\n", cells);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "stream did not contain valid UTF-8");
  EXPECT_EQ(logs->lines(),
            (std::vector<std::string>{
                "DEBUG kestrum_tray::ipc::connection: Updated policy: enabled=false",
                "WARN kestrum_tray::ipc::connection: Invalid response: expected value at line 1 "
                "column 1 - garbage",
                "WARN kestrum_tray::ipc::connection: Invalid response: expected value at line 1 "
                "column 1 - \\u{1b}]0;owned\\u{7}\\u{9b}2J"}));
}

TEST(HandleAgentLine, ALongInvalidLineIsLoggedCutWithTheCountLeftOut) {
  test::ScopedLogCapture logs;
  auto [link, end] = AgentLink::create();
  // 3000 bytes; the cut at 1024 would fall inside the two-byte character
  // at bytes 1023 and 1024, so the line keeps 1023 bytes.
  std::string text = std::string(1023, 'g') + "\xC3\xA9" + std::string(1975, 'h');
  // Even a long invalid line succeeds; the log keeps 1023 bytes and reports 3000 - 1023 = 1977
  // left out.
  ASSERT_TRUE(handle_agent_line(text + "\n", end.cells));
  EXPECT_EQ(logs->lines(),
            std::vector<std::string>{"WARN kestrum_tray::ipc::connection: Invalid response: "
                                     "expected value at line 1 column 1 - " +
                                     std::string(1023, 'g') + "... (1977 bytes left out)"});
}

}  // namespace
}  // namespace kestrum::ipc
