#include <cstdio>

#include "ipc/messages.h"

namespace kestrum::ipc {

std::string_view write_request(IpcRequest request) {
  switch (request) {
    case IpcRequest::GetStatus:
      return R"({"type":"get_status"})";
    case IpcRequest::GetPolicy:
      return R"({"type":"get_policy"})";
    case IpcRequest::ForceCheckin:
      return R"({"type":"force_checkin"})";
    case IpcRequest::StopAgent:
      return R"({"type":"stop_agent"})";
    case IpcRequest::Subscribe:
      return R"({"type":"subscribe"})";
    case IpcRequest::Unsubscribe:
      return R"({"type":"unsubscribe"})";
    case IpcRequest::Ping:
      return R"({"type":"ping"})";
  }
  return {};
}

std::string_view request_name(IpcRequest request) {
  switch (request) {
    case IpcRequest::GetStatus:
      return "GetStatus";
    case IpcRequest::GetPolicy:
      return "GetPolicy";
    case IpcRequest::ForceCheckin:
      return "ForceCheckin";
    case IpcRequest::StopAgent:
      return "StopAgent";
    case IpcRequest::Subscribe:
      return "Subscribe";
    case IpcRequest::Unsubscribe:
      return "Unsubscribe";
    case IpcRequest::Ping:
      return "Ping";
  }
  return {};
}

std::string_view response_tag(const IpcResponse& response) {
  static constexpr std::string_view kTags[] = {
      "status", "policy", "ok", "pong", "error", "denied", "status_update", "policy_update"};
  return kTags[response.index()];
}

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

namespace {

class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  void key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += json_quote(name);
    out_ += ':';
  }
  void field(std::string_view name, bool value) {
    key(name);
    out_ += value ? "true" : "false";
  }
  void field(std::string_view name, const std::string& value) {
    key(name);
    out_ += json_quote(value);
  }
  void field(std::string_view name, const std::optional<std::string>& value) {
    key(name);
    out_ += value ? json_quote(*value) : "null";
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void write_payload(std::string& out, const AgentStatus& s) {
  ObjectWriter w(out);
  w.field("connected", s.connected);
  w.field("last_checkin", s.last_checkin);
  w.field("server_url", s.server_url);
  w.field("agent_version", s.agent_version);
  w.field("device_id", s.device_id);
  w.field("hostname", s.hostname);
  w.field("error", s.error);
}

void write_payload(std::string& out, const TrayPolicy& p) {
  ObjectWriter w(out);
  w.field("enabled", p.enabled);
  w.field("show_status", p.show_status);
  w.field("show_info", p.show_info);
  w.field("allow_force_checkin", p.allow_force_checkin);
  w.field("allow_view_logs", p.allow_view_logs);
  w.field("allow_open_dashboard", p.allow_open_dashboard);
  w.field("allow_stop_agent", p.allow_stop_agent);
  w.field("dashboard_url", p.dashboard_url);
  w.field("tooltip_text", p.tooltip_text);
  w.field("custom_icon", p.custom_icon);
}

void write_payload(std::string& out, const AgentMessage& m) {
  ObjectWriter w(out);
  w.field("message", m.message);
}

struct PayloadOf {
  std::string& out;
  void operator()(const response::Status& r) { write_payload(out, r.status); }
  void operator()(const response::StatusUpdate& r) { write_payload(out, r.status); }
  void operator()(const response::Policy& r) { write_payload(out, r.policy); }
  void operator()(const response::PolicyUpdate& r) { write_payload(out, r.policy); }
  void operator()(const response::Error& r) { write_payload(out, r.payload); }
  void operator()(const response::Denied& r) { write_payload(out, r.payload); }
  void operator()(const response::Ok&) {}
  void operator()(const response::Pong&) {}
};

}  // namespace

std::string write_response(const IpcResponse& response) {
  std::string out;
  {
    ObjectWriter w(out);
    w.key("type");
    out += json_quote(response_tag(response));
    if (!std::holds_alternative<response::Ok>(response) &&
        !std::holds_alternative<response::Pong>(response)) {
      w.key("payload");
      std::visit(PayloadOf{out}, response);
    }
  }
  return out;
}

}  // namespace kestrum::ipc
