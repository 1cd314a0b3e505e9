// Hostile input: the reader must answer, not crash, and do so in one pass.
#include <gtest/gtest.h>

#include <string>

#include "ipc/line_framer.h"
#include "ipc/messages.h"
#include "json_tree.h"

namespace kestrum::test {
namespace {

// Concatenates `times` copies of piece; reserve makes one allocation for the large inputs below.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t k = 0; k < times; ++k)
    out += piece;
  return out;
}

TEST(Robustness, DeepNestingIsRefusedWhereReadAndSkippedElsewhere) {
  const std::size_t depth = 10000;
  std::string deep = repeat("[", depth) + repeat("]", depth);
  std::string deep_objects = repeat(R"({"k":)", depth) + "1" + repeat("}", depth);
  // Under payload the arrays are read and hit the recursion limit.
  EXPECT_EQ(outcome(R"({"payload":)" + deep + R"(,"type":"pong"})"),
            "ERR recursion limit exceeded");
  // Under an unknown key the same depth, arrays or objects alike, is skipped without a depth
  // error.
  EXPECT_EQ(outcome(R"({"x":)" + deep + R"(,"type":"pong"})"), R"(OK {"type":"pong"})");
  EXPECT_EQ(outcome(R"({"x":)" + deep_objects + R"(,"type":"pong"})"), R"(OK {"type":"pong"})");
  // As a whole message the array form is tried, and its first element, itself an array, is refused
  // as a tag at once, whether the arrays are closed or not.
  EXPECT_EQ(outcome(deep), "ERR invalid type: sequence, expected variant identifier");
  EXPECT_EQ(outcome(repeat("[", depth)), "ERR invalid type: sequence, expected variant identifier");
  // Unclosed arrays under a skipped key run out at the end of input, before any depth error.
  EXPECT_EQ(outcome(R"({"x":)" + repeat("[", depth)), "ERR EOF while parsing a list");
}

TEST(Robustness, LongNumbers) {
  std::string digits = "1" + repeat("0", 10000);
  // As a payload the integer is out of range; after `0.` its digits round to 0.1, and as a
  // negative exponent the value becomes 0.0; under a skipped key it only needs to be well formed.
  EXPECT_EQ(outcome(R"({"type":"ok","payload":)" + digits + "}"), "ERR number out of range");
  EXPECT_EQ(outcome(R"({"type":"ok","payload":0.)" + digits + "}"),
            "ERR invalid type: floating point `0.1`, expected unit variant IpcResponse::Ok");
  EXPECT_EQ(outcome(R"({"type":"ok","payload":1e-)" + digits + "}"),
            "ERR invalid type: floating point `0.0`, expected unit variant IpcResponse::Ok");
  EXPECT_EQ(outcome(R"({"skip":)" + digits + R"(,"type":"ok"})"), R"(OK {"type":"ok"})");
}

// A payload before its tag is held only as far as a record can read it; what
// it reports must not depend on that.
TEST(Robustness, APayloadHeldBeforeItsTagReportsWhatItHolds) {
  struct Row {
    std::string line, error;
  };
  // Each payload precedes its tag and holds more than a record would read: extra elements, nested
  // unknown values, or wrong types deep down. The error still names the full length, the repeated
  // key or the actual type.
  const Row rows[] = {
      {R"({"payload":[true,null,"a","b","c","d",null,1,2,3,4,5,6,7,8,9,10,11,12,13],"type":"status"})",
       "invalid length 20, expected 7 elements in sequence at line 1 column 89"},
      {R"({"payload":{"connected":true,"x":[[1]],"connected":[1]},"type":"status"})",
       "duplicate field `connected` at line 1 column 71"},
      {R"({"payload":{"connected":[[1]],"hostname":{"a":[]}},"type":"status"})",
       "invalid type: sequence, expected a boolean at line 1 column 66"},
      {R"({"payload":{"z":1,"message":{"a":[1,2]}},"type":"error"})",
       "invalid type: map, expected a string at line 1 column 55"},
      {R"({"payload":[[[[1]]]],"type":"ok"})",
       "invalid type: sequence, expected unit variant IpcResponse::Ok at line 1 column 32"},
  };
  // The whole error text, position included, is compared.
  for (const Row& row : rows) {
    auto message = ipc::read_message(row.line);
    ASSERT_FALSE(message) << row.line;
    EXPECT_EQ(message.error().message(), row.error);
  }
}

// A text as long as the link hands the reader at most (the line limit).
TEST(Robustness, ATextOfTheLineLimit) {
  // The reader is called directly here, so only the text, not the line around it, is of the
  // limit's size.
  const std::size_t size = ipc::MAX_LINE_LENGTH;
  std::string big(size, 'x');
  auto message = ipc::read_message(R"({"type":"error","payload":{"message":")" + big + R"("}})");
  ASSERT_TRUE(message);
  EXPECT_EQ(std::get<ipc::response::Error>(*message).payload.message.size(), size);

  // An unknown tag is quoted in its error, which is therefore longer than the tag.
  auto unknown = ipc::read_message(R"({"type":")" + big + R"("})");
  ASSERT_FALSE(unknown);
  EXPECT_GT(unknown.error().message().size(), size);
}

TEST(Robustness, EveryTruncationOfValidMessagesIsAnError) {
  // The three messages are a status record with a unicode escape, a policy placed before an
  // object-form tag with a surrogate pair, and an array-form denied carrying skipped values.
  const std::string messages[] = {
      R"({"type":"status","payload":{"connected":true,"last_checkin":"2026-03-02T08:15:00Z",)"
      R"("server_url":"wss://S","agent_version":"1.4.2","device_id":"D","hostname":"PC\u00e9",)"
      R"("error":null}})",
      R"({"payload":{"enabled":true,"show_status":true,"show_info":false,"allow_force_checkin":)"
      R"(true,"allow_view_logs":true,"allow_open_dashboard":true,"allow_stop_agent":false,)"
      R"("dashboard_url":"https://d/\ud83d\ude00","tooltip_text":null,"custom_icon":null},)"
      R"("type":{"policy_update":null}})",
      R"(["denied",{"message":"no","x":[1.5e3,-0,{"y":null}]}])",
  };
  for (const std::string& full : messages) {
    ASSERT_TRUE(ipc::read_message(full)) << full;
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
      // cut starts at zero, so the empty prefix is tried and the full text is not.
      std::string_view prefix(full.data(), cut);
      auto result = ipc::read_message(prefix);
      EXPECT_FALSE(result) << prefix;
      if (!result) {
        const std::string& text = result.error().message();
        // Cut inside a skipped number, the number itself is malformed.
        bool eof = text.find("EOF while parsing") != std::string::npos;
        // rfind at position 0 tests that the text begins with the phrase.
        bool number = text.rfind("invalid number", 0) == 0;
        EXPECT_TRUE(eof || number) << prefix << " -> " << text;
      }
    }
  }
}

}  // namespace
}  // namespace kestrum::test
