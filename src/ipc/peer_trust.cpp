#include "ipc/peer_trust.h"

#include <string>

namespace kestrum::ipc {

PeerTrust classify_peer(std::string_view peer_account, std::string_view own_account,
                        std::string_view system_account) {
  if (peer_account.empty()) return PeerTrust::Untrusted;
  if (peer_account == system_account) return PeerTrust::System;
  if (peer_account == own_account) return PeerTrust::SameUser;
  return PeerTrust::Untrusted;
}

PeerTrust classify_pipe_owner(std::string_view owner_sid, std::string_view own_sid) {
  if (owner_sid.empty()) return PeerTrust::Untrusted;
  if (owner_sid == kLocalSystemSid) return PeerTrust::System;
  if (owner_sid == kAdministratorsSid) return PeerTrust::Administrators;
  if (owner_sid == own_sid) return PeerTrust::SameUser;
  return PeerTrust::Untrusted;
}

bool pipe_server_trusted(PeerTrust owner, unsigned long server_session) {
  switch (owner) {
    case PeerTrust::SameUser:
      return true;
    case PeerTrust::System:
    case PeerTrust::Administrators:
      return server_session == kServicesSession;
    case PeerTrust::Untrusted:
      break;
  }
  return false;
}

Error untrusted_session_error(unsigned long server_session) {
  return Error("The agent pipe's server is not trusted: it runs in session " +
               std::to_string(server_session) + ", not as a service");
}

Error untrusted_peer_error(std::string_view peer_account) {
  std::string message = "The agent pipe's server is not trusted: it runs as ";
  message += peer_account.empty() ? std::string_view("an unknown account") : peer_account;
  return Error(std::move(message));
}

}  // namespace kestrum::ipc
