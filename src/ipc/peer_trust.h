// Who may serve the agent's pipe. Any process can create the pipe first and
// pose as the agent, so the tray checks the account of the process at the
// other end before it believes anything it says.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace kestrum::ipc {

enum class PeerTrust { System, SameUser, Untrusted };

// Trusted peers run as the system account (the agent's service account) or
// as the tray's own user (who gains nothing by posing as the agent). Accounts
// are compared as written (SIDs on Windows, user ids elsewhere).
PeerTrust classify_peer(std::string_view peer_account, std::string_view own_account,
                        std::string_view system_account);

// The error that refuses an untrusted peer, naming the account found.
Error untrusted_peer_error(std::string_view peer_account);

}  // namespace kestrum::ipc
