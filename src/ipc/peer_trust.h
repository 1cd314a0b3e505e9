// Who may serve the agent's pipe. Any process can create the pipe first and
// pose as the agent, so the tray checks the account of the process at the
// other end before it believes anything it says.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace kestrum::ipc {

enum class PeerTrust { System, Administrators, SameUser, Untrusted };

// Trusted peers run as the system account (the agent's service account) or
// as the tray's own user (who gains nothing by posing as the agent). Accounts
// are compared as written (SIDs on Windows, user ids elsewhere).
PeerTrust classify_peer(std::string_view peer_account, std::string_view own_account,
                        std::string_view system_account);

// Well-known SIDs a trusted pipe owner may be.
inline constexpr std::string_view kLocalSystemSid = "S-1-5-18";
inline constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";

// Trust in a Windows pipe by the SID of its owner: LocalSystem (the agent's
// service), BUILTIN\Administrators (only an elevated process can make it the
// owner) or the tray's own user. The creator of a kernel object can make only
// itself or a group it holds the owner, so a squatter running as anyone else
// cannot pass. An empty owner (none reported) is not trusted.
PeerTrust classify_pipe_owner(std::string_view owner_sid, std::string_view own_sid);

// The session services run in; no user's process runs there.
inline constexpr unsigned long kServicesSession = 0;

// Whether the process serving the connection may be believed, given the
// trust in the pipe's owner and the session of the server. Every instance of
// a named pipe shares the first instance's owner, so an owner of LocalSystem
// or Administrators says nothing about who serves this instance: on a shared
// machine another user's process may have made it. The agent's service runs
// in the services' session, which no user's process can; an agent run as the
// tray's own user may run in any session.
bool pipe_server_trusted(PeerTrust owner, unsigned long server_session);

// The error that refuses an untrusted peer, naming the account found.
Error untrusted_peer_error(std::string_view peer_account);

// The error that refuses a server outside the services' session.
Error untrusted_session_error(unsigned long server_session);

}  // namespace kestrum::ipc
