// The agent link against a real endpoint: a Unix domain socket natively, the
// named pipe under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include "ipc/agent_lines.h"
#include "ipc/connection.h"
#include "ipc/link_state.h"
#include "ipc/runtime.h"
#include "support/test_agent.h"

namespace kestrum::test {
namespace {

using ipc::AgentLink;
using ipc::IpcRequest;
using ipc::LinkState;

const std::string kStatusLine =
    R"({"type":"status","payload":{"connected":true,"last_checkin":"2026-03-02T08:15:00Z",)"
    R"("server_url":"wss://S","agent_version":"1.4.2","device_id":"D-1","hostname":"PC-07",)"
    R"("error":null}})";
const std::string kPolicyLine =
    R"({"type":"policy_update","payload":{"enabled":false,"show_status":true,"show_info":false,)"
    R"("allow_force_checkin":false,"allow_view_logs":true,"allow_open_dashboard":true,)"
    R"("allow_stop_agent":true,"dashboard_url":"https://d","tooltip_text":"Managed"}})";
const std::string kOpening =
    "{\"type\":\"subscribe\"}\n{\"type\":\"get_status\"}\n{\"type\":\"get_policy\"}\n";
const std::string kConn = "kestrum_tray::ipc::connection: ";

class Link : public ::testing::Test {
 protected:
  Link() : agent_(unique_endpoint()) {}

  void SetUp() override {
    auto runtime = ipc::Runtime::create(2);
    ASSERT_TRUE(runtime);
    runtime_ = std::move(*runtime);
    auto [link, end] = AgentLink::create();
    link_ = std::make_unique<AgentLink>(std::move(link));
    end_ = std::make_unique<ipc::LinkEnd>(std::move(end));
  }

  void TearDown() override { runtime_->shutdown(); }

  void start_link(ipc::LinkOptions options = {}) {
    ipc::spawn_agent_link(*runtime_, std::move(*end_), agent_.endpoint(), options);
  }

  // Agent listening, link started, connection accepted, opening requests read.
  void connect() {
    ASSERT_TRUE(agent_.listen());
    start_link();
    ASSERT_TRUE(agent_.accept());
    ASSERT_EQ(agent_.read_lines(3), kOpening);
  }

