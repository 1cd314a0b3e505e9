// Each record of the agent protocol as one table of its fields in declared
// order: the message reader, the writer and the sample agent all go by it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/messages.h"

namespace kestrum::ipc {

enum class FieldKind { Bool, Text, OptionalText };

// One field: its wire name, its kind, and the member that holds it.
template <typename Record>
struct Field {
  std::string_view name;
  FieldKind kind;
  bool Record::*flag = nullptr;
  std::string Record::*text = nullptr;
  std::optional<std::string> Record::*optional_text = nullptr;
};

template <typename Record>
constexpr Field<Record> flag_field(std::string_view name, bool Record::*member) {
  return {name, FieldKind::Bool, member, nullptr, nullptr};
}
template <typename Record>
constexpr Field<Record> text_field(std::string_view name, std::string Record::*member) {
  return {name, FieldKind::Text, nullptr, member, nullptr};
}
template <typename Record>
constexpr Field<Record> optional_text_field(std::string_view name,
                                            std::optional<std::string> Record::*member) {
  return {name, FieldKind::OptionalText, nullptr, nullptr, member};
}

// A record's name (as error texts give it) and its fields.
template <typename Record, std::size_t N>
struct RecordLayout {
  std::string_view name;
  std::array<Field<Record>, N> fields;
};

inline constexpr RecordLayout<AgentStatus, 7> kStatusRecord{
    "AgentStatus",
    {{
        flag_field("connected", &AgentStatus::connected),
        optional_text_field("last_checkin", &AgentStatus::last_checkin),
        text_field("server_url", &AgentStatus::server_url),
        text_field("agent_version", &AgentStatus::agent_version),
        text_field("device_id", &AgentStatus::device_id),
        text_field("hostname", &AgentStatus::hostname),
        optional_text_field("error", &AgentStatus::error),
    }}};

inline constexpr RecordLayout<TrayPolicy, 10> kPolicyRecord{
    "TrayPolicy",
    {{
        flag_field("enabled", &TrayPolicy::enabled),
        flag_field("show_status", &TrayPolicy::show_status),
        flag_field("show_info", &TrayPolicy::show_info),
        flag_field("allow_force_checkin", &TrayPolicy::allow_force_checkin),
        flag_field("allow_view_logs", &TrayPolicy::allow_view_logs),
        flag_field("allow_open_dashboard", &TrayPolicy::allow_open_dashboard),
        flag_field("allow_stop_agent", &TrayPolicy::allow_stop_agent),
        optional_text_field("dashboard_url", &TrayPolicy::dashboard_url),
        optional_text_field("tooltip_text", &TrayPolicy::tooltip_text),
        optional_text_field("custom_icon", &TrayPolicy::custom_icon),
    }}};

// The payload of Error and Denied.
inline constexpr RecordLayout<AgentMessage, 1> kMessageRecord{
    "AgentMessage", {{text_field("message", &AgentMessage::message)}}};

// The field of `layout` named `name`, or null.
template <typename Record, std::size_t N>
constexpr const Field<Record>* find_field(const RecordLayout<Record, N>& layout,
                                          std::string_view name) {
  for (const Field<Record>& field : layout.fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

}  // namespace kestrum::ipc
