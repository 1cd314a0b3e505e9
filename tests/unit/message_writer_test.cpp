#include <gtest/gtest.h>

#include "ipc/messages.h"

namespace kestrum::ipc {
namespace {

TEST(WriteRequest, EachRequestIsItsExactTextAndName) {
  struct Row {
    IpcRequest request;
    std::string_view text;
    std::string_view name;
  };
  const Row rows[] = {
      {IpcRequest::GetStatus, R"({"type":"get_status"})", "GetStatus"},
      {IpcRequest::GetPolicy, R"({"type":"get_policy"})", "GetPolicy"},
      {IpcRequest::ForceCheckin, R"({"type":"force_checkin"})", "ForceCheckin"},
      {IpcRequest::StopAgent, R"({"type":"stop_agent"})", "StopAgent"},
      {IpcRequest::Subscribe, R"({"type":"subscribe"})", "Subscribe"},
      {IpcRequest::Unsubscribe, R"({"type":"unsubscribe"})", "Unsubscribe"},
      {IpcRequest::Ping, R"({"type":"ping"})", "Ping"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(write_request(row.request), row.text);
    EXPECT_EQ(request_name(row.request), row.name);
  }
}

TEST(WriteResponse, RoundTripsThroughTheReader) {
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
  EXPECT_EQ(write_response(response::Ok{}), R"({"type":"ok"})");
}

}  // namespace
}  // namespace kestrum::ipc
