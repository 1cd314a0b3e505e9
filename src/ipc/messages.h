// The agent protocol: requests the tray writes, messages the agent sends, and
// the two records those messages carry.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.h"

namespace kestrum::ipc {

// What the tray asks of the agent. None of the requests carries data.
enum class IpcRequest {
  GetStatus,
  GetPolicy,
  ForceCheckin,
  StopAgent,
  Subscribe,
  Unsubscribe,
  Ping
};

// The agent's report about itself.
struct AgentStatus {
  bool connected = false;
  std::optional<std::string> last_checkin;  // RFC 3339 text, kept as received
  std::string server_url;
  std::string agent_version;
  std::string device_id;
  std::string hostname;
  std::optional<std::string> error;

  friend bool operator==(const AgentStatus&, const AgentStatus&) = default;
};

// The agent's rules for what the tray shows and offers.
struct TrayPolicy {
  bool enabled = false;
  bool show_status = false;
  bool show_info = false;
  bool allow_force_checkin = false;
  bool allow_view_logs = false;
  bool allow_open_dashboard = false;
  bool allow_stop_agent = false;
  std::optional<std::string> dashboard_url;
  std::optional<std::string> tooltip_text;
  std::optional<std::string> custom_icon;

  friend bool operator==(const TrayPolicy&, const TrayPolicy&) = default;
};

// The payload of `Error` and `Denied`.
struct AgentMessage {
  std::string message;
  friend bool operator==(const AgentMessage&, const AgentMessage&) = default;
};

// One message from the agent: an answer or a pushed change. The variant's
// position is its declared order; the wrappers below keep same-typed variants
// apart.
namespace response {
struct Status {
  AgentStatus status;
  friend bool operator==(const Status&, const Status&) = default;
};
struct Policy {
  TrayPolicy policy;
  friend bool operator==(const Policy&, const Policy&) = default;
};
struct Ok {
  friend bool operator==(const Ok&, const Ok&) = default;
};
struct Pong {
  friend bool operator==(const Pong&, const Pong&) = default;
};
struct Error {
  AgentMessage payload;
  friend bool operator==(const Error&, const Error&) = default;
};
struct Denied {
  AgentMessage payload;
  friend bool operator==(const Denied&, const Denied&) = default;
};
struct StatusUpdate {
  AgentStatus status;
  friend bool operator==(const StatusUpdate&, const StatusUpdate&) = default;
};
struct PolicyUpdate {
  TrayPolicy policy;
  friend bool operator==(const PolicyUpdate&, const PolicyUpdate&) = default;
};
}  // namespace response

using IpcResponse =
    std::variant<response::Status, response::Policy, response::Ok, response::Pong, response::Error,
                 response::Denied, response::StatusUpdate, response::PolicyUpdate>;

// Each request's wire tag and its variant name for log lines, in the
// order of IpcRequest.
struct RequestInfo {
  IpcRequest request;
  std::string_view tag;   // "get_status"
  std::string_view name;  // "GetStatus"
};
inline constexpr RequestInfo kRequests[] = {
    {IpcRequest::GetStatus, "get_status", "GetStatus"},
    {IpcRequest::GetPolicy, "get_policy", "GetPolicy"},
    {IpcRequest::ForceCheckin, "force_checkin", "ForceCheckin"},
    {IpcRequest::StopAgent, "stop_agent", "StopAgent"},
    {IpcRequest::Subscribe, "subscribe", "Subscribe"},
    {IpcRequest::Unsubscribe, "unsubscribe", "Unsubscribe"},
    {IpcRequest::Ping, "ping", "Ping"},
};

// The agent's message tags, in the order of IpcResponse's variants.
inline constexpr std::array<std::string_view, std::variant_size_v<IpcResponse>> kResponseTags = {
    "status", "policy", "ok", "pong", "error", "denied", "status_update", "policy_update"};

// The request's JSON text, e.g. {"type":"get_status"}; no line end.
std::string write_request(IpcRequest request);

// The request's variant name for log lines, e.g. "GetStatus".
std::string_view request_name(IpcRequest request);

// The response's wire tag, e.g. "status_update".
std::string_view response_tag(const IpcResponse& response);

// Reads one message text. On failure the error's message is the reader's
// description followed by " at line 1 column C".
Result<IpcResponse> read_message(std::string_view text);

// Compact JSON of a message in object form: {"type":TAG} for Ok and Pong,
// otherwise {"type":TAG,"payload":{...}} with every field in declared order
// and absent optional texts as null. The tray never sends these; the sample
// agent and the message checker do.
std::string write_response(const IpcResponse& response);

// A JSON string literal for `text` (which must be UTF-8).
std::string json_quote(std::string_view text);

}  // namespace kestrum::ipc
