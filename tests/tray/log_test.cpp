/*
 * Tests the log layer's pure pieces and its exit paths: line formatting with and without ANSI
 * colour, the filter built from an environment value, escaping and truncation of outside text,
 * finish writing to both the log and a stream, and the panic handler's exit code. Table tests
 * print the failing row through the << after each expectation.
 */
#include "common/log.h"

#include <gtest/gtest.h>

#include "main/entry.h"
#include "support/log_capture.h"

#include <stdexcept>
#include <thread>

namespace kestrum::log {
namespace {

using namespace std::chrono;

TEST(LogLine, FormatWithAndWithoutColour) {
  // A fixed instant with six fractional digits, so the expected timestamps show microsecond
  // formatting.
  auto t = sys_days(year_month_day(year(2026), month(5), day(13))) + hours(14) + minutes(21) +
           seconds(51) + microseconds(123456);
  // Without colour the level name is padded to five characters, hence the two spaces before INFO.
  EXPECT_EQ(format_line(t, Level::Info, kEntry, "Kestrum Tray starting...", false),
            "2026-05-13T14:21:51.123456Z  INFO kestrum_tray: Kestrum Tray starting...\n");
  EXPECT_EQ(format_line(t, Level::Error, kTray, "x", false),
            "2026-05-13T14:21:51.123456Z ERROR kestrum_tray::tray: x\n");
  EXPECT_EQ(format_line(t, Level::Warn, kTray, "w", true),
            "\x1b[2m2026-05-13T14:21:51.123456Z\x1b[0m \x1b[33m WARN\x1b[0m "
            "\x1b[2mkestrum_tray::tray:\x1b[0m w\n");
  struct Row {
    Level level;
    std::string_view text;
  };
  // For the remaining levels only the colour code and padded name are checked, not the whole line.
  for (Row r : {Row{Level::Trace, "\x1b[35mTRACE"}, Row{Level::Debug, "\x1b[34mDEBUG"},
                Row{Level::Info, "\x1b[32m INFO"}, Row{Level::Error, "\x1b[31mERROR"}}) {
    EXPECT_NE(format_line(t, r.level, kEntry, "", true).find(r.text), std::string::npos);
  }
}

TEST(LogFilter, DirectivesAndFallbacks) {
  struct Row {
    std::optional<std::string_view> value;
    Level level;
    std::string_view target;
    bool passes;
  };
  // Each row gives the environment value (nullopt when unset), an event's level and target, and
  // whether the event passes. An unset value lets Info and above through for the tray's targets
  // only, an empty value lets nothing through, and an invalid value falls back to that default.
  const Row rows[] = {
      {std::nullopt, Level::Info, kTray, true},
      {std::nullopt, Level::Debug, kTray, false},
      {std::nullopt, Level::Error, "asio", false},
      {"kestrum_tray=debug", Level::Debug, kMenu, true},
      {"kestrum_tray=debug", Level::Trace, kMenu, false},
      {"kestrum_tray=loud", Level::Debug, kMenu, false},  // invalid: default
      {"kestrum_tray=loud", Level::Info, kMenu, true},
      {"", Level::Error, kEntry, false},  // empty: nothing at all
      {"warn", Level::Warn, "anything", true},
      {"warn", Level::Info, kEntry, false},
      {"kestrum_tray=4", Level::Debug, kTray, true},
      {"kestrum_tray=0", Level::Error, kTray, false},
      {"kestrum_tray=info,kestrum_tray::ipc=trace", Level::Trace, kConnection, true},
      {"kestrum_tray=info,kestrum_tray::ipc=trace", Level::Debug, kTray, false},
      {"kestrum_tray::ipc=off,kestrum_tray=debug", Level::Error, kConnection, false},
      {",,kestrum_tray=debug,", Level::Debug, kTray, true},
      {"kestrum_tray=debug,=info", Level::Debug, kTray, false},  // one bad item: default
      {"\xff", Level::Info, kTray, true},                        // not UTF-8: default
      // A bare word is a level or nothing: typos fall back to the default
      // instead of switching everything off.
      {"inf", Level::Info, kTray, true},
      {"inf", Level::Debug, kTray, false},
      {"loud", Level::Warn, kConnection, true},
      {"kestrum_tray", Level::Debug, kTray, false},
      {"kestrum_tray=debug,inf", Level::Debug, kTray, false},
      {"DEBUG", Level::Debug, "anything", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Filter::from_env(row.value).enabled(row.level, row.target), row.passes)
        << (row.value ? std::string(*row.value) : "(absent)") << " " << static_cast<int>(row.level)
        << " " << row.target;
  }
}

TEST(LogLine, AgentTextHasItsControlCharactersEscaped) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"plain text, tab\tand \xC3\xA9\xE2\x82\xAC", "plain text, tab\tand \xC3\xA9\xE2\x82\xAC"},
      {"\x1b[2J\x1b[1;1Hfake", "\\u{1b}[2J\\u{1b}[1;1Hfake"},
      {"a\rb\nc\x7f", "a\\u{d}b\\u{a}c\\u{7f}"},
      {std::string_view("\0x", 2), "\\u{0}x"},
      {"\xC2\x9B"
       "31m \xC2\x85 \xC2\xA0",
       "\\u{9b}31m \\u{85} \xC2\xA0"},  // C1; NBSP stays
  };
  for (auto [text, logged] : rows)
    EXPECT_EQ(escape_controls(text), logged) << text;
}

