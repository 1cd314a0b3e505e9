// Reading status and policy messages into their records: the tray's reader
// against two general JSON libraries that parse the same lines and fill the
// same records.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ipc/messages.h"

namespace {

using kestrum::ipc::AgentStatus;
using kestrum::ipc::TrayPolicy;

// A status line with "last_checkin" present and "error" null, so each reader's optional helper
// takes both the filled and the null branch.
const std::string kStatus =
    R"({"type":"status_update","payload":{"connected":true,"last_checkin":"2026-03-02T08:15:00Z",)"
    R"("server_url":"wss://mgmt.example.com/agent","agent_version":"1.4.2","device_id":)"
    R"("6f1c2a9e-55d3-4c1b-9a1e-0c4b7f3e2d11","hostname":"PC-07.corp.example.com","error":null}})";
// A policy line with all seven flags and three optional strings, the last of them null.
const std::string kPolicy =
    R"({"type":"policy_update","payload":{"enabled":true,"show_status":true,"show_info":true,)"
    R"("allow_force_checkin":true,"allow_view_logs":true,"allow_open_dashboard":false,)"
    R"("allow_stop_agent":false,"dashboard_url":"https://mgmt.example.com/devices/6f1c2a9e",)"
    R"("tooltip_text":"Managed by Example IT","custom_icon":null}})";

// Reads the line once per iteration with the tray's reader; DoNotOptimize keeps the result from
// being optimised away.
void BM_Kestrum(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    auto message = kestrum::ipc::read_message(line);
    benchmark::DoNotOptimize(message);
  }
  // Throughput is iterations times line length, the same formula in all three benchmarks so their
  // byte rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

// A missing key and a JSON null both give nullopt; a present value of another type makes
// get<std::string> throw.
std::optional<std::string> nl_optional(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// Parses the whole line into a tree and then fills the record field by field, so the timing covers
// the lookups as well as the parse.
void BM_Nlohmann(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    auto j = nlohmann::json::parse(line);
    const auto& p = j.at("payload");
    // rfind at position 0 is a prefix test: "status_update" starts with "status" and fills
    // AgentStatus; "policy_update", or any other type, takes the policy branch.
    if (j.at("type").get<std::string>().rfind("status", 0) == 0) {
      // The values are listed in the order AgentStatus's brace initialiser takes them; several are
      // strings, so a swap here would still compile.
      AgentStatus s{p.at("connected").get<bool>(),
                    nl_optional(p, "last_checkin"),
                    p.at("server_url").get<std::string>(),
                    p.at("agent_version").get<std::string>(),
                    p.at("device_id").get<std::string>(),
                    p.at("hostname").get<std::string>(),
                    nl_optional(p, "error")};
      benchmark::DoNotOptimize(s);
    } else {
      TrayPolicy t{p.at("enabled").get<bool>(),          p.at("show_status").get<bool>(),
                   p.at("show_info").get<bool>(),        p.at("allow_force_checkin").get<bool>(),
                   p.at("allow_view_logs").get<bool>(),  p.at("allow_open_dashboard").get<bool>(),
                   p.at("allow_stop_agent").get<bool>(), nl_optional(p, "dashboard_url"),
                   nl_optional(p, "tooltip_text"),       nl_optional(p, "custom_icon")};
      benchmark::DoNotOptimize(t);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

// Absent or null gives nullopt; the string is copied by its stored length rather than up to a
// terminating zero.
std::optional<std::string> rj_optional(const rapidjson::Value& v, const char* key) {
  auto it = v.FindMember(key);
  if (it == v.MemberEnd() || it->value.IsNull()) return std::nullopt;
  return std::string(it->value.GetString(), it->value.GetStringLength());
}
std::string rj_text(const rapidjson::Value& v, const char* key) {
  const auto& s = v[key];
  return std::string(s.GetString(), s.GetStringLength());
}

// A fresh Document each iteration, so its allocation is counted just as nlohmann's parse is.
void BM_RapidJSON(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(line.data(), line.size());
    if (d.HasParseError()) state.SkipWithError("parse error");
    const auto& p = d["payload"];
    // The same prefix test on the type as in BM_Nlohmann.
    if (std::string_view(d["type"].GetString()).rfind("status", 0) == 0) {
      AgentStatus s{p["connected"].GetBool(), rj_optional(p, "last_checkin"),
                    rj_text(p, "server_url"), rj_text(p, "agent_version"),
                    rj_text(p, "device_id"),  rj_text(p, "hostname"),
                    rj_optional(p, "error")};
      benchmark::DoNotOptimize(s);
    } else {
      TrayPolicy t{p["enabled"].GetBool(),          p["show_status"].GetBool(),
                   p["show_info"].GetBool(),        p["allow_force_checkin"].GetBool(),
                   p["allow_view_logs"].GetBool(),  p["allow_open_dashboard"].GetBool(),
                   p["allow_stop_agent"].GetBool(), rj_optional(p, "dashboard_url"),
                   rj_optional(p, "tooltip_text"),  rj_optional(p, "custom_icon")};
      benchmark::DoNotOptimize(t);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

// Each reader runs on both lines, registered under names such as BM_Kestrum/status; the captured
// string is passed as the line argument.
BENCHMARK_CAPTURE(BM_Kestrum, status, kStatus);
BENCHMARK_CAPTURE(BM_RapidJSON, status, kStatus);
BENCHMARK_CAPTURE(BM_Nlohmann, status, kStatus);
BENCHMARK_CAPTURE(BM_Kestrum, policy, kPolicy);
BENCHMARK_CAPTURE(BM_RapidJSON, policy, kPolicy);
BENCHMARK_CAPTURE(BM_Nlohmann, policy, kPolicy);

}  // namespace

// Supplies main, which reads the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
