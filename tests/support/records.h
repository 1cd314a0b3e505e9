// The agent records the tests share: what a real agent reports when it
// reaches its server.
#pragma once

#include "ipc/messages.h"

namespace kestrum::test {

// Connected to wss://mgmt.example.com:8443/ws, version 1.4.2, device D-1 on
// host PC-07, no check-in yet, no error.
inline ipc::AgentStatus sample_status() {
  ipc::AgentStatus status;
  status.connected = true;
  status.server_url = "wss://mgmt.example.com:8443/ws";
  status.agent_version = "1.4.2";
  status.device_id = "D-1";
  status.hostname = "PC-07";
  return status;
}

}  // namespace kestrum::test
