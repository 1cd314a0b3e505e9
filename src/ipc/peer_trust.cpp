/*
 * Decides whether the process serving the agent's socket or pipe may be believed, and builds the
 * refusal text when it may not. A Unix peer is judged by account name alone. A Windows pipe server
 * is judged first by the class of its owner SID, then by session for service-type owners or by
 * integrity level for the tray's own user. Every refusal starts with the kRefused prefix, followed
 * by who the server runs as.
 */
#include "ipc/peer_trust.h"

#include <string>

namespace kestrum::ipc {
namespace {

constexpr std::string_view kRefused = "The agent pipe's server is not trusted: ";

// Maps a mandatory-label RID to a level name by band, e.g. 0x1000 through 0x1fff is "low";
// anything from 0x4000 up is named "system".
std::string integrity_name(std::uint32_t rid) {
  if (rid < 0x1000) return "untrusted";
  if (rid < 0x2000) return "low";
  if (rid < 0x3000) return "medium";
  if (rid < 0x4000) return "high";
  return "system";
}

}  // namespace

PeerTrust classify_peer(std::string_view peer_account, std::string_view own_account,
                        std::string_view system_account) {
  // An empty peer account is refused before any comparison, so an empty own or system account can
  // never match it.
  if (peer_account.empty()) return PeerTrust::Untrusted;
  if (peer_account == system_account) return PeerTrust::System;
  if (peer_account == own_account) return PeerTrust::SameUser;
  return PeerTrust::Untrusted;
}

PipeOwner classify_pipe_owner(std::string_view owner_sid, std::string_view own_sid) {
  if (owner_sid.empty()) return PipeOwner::Other;
  // A service SID must have something after the prefix; the bare "S-1-5-80-" alone does not count
  // as a service.
  if (owner_sid == kLocalSystemSid || owner_sid == kLocalServiceSid ||
      owner_sid == kNetworkServiceSid ||
      (owner_sid.substr(0, kServiceSidPrefix.size()) == kServiceSidPrefix &&
       owner_sid.size() > kServiceSidPrefix.size())) {
    return PipeOwner::Service;
  }
  if (owner_sid == kAdministratorsSid) return PipeOwner::Administrators;
  if (owner_sid == own_sid) return PipeOwner::SameUser;
  return PipeOwner::Other;
}

std::optional<Error> pipe_server_refusal(const PipeServer& server, std::string_view own_sid) {
  std::string who = "it runs as ";
  // `who` reads, for example, "it runs as DOMAIN\name (SID) in session 1", and every refusal below
  // uses it.
  who += server.owner_name.empty() ? std::string("an unknown account") : server.owner_name;
  who += " in session " + std::to_string(server.session);
  switch (classify_pipe_owner(server.owner_sid, own_sid)) {
    case PipeOwner::Service:
    case PipeOwner::Administrators:
      // A system-kind owner is believed only in the services' session; the same owner in a user's
      // session is refused.
      if (server.session == kServicesSession) return std::nullopt;
      return Error(std::string(kRefused) + who + ", not as a service");
    case PipeOwner::SameUser:
      // An integrity level that could not be read is refused rather than assumed to be Medium.
      if (!server.integrity)
        return Error(std::string(kRefused) + who + ", at an integrity unknown");
      // Medium (0x2000) and above pass; a process at 0x1000 is refused with "at low integrity".
      if (*server.integrity >= kMediumIntegrity) return std::nullopt;
      return Error(std::string(kRefused) + who + " at " + integrity_name(*server.integrity) +
                   " integrity");
    case PipeOwner::Other:
      break;
  }
  // Any other owner gets only the prefix and `who`.
  return Error(std::string(kRefused) + who);
}

Error untrusted_peer_error(std::string_view peer_account) {
  std::string message(kRefused);
  message += "it runs as ";
  message += peer_account.empty() ? std::string_view("an unknown account") : peer_account;
  return Error(std::move(message));
}

}  // namespace kestrum::ipc
