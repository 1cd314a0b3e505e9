/*
 * Checks the agent link as the tray sees it. AgentLink::create returns two things: a link that
 * takes snapshots and queues requests, and a LinkEnd whose state, status and policy cells and
 * request receiver belong to the link task. The tests cover the start-up values, reads after the
 * end's writes, requests before and after the end is dropped, and readers racing a status writer.
 */
#include "ipc/link_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/records.h"

namespace kestrum::ipc {
namespace {

TEST(AgentLink, StartsDisconnectedWithTheNotConnectedStatusAndStartUpPolicy) {
  auto [link, end] = AgentLink::create();
  LinkSnapshot snap = link.snapshot();
  EXPECT_EQ(snap.state, LinkState::Disconnected);
  EXPECT_FALSE(snap.status.connected);
  EXPECT_EQ(snap.status.error, "Not connected to agent");
  EXPECT_EQ(snap.status.hostname, "");
  EXPECT_FALSE(snap.status.last_checkin);
  // Stopping the agent is not offered until the agent's policy allows it.
  EXPECT_EQ(snap.policy, startup_policy());
  EXPECT_FALSE(snap.policy.allow_stop_agent);
}

TEST(AgentLink, ReadsSeeTheLinkTasksWrites) {
  auto [link, end] = AgentLink::create();
  // The policy is changed from its start-up value, so later reads can tell the written one from
  // the default.
  TrayPolicy policy = startup_policy();
  policy.enabled = false;
  end.cells.policy->write(policy);
  end.cells.state->write(LinkState::Connected);
  AgentStatus status = test::sample_status();
  end.cells.status->write(status);
  EXPECT_EQ(link.snapshot().state, LinkState::Connected);
  EXPECT_EQ(link.status_and_policy(), std::make_pair(status, policy));

  // The end of a connection: state, then status; the policy stays.
  end.cells.state->write(LinkState::Disconnected);
  // Disconnection rewrites state and status only, so the policy read afterwards is still the one
  // written above, with enabled off.
  end.cells.status->write(not_connected_status());
  LinkSnapshot snap = link.snapshot();
  EXPECT_EQ(snap.status, not_connected_status());
  EXPECT_FALSE(snap.policy.enabled);
  EXPECT_EQ(link.policy(), policy);
}

TEST(AgentLink, QueuedRequestsReachTheLinkEndAndFailOnceItIsGone) {
  auto [link, end] = AgentLink::create();
  std::vector<std::string> outcomes;
  // Each completion appends "ok" or the error message, recording both the outcome and the order.
  auto track = [&](Result<void> r) { outcomes.push_back(r ? "ok" : r.error().message()); };
  link.queue_request(IpcRequest::ForceCheckin, track);
  EXPECT_EQ(end.requests.try_receive(), IpcRequest::ForceCheckin);
  { LinkEnd gone = std::move(end); }
  // The LinkEnd was destroyed in the block above, so this request completes at once with "channel
  // closed".
  link.queue_request(IpcRequest::StopAgent, track);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "channel closed"}));
}

TEST(AgentLink, SnapshotsNeverTearARecord) {
  auto [link, end] = AgentLink::create();
  // Two statuses that differ in every field, with texts long enough that a
  // torn copy would show.
  const AgentStatus a{true,     std::string(200, 'a'), std::string(300, 'a'), "1", "A",
                      "host-a", std::nullopt};
  const AgentStatus b{false, std::nullopt, std::string(500, 'b'), "2",
                      "B",   "host-b",     std::string(100, 'b')};
  std::atomic<bool> stop{false};
  std::thread writer([&, status = end.cells.status] {
    for (int k = 0; !stop; ++k)
      status->write(k % 2 ? a : b);
  });
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      for (int k = 0; k < 20000; ++k) {
        AgentStatus s = link.snapshot().status;
        // not_connected_status also counts as a whole record, since a reader may run before the
        // writer's first write.
        if (s != a && s != b && s != not_connected_status()) ++torn;
      }
    });
  }
  for (auto& t : readers)
    t.join();
  // stop is set only after both readers finish, so the writer keeps writing through every read.
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace kestrum::ipc
