#include "ipc/peer_trust.h"

#if defined(_WIN32)
#include <windows.h>

#include "ipc/agent_pipe.h"
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#endif

#include "ipc/connection.h"
#include "ipc/link_state.h"
#include "support/test_agent.h"

namespace kestrum::ipc {
namespace {

TEST(PeerTrust, ASocketIsBelievedFromRootOrTheTraysOwnUser) {
  struct Row {
    std::string_view peer, own;
    PeerTrust expected;
  };
  const Row rows[] = {
      {"0", "1000", PeerTrust::System},
      {"1000", "1000", PeerTrust::SameUser},
      {"1001", "1000", PeerTrust::Untrusted},
      {"", "", PeerTrust::Untrusted},
  };
  for (const Row& row : rows)
    EXPECT_EQ(classify_peer(row.peer, row.own, "0"), row.expected) << row.peer;
  EXPECT_EQ(untrusted_peer_error("uid 1001").message(),
            "The agent pipe's server is not trusted: it runs as uid 1001");
}

// A pipe is believed when a service's account or the Administrators own it
// and it is served from the services' session (another user's process can
// make an instance of the agent's own pipe, which shares its owner, but
// cannot run in session 0), or when the tray's own user owns it and serves
// it at Medium integrity or above (a sandboxed process of the user's must
// not pose as the agent). Nothing else.
TEST(PeerTrust, APipeIsBelievedByItsOwnerSessionAndIntegrity) {
  const std::string own = "S-1-5-21-1-2-3-1001";
  const std::string service = "S-1-5-80-3232-1234-5678-9012-3456";  // NT SERVICE\Kestrum
  constexpr std::uint32_t low = 0x1000, medium = 0x2000, high = 0x3000;
  struct Row {
    std::string owner;
    unsigned long session;
    std::optional<std::uint32_t> integrity;
    bool believed;
  };
  const Row rows[] = {
      {"S-1-5-18", 0, {}, true},      // LocalSystem, as a service
      {"S-1-5-19", 0, {}, true},      // LocalService
      {"S-1-5-20", 0, {}, true},      // NetworkService
      {service, 0, {}, true},         // a service's own account
      {"S-1-5-32-544", 0, {}, true},  // Administrators (an elevated service)
      {"S-1-5-18", 1, {}, false},     // ...but served from a user's session
      {"S-1-5-19", 2, {}, false},
      {service, 1, {}, false},
      {"S-1-5-32-544", 2, {}, false},
      {own, 1, medium, true},  // the tray's own user
      {own, 1, high, true},
      {own, 1, low, false},  // ...from a sandbox
      {own, 0, low, false},
      {own, 1, {}, false},                        // ...at an integrity that cannot be read
      {"S-1-5-21-1-2-3-1002", 0, medium, false},  // another user
      {"S-1-5-80", 0, {}, false},                 // no service's own SID
      {"S-1-5-32-545", 0, {}, false},             // BUILTIN\Users
      {"S-1-1-0", 0, {}, false},                  // Everyone
      {"S-1-5-18-1", 0, {}, false},
      {"", 0, {}, false},  // no owner reported
  };
  for (const Row& row : rows) {
    PipeServer server{row.owner, row.owner, row.session, row.integrity};
    EXPECT_EQ(!pipe_server_refusal(server, own).has_value(), row.believed)
        << row.owner << " in session " << row.session;
  }
  // The refusal names the owner, the session and what is missing.
  auto refusal = [&](std::string owner, unsigned long session,
                     std::optional<std::uint32_t> integrity) {
    return pipe_server_refusal({owner, owner.empty() ? "" : "NAME " + owner, session, integrity},
                               own)
        ->message();
  };
  const std::string prefix = "The agent pipe's server is not trusted: it runs as ";
  EXPECT_EQ(refusal("S-1-5-18", 2, {}), prefix + "NAME S-1-5-18 in session 2, not as a service");
  EXPECT_EQ(refusal(own, 1, low), prefix + "NAME " + own + " in session 1 at low integrity");
  EXPECT_EQ(refusal("S-1-5-21-9", 1, {}), prefix + "NAME S-1-5-21-9 in session 1");
  EXPECT_EQ(refusal("", 1, {}), prefix + "an unknown account in session 1");
}

#if defined(_WIN32)
// The pipe is opened with the rights the tray uses and never with the right
// to create instances of it (FILE_APPEND_DATA, part of GENERIC_WRITE).
TEST(PeerTrust, ThePipeIsOpenedWithoutTheRightToServeIt) {
  EXPECT_EQ(agent_pipe_access(),
            static_cast<unsigned long>(FILE_READ_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES |
                                       READ_CONTROL | SYNCHRONIZE));
  EXPECT_EQ(agent_pipe_access() & FILE_CREATE_PIPE_INSTANCE, 0u);
  EXPECT_EQ(agent_pipe_access() & (GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER), 0u);
}

// The link against pipes with different owners. Wine lets a process name
// any SID as the owner of its pipe and reports no owner for a pipe created
// without a security descriptor; Windows does neither (ERROR_INVALID_OWNER,
// and the creator as owner), so there these two cases cannot arise and
// are skipped.
class PipeOwnerCheck : public ::testing::Test {
 protected:
  // Runs the link against an agent whose pipe has `owner`; the first
  // outcome: "connected" or the connection error's text.
  std::string outcome(agent_sim::PipeOwner owner) {
    test::TestAgent agent(test::unique_endpoint(), std::move(owner));
    if (!agent.listen()) return "(cannot serve)";
    test::ScopedLogCapture logs;
    auto runtime = Runtime::create(1);
    auto [link, end] = AgentLink::create();
    spawn_agent_link(**runtime, std::move(end), agent.endpoint());
    std::string result = "(nothing)";
    test::eventually([&] {
      for (const auto& line : logs->lines()) {
        if (line == "INFO kestrum_tray::ipc::connection: Connected to agent") {
          result = "connected";
          return true;
        }
        const std::string error = "WARN kestrum_tray::ipc::connection: Connection error: ";
        if (line.rfind(error, 0) == 0) {
          result = line.substr(error.size());
          return true;
        }
      }
      return false;
    });
    (*runtime)->shutdown();
    return result;
  }
};

TEST_F(PipeOwnerCheck, OwnedByTheTraysOwnUserConnects) {
  EXPECT_EQ(outcome({}), "connected");
}

unsigned long own_session() {
  unsigned long session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return session;
}

TEST_F(PipeOwnerCheck, OwnedByAnotherAccountIsRefusedNamingIt) {
  std::string result = outcome({"S-1-5-21-1-2-3-4242", false});
  if (result == "(cannot serve)") GTEST_SKIP() << "Windows: an owner the creator does not hold";
  EXPECT_EQ(result,
            "The agent pipe's server is not trusted: it runs as S-1-5-21-1-2-3-4242 in "
            "session " +
                std::to_string(own_session()));
}

// A pipe owned by LocalSystem or Administrators but served from a user's
// session, as another user's instance of the agent's pipe would be: refused.
// (Under Wine every process runs in session 1, so the service's own case,
// session 0, is the rule's test above.)
TEST_F(PipeOwnerCheck, OwnedByAServiceAccountButServedFromAUserSessionIsRefused) {
  const unsigned long own = own_session();
  if (own == kServicesSession) GTEST_SKIP() << "runs in the services' session";
  for (std::string sid : {"S-1-5-18", "S-1-5-19", "S-1-5-80-1-2-3-4-5", "S-1-5-32-544"}) {
    std::string result = outcome({sid, false});
    if (result == "(cannot serve)") GTEST_SKIP() << "Windows: an owner the creator does not hold";
    EXPECT_EQ(result.rfind("The agent pipe's server is not trusted: it runs as ", 0), 0u) << result;
    EXPECT_NE(result.find(" in session " + std::to_string(own) + ", not as a service"),
              std::string::npos)
        << result;
  }
}

TEST_F(PipeOwnerCheck, NoOwnerReportedIsRefused) {
  std::string result = outcome({"", true});
  if (result == "connected") GTEST_SKIP() << "Windows: the creator owns the pipe";
  EXPECT_EQ(result,
            "The agent pipe's server is not trusted: it runs as an unknown account in "
            "session " +
                std::to_string(own_session()));
}
#endif

#if !defined(_WIN32)
// A server run by another user is refused: the link never reports Connected
// and logs the refusal. Needs root, to serve as another user.
TEST(PeerTrust, ASocketServedByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
  std::string path = test::unique_endpoint();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // nobody serves the socket and accepts whoever comes.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0)
      _exit(3);
    char one = 1;
    if (write(ready[1], &one, 1) != 1) _exit(4);
    for (int k = 0; k < 4; ++k) {
      int c = accept(fd, nullptr, nullptr);
      if (c >= 0) {
        const char status[] =
            "{\"type\":\"status\",\"payload\":[true,null,\"\",\"\",\"\",\"\",null]}\n";
        (void)!write(c, status, sizeof status - 1);
      }
    }
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);

  test::ScopedLogCapture logs;
  auto runtime = Runtime::create(1);
  ASSERT_TRUE(runtime);
  auto [link, end] = AgentLink::create();
  spawn_agent_link(**runtime, std::move(end), path);
  EXPECT_TRUE(logs->saw(
      "WARN kestrum_tray::ipc::connection: Connection error: The agent pipe's server is not "
      "trusted: it runs as uid 65534"));
  EXPECT_EQ(logs->count("INFO kestrum_tray::ipc::connection: Connected"), 0u);
  EXPECT_FALSE(link.snapshot().status.connected);
  (*runtime)->shutdown();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  unlink(path.c_str());
}
#endif

}  // namespace
}  // namespace kestrum::ipc
