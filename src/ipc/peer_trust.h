// Who may serve the agent's pipe. Any process can create the pipe first and
// pose as the agent, so the tray checks who is at the other end before it
// believes anything it says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace kestrum::ipc {

enum class PeerTrust { System, SameUser, Untrusted };

// A Unix socket's server (by user id): root (the agent's service) or the
// tray's own user (who gains nothing by posing as the agent). Accounts are
// compared as written.
PeerTrust classify_peer(std::string_view peer_account, std::string_view own_account,
                        std::string_view system_account);

// Well-known SIDs.
inline constexpr std::string_view kLocalSystemSid = "S-1-5-18";
inline constexpr std::string_view kLocalServiceSid = "S-1-5-19";
inline constexpr std::string_view kNetworkServiceSid = "S-1-5-20";
inline constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";
// A service's own SID (a virtual account, NT SERVICE\name) starts so.
inline constexpr std::string_view kServiceSidPrefix = "S-1-5-80-";

// The session services run in; no user's process runs there.
inline constexpr unsigned long kServicesSession = 0;

// The integrity level (the RID of the mandatory label) below which a
// process of the tray's own user is not believed: a Low-integrity process
// (a sandboxed browser's, say) must not pose as the agent.
inline constexpr std::uint32_t kMediumIntegrity = 0x2000;

// Whom a Windows pipe's owner makes it.
enum class PipeOwner {
  Service,         // LocalSystem, LocalService, NetworkService, a service's own SID
  Administrators,  // only an elevated process can make the group the owner
  SameUser,        // the tray's own user
  Other,           // anyone else, or none reported
};
PipeOwner classify_pipe_owner(std::string_view owner_sid, std::string_view own_sid);

// What the tray reads of a pipe's server through the handle it holds.
struct PipeServer {
  std::string owner_sid;   // empty: none reported
  std::string owner_name;  // "DOMAIN\name (SID)", the SID, or empty
  unsigned long session = 0;
  // The server process's integrity level (RID), when it could be read.
  std::optional<std::uint32_t> integrity;
};

// Nothing when the server may be believed, else why not: an owner of the
// system's kind (a service's account, the Administrators) serving from the
// services' session, or the tray's own user at Medium integrity or above.
// Every instance of a named pipe shares the first instance's owner, so the
// owner alone says nothing about who serves this instance: on a shared
// machine another user's process may have made it, which the session tells.
std::optional<Error> pipe_server_refusal(const PipeServer& server, std::string_view own_sid);

// The error that refuses an untrusted peer, naming the account found.
Error untrusted_peer_error(std::string_view peer_account);

}  // namespace kestrum::ipc