TEST(LogLine, AgentTextIsCutAtOneKibibyteWithTheCountLeftOut) {
  // Exactly 1024 bytes pass untouched; one more byte is cut off, and the count of dropped bytes is
  // reported.
  EXPECT_EQ(outside_text(std::string(1024, 'a')), std::string(1024, 'a'));
  EXPECT_EQ(outside_text(std::string(1025, 'a')), std::string(1024, 'a') + "... (1 bytes left out)");
  // The cut is made on the input bytes before escaping: of 5000 escape characters, 1024 are kept
  // and each is written as a six-character escape, and 5000 - 1024 = 3976 are reported as left
  // out.
  EXPECT_EQ(outside_text(std::string(5000, '\x1b')), [] {
    std::string s;
    for (int k = 0; k < 1024; ++k)
      s += "\\u{1b}";
    return s;
  }() + "... (3976 bytes left out)");
}

TEST(Finish, SuccessAndFailure) {
  test::ScopedLogCapture logs;
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  // An empty error means success: exit code 0, and nothing is written to the stream.
  EXPECT_EQ(finish({}, err), 0);
  Error failure =
      Error("The notification area is gone. (os error 1)").context("Failed to create tray icon");
  EXPECT_EQ(finish(failure, err), 1);
  // Across both calls the log holds one exiting line and the error with only its outermost
  // context, while the stream holds the full chain.
  EXPECT_EQ(logs->lines(),
            (std::vector<std::string>{
                "INFO kestrum_tray: Kestrum Tray exiting",
                "ERROR kestrum_tray: Tray application error: Failed to create tray icon"}));
  std::rewind(err);
  char buffer[512] = {};
  std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, err);
  std::fclose(err);
  EXPECT_EQ(
      std::string(buffer, n),
      "Error: Failed to create tray icon\n\nCaused by:\n    The notification area is gone. (os "
      "error 1)\n");
}

}  // namespace
}  // namespace kestrum::log

namespace kestrum {
namespace {

TEST(PanicDeathTest, AnEscapingExceptionEndsTheProcessWith101AndNamesTheThread) {
  // The threadsafe style re-runs the test binary for the child, which this test needs because the
  // child starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must exit with code 101 and print this text to stderr; a thread without a name is
  // reported as <unnamed>.
  EXPECT_EXIT(
      {
        install_panic_handler();
        // An exception that nothing catches, on a thread of its own.
        std::thread([] { throw std::runtime_error("broken invariant"); }).join();
      },
      ::testing::ExitedWithCode(101), "thread '<unnamed>' panicked: broken invariant");
}

}  // namespace
}  // namespace kestrum
