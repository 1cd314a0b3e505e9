/*
 * Checks the writer in two ways: each request value must become one fixed compact text, and every
 * response variant, written and then read back by read_message, must equal the original. Together
 * these show that writer and reader agree on tags, field names, escaping and optional values.
 */
#include <gtest/gtest.h>

#include "ipc/messages.h"

namespace kestrum::ipc {
namespace {

// The texts the agent reads: compact, the tag under "type", nothing else.
TEST(WriteRequest, EachRequestIsItsExactText) {
  // No request carries a payload, so each text is the tag alone.
  const std::pair<IpcRequest, std::string_view> rows[] = {
      {IpcRequest::GetStatus, R"({"type":"get_status"})"},
      {IpcRequest::GetPolicy, R"({"type":"get_policy"})"},
      {IpcRequest::ForceCheckin, R"({"type":"force_checkin"})"},
      {IpcRequest::StopAgent, R"({"type":"stop_agent"})"},
      {IpcRequest::Subscribe, R"({"type":"subscribe"})"},
      {IpcRequest::Unsubscribe, R"({"type":"unsubscribe"})"},
      {IpcRequest::Ping, R"({"type":"ping"})"},
  };
  for (auto [request, text] : rows)
    EXPECT_EQ(write_request(request), text);
}

TEST(WriteResponse, RoundTripsThroughTheReader) {
  // The hostname holds a quote, a backslash, a newline and a control byte, so the round trip
  // exercises escaping; error is an empty string, which must stay distinct from the absent
  // last_checkin.
  AgentStatus status{true, std::nullopt, "wss://s", "1.0", "D-1", "h\"o\\st\n\x01", ""};
  TrayPolicy policy{false, true, false, true, false, true, false, "https://d", std::nullopt, ""};
  const IpcResponse messages[] = {
      response::Status{status},
      response::Policy{policy},
      response::Ok{},
      response::Pong{},
      response::Error{{"boom"}},
      response::Denied{{"no"}},
      response::StatusUpdate{status},
      response::PolicyUpdate{policy},
  };
  for (const IpcResponse& message : messages) {
    std::string text = write_response(message);
    auto back = read_message(text);
    ASSERT_TRUE(back) << text << ": " << back.error().message();
    EXPECT_EQ(*back, message) << text;
  }
  // Unit variants are written with no payload key.
  EXPECT_EQ(write_response(response::Ok{}), R"({"type":"ok"})");
}

}  // namespace
}  // namespace kestrum::ipc
