/*
 * Builds the starting values of the link's shared state and the tray's read-and-request handle on
 * it. create makes three shared cells, one each for link state, agent status and tray policy, plus
 * a request queue. It gives the link task a LinkEnd with the same cells, the wake callback and the
 * queue's receiving end. The tray's AgentLink keeps the cells and the sending end, reading copies
 * through Cell::read and queueing requests.
 */
#include "ipc/link_state.h"

namespace kestrum::ipc {

AgentStatus not_connected_status() {
  AgentStatus status;
  status.connected = false;
  status.error = "Not connected to agent";
  return status;
}

TrayPolicy startup_policy() {
  TrayPolicy policy;
  policy.enabled = true;
  policy.show_status = true;
  policy.show_info = true;
  policy.allow_force_checkin = true;
  policy.allow_view_logs = true;
  policy.allow_open_dashboard = true;
  // Of the fields set here, allow_stop_agent is the only one left false.
  policy.allow_stop_agent = false;
  return policy;
}

AgentLink::AgentLink(std::shared_ptr<Cell<LinkState>> state,
                     std::shared_ptr<Cell<AgentStatus>> status,
                     std::shared_ptr<Cell<TrayPolicy>> policy, RequestSender requests)
    : state_(std::move(state)),
      status_(std::move(status)),
      policy_(std::move(policy)),
      requests_(std::move(requests)) {}

std::pair<AgentLink, LinkEnd> AgentLink::create(std::function<void()> wake,
                                                std::size_t capacity, std::size_t max_waiting) {
  auto state = std::make_shared<Cell<LinkState>>(LinkState::Disconnected);
  auto status = std::make_shared<Cell<AgentStatus>>(not_connected_status());
  auto policy = std::make_shared<Cell<TrayPolicy>>(startup_policy());
  auto [sender, receiver] = make_request_queue(capacity, max_waiting);
  // Both sides share the same cell pointers, so the link task's writes reach the tray's reads.
  LinkEnd end{{state, status, policy, std::move(wake)}, std::move(receiver)};
  return {AgentLink(state, status, policy, std::move(sender)), std::move(end)};
}

LinkSnapshot AgentLink::snapshot() const {
  LinkSnapshot snap;
  snap.state = state_->read();
  snap.status = status_->read();
  snap.policy = policy_->read();
  return snap;
}

std::pair<AgentStatus, TrayPolicy> AgentLink::status_and_policy() const {
  // Status is read before policy, in separate locks, so the pair is not one atomic view.
  AgentStatus status = status_->read();
  return {std::move(status), policy_->read()};
}

TrayPolicy AgentLink::policy() const {
  return policy_->read();
}

LinkState AgentLink::link_state() const {
  return state_->read();
}

void AgentLink::queue_request(IpcRequest request, SendCompletion done) const {
  // send runs on a copy; the member sender is never passed to send itself.
  RequestSender clone = requests_;
  clone.send(request, std::move(done));
}

}  // namespace kestrum::ipc