  TestAgent agent_;
  ScopedLogCapture logs_;
  std::unique_ptr<ipc::Runtime> runtime_;
  std::unique_ptr<AgentLink> link_;
  std::unique_ptr<ipc::LinkEnd> end_;
};

TEST_F(Link, OpensWithSubscribeGetStatusGetPolicyAndMirrorsWhatArrives) {
  connect();
  EXPECT_TRUE(eventually([&] { return link_->snapshot().state == LinkState::Connected; }));
  // Connected, but the agent has not answered: still the not-connected status.
  EXPECT_EQ(link_->snapshot().status, ipc::not_connected_status());
  EXPECT_TRUE(logs_->saw("INFO " + kConn + "Connecting to agent at " + agent_.endpoint()));
  EXPECT_TRUE(logs_->saw("INFO " + kConn + "Connected to agent"));

  // A carriage return before the line feed, blank and white-space lines.
  ASSERT_TRUE(agent_.send(kStatusLine + "\r\n\n   \n\t \r\n" + kPolicyLine + "\n"));
  ASSERT_TRUE(eventually([&] { return !link_->snapshot().policy.enabled; }));
  auto snap = link_->snapshot();
  EXPECT_TRUE(snap.status.connected);
  EXPECT_EQ(snap.status.hostname, "PC-07");
  EXPECT_EQ(snap.policy.tooltip_text, "Managed");
  EXPECT_EQ(logs_->count("WARN"), 0u);
  EXPECT_TRUE(logs_->saw("DEBUG " + kConn + "Updated status: connected=true"));
  EXPECT_TRUE(logs_->saw("DEBUG " + kConn + "Updated policy: enabled=false"));
}

TEST_F(Link, InvalidLinesAreLoggedWholeAndTheConnectionStays) {
  connect();
  ASSERT_TRUE(
      agent_.send("{\"type\":\"ok\"} x\n{\"type\":\"denied\",\"payload\":{\"message\":\"no\"}}\n"));
  EXPECT_TRUE(logs_->saw("WARN " + kConn +
                         "Invalid response: trailing characters at line 1 column 15 - "
                         "{\"type\":\"ok\"} x"));
  ASSERT_TRUE(agent_.send(kStatusLine + "\n"));
  ASSERT_TRUE(eventually([&] { return link_->snapshot().status.connected; }));
  // The denial changed nothing and said nothing.
  EXPECT_EQ(logs_->count("WARN"), 1u);
  EXPECT_EQ(link_->snapshot().policy, ipc::startup_policy());
  EXPECT_EQ(logs_->count("INFO " + kConn + "Disconnected"), 0u);
}

TEST_F(Link, AgentHangingUpResetsTheStatusAndKeepsThePolicy) {
  connect();
  ASSERT_TRUE(agent_.send(kPolicyLine + "\n" + kStatusLine + "\n"));
  ASSERT_TRUE(eventually([&] { return link_->snapshot().status.connected; }));
  agent_.hang_up();
  ASSERT_TRUE(logs_->saw("INFO " + kConn + "Disconnected from agent"));
  ASSERT_TRUE(eventually([&] {
    auto s = link_->snapshot();
    return s.state == LinkState::Disconnected && s.status == ipc::not_connected_status();
  }));
  EXPECT_FALSE(link_->snapshot().policy.enabled);
}

TEST_F(Link, AgentDisconnectingBeforeClosingIsAnEndOfStreamToo) {
  connect();
  agent_.hang_up(/*disconnect_first=*/true);
  EXPECT_TRUE(logs_->saw("INFO " + kConn + "Disconnected from agent"));
  EXPECT_EQ(logs_->count("WARN"), 0u);
}

TEST_F(Link, APartialLastLineIsStillALine) {
  connect();
  ASSERT_TRUE(agent_.send(kStatusLine));  // no line feed
  agent_.hang_up();
  ASSERT_TRUE(logs_->saw("DEBUG " + kConn + "Updated status: connected=true"));
  EXPECT_TRUE(logs_->saw("INFO " + kConn + "Disconnected from agent"));
}

TEST_F(Link, BytesThatAreNotUtf8EndTheConnection) {
  connect();
  ASSERT_TRUE(agent_.send("{\"type\":\"ok\"}\xff\n"));
  EXPECT_TRUE(logs_->saw("WARN " + kConn + "Connection error: stream did not contain valid UTF-8"));
  EXPECT_TRUE(eventually([&] { return link_->snapshot().state == LinkState::Disconnected; }));
}

TEST_F(Link, LongLinesArriveWhole) {
  connect();
  std::string host(100000, 'h');
  std::string line = kStatusLine;
  line.replace(line.find("PC-07"), 5, host);
  ASSERT_TRUE(agent_.send(line + "\n"));
  EXPECT_TRUE(eventually([&] { return link_->snapshot().status.hostname == host; }));
}

TEST_F(Link, ALineOfTheLimitIsReadAndOneByteMoreEndsTheConnection) {
  // A limit of this test's own: the program's is 1 MiB.
  const std::size_t limit = 512;
  ASSERT_TRUE(agent_.listen());
  start_link({50ms, limit});
  ASSERT_TRUE(agent_.accept());
  ASSERT_EQ(agent_.read_lines(3), kOpening);
  // Exactly the limit before the line feed: the status, padded with spaces.
  ASSERT_TRUE(agent_.send(kStatusLine + std::string(limit - kStatusLine.size(), ' ') + "\n"));
  ASSERT_TRUE(eventually([&] { return link_->snapshot().status.connected; }));

  // One byte more, and no line feed ever: the connection ends as the limit
  // is passed, and nothing of that line reaches the cells.
  std::string longer = kPolicyLine + std::string(limit + 1 - kPolicyLine.size(), ' ');
  (void)agent_.send(longer);
  EXPECT_TRUE(logs_->saw("WARN " + kConn +
                         "Connection error: The agent sent a line longer than 512 bytes"));
  EXPECT_TRUE(eventually([&] {
    auto s = link_->snapshot();
    return s.state != LinkState::Connected && s.status == ipc::not_connected_status();
  }));
  EXPECT_EQ(link_->snapshot().policy, ipc::startup_policy());

  // The next connection works.
  ASSERT_TRUE(agent_.accept());
  ASSERT_EQ(agent_.read_lines(3), kOpening);
  ASSERT_TRUE(agent_.send(kPolicyLine + "\n"));
  EXPECT_TRUE(eventually([&] { return !link_->snapshot().policy.enabled; }));
}

// A request the link cannot send now is dropped with a WARN: a click made
// while the agent is away must not stop an agent that starts later.
TEST_F(Link, RequestsMadeWhileTheAgentIsAwayAreDroppedNeverWrittenToALaterAgent) {
  start_link({50ms});
  ASSERT_TRUE(eventually([&] { return logs_->count("WARN " + kConn + "Connection error: ") > 0; }));
  link_->queue_request(IpcRequest::StopAgent, [](Result<void>) {});
  link_->queue_request(IpcRequest::ForceCheckin, [](Result<void>) {});
  EXPECT_TRUE(logs_->saw("WARN " + kConn + "Not connected to the agent: StopAgent not sent"));
  EXPECT_TRUE(logs_->saw("WARN " + kConn + "Not connected to the agent: ForceCheckin not sent"));
  // The agent comes: the opening requests, then only what was asked since.
  ASSERT_TRUE(agent_.listen());
  ASSERT_TRUE(agent_.accept());
  ASSERT_EQ(agent_.read_lines(3), kOpening);
  link_->queue_request(IpcRequest::ForceCheckin, [](Result<void>) {});
  EXPECT_EQ(agent_.read_lines(1), "{\"type\":\"force_checkin\"}\n");
  EXPECT_EQ(logs_->count("WARN " + kConn + "Not connected to the agent: "), 2u);
}

// While the agent is away the tray is woken once, and the log says so once;
// afterwards only for what the tray shows: a status or policy that differs,
// the end of a connection (state and status in one wake).
TEST_F(Link, WakesTheTrayAndLogsOnlyWhatChanges) {
  std::atomic<int> wakes{0};
  {
    auto [link, end] = AgentLink::create([&wakes] { ++wakes; });
    link_ = std::make_unique<AgentLink>(std::move(link));
    end_ = std::make_unique<ipc::LinkEnd>(std::move(end));
  }
  const std::string connecting = kConn + "Connecting to agent at ";
  start_link({20ms});
  ASSERT_TRUE(eventually([&] { return logs_->count("DEBUG " + connecting) >= 5; }));
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(logs_->count("INFO " + connecting), 1u);
  EXPECT_EQ(logs_->count("WARN " + kConn + "Connection error: "), 1u);

  ASSERT_TRUE(agent_.listen());
  ASSERT_TRUE(agent_.accept());
  ASSERT_EQ(agent_.read_lines(3), kOpening);
  // The streak ends with one line that counts it, before "Connected".
  ASSERT_TRUE(logs_->saw("INFO " + kConn + "Connected to agent"));
  auto lines = logs_->lines();
  auto connected = std::find(lines.begin(), lines.end(), "INFO " + kConn + "Connected to agent");
  ASSERT_NE(connected, lines.begin());
  EXPECT_EQ((connected - 1)->rfind("INFO " + kConn + "The connection error repeated on ", 0), 0u)
      << *(connected - 1);
  EXPECT_EQ(wakes, 1);  // the pipe alone shows nothing new

  ASSERT_TRUE(agent_.send(kStatusLine + "\n" + kStatusLine + "\n" + kPolicyLine + "\n"));
  ASSERT_TRUE(eventually([&] { return !link_->snapshot().policy.enabled; }));
  EXPECT_TRUE(eventually([&] { return wakes == 3; }));  // the status once, the policy

  agent_.stop_listening();
  agent_.hang_up();
  ASSERT_TRUE(eventually([&] { return logs_->count("DEBUG " + connecting) >= 8; }));
  EXPECT_EQ(wakes, 4);
  EXPECT_EQ(logs_->count("INFO " + connecting), 2u);  // after the connection, once
}

TEST_F(Link, RequestsQueuedDuringAConnectionAreWrittenInOrder) {
  connect();
  for (IpcRequest r : {IpcRequest::ForceCheckin, IpcRequest::StopAgent, IpcRequest::ForceCheckin}) {
    link_->queue_request(r, [](Result<void>) {});
  }
  EXPECT_EQ(
      agent_.read_lines(3),
      "{\"type\":\"force_checkin\"}\n{\"type\":\"stop_agent\"}\n{\"type\":\"force_checkin\"}\n");
}

TEST_F(Link, ShutdownEndsTheLinkWithoutAFarewell) {
  connect();
  runtime_->shutdown();
  // The agent sees the end of the stream and nothing else.
  EXPECT_EQ(agent_.read_lines(1), "");
  EXPECT_EQ(logs_->count("INFO " + kConn + "Disconnected"), 0u);
  // With the link gone, requests fail.
  std::string outcome;
  link_->queue_request(IpcRequest::ForceCheckin,
                       [&](Result<void> r) { outcome = r ? "ok" : r.error().message(); });
  EXPECT_EQ(outcome, "channel closed");
}

}  // namespace
}  // namespace kestrum::test
