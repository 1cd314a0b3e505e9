#include "ipc/peer_trust.h"

#if defined(_WIN32)
#include <windows.h>

#include "ipc/agent_pipe.h"
#endif

#include <gtest/gtest.h>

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

TEST(PeerTrust, OnlyTheSystemOrTheTraysOwnUserIsBelieved) {
  struct Row {
    std::string_view peer, own, system;
    PeerTrust expected;
  };
  const Row rows[] = {
      {"S-1-5-18", "S-1-5-21-1-2-3-1001", "S-1-5-18", PeerTrust::System},
      {"S-1-5-21-1-2-3-1001", "S-1-5-21-1-2-3-1001", "S-1-5-18", PeerTrust::SameUser},
      {"S-1-5-21-1-2-3-1002", "S-1-5-21-1-2-3-1001", "S-1-5-18", PeerTrust::Untrusted},
      {"S-1-5-19", "S-1-5-21-1-2-3-1001", "S-1-5-18", PeerTrust::Untrusted},  // LocalService
      {"S-1-5-18-1", "S-1-5-21-1-2-3-1001", "S-1-5-18", PeerTrust::Untrusted},
      {"", "", "S-1-5-18", PeerTrust::Untrusted},
      {"0", "1000", "0", PeerTrust::System},
      {"1000", "1000", "0", PeerTrust::SameUser},
      {"1001", "1000", "0", PeerTrust::Untrusted},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(classify_peer(row.peer, row.own, row.system), row.expected) << row.peer;
  }
  EXPECT_EQ(untrusted_peer_error("S-1-5-21-9").message(),
            "The agent pipe's server is not trusted: it runs as S-1-5-21-9");
}

TEST(PeerTrust, APipeIsBelievedByItsOwner) {
  const std::string_view own = "S-1-5-21-1-2-3-1001";
  struct Row {
    std::string_view owner;
    PeerTrust expected;
  };
  const Row rows[] = {
      {"S-1-5-18", PeerTrust::System},                // the agent's service
      {"S-1-5-32-544", PeerTrust::Administrators},    // an elevated process
      {"S-1-5-21-1-2-3-1001", PeerTrust::SameUser},   // the tray's own user
      {"S-1-5-21-1-2-3-1002", PeerTrust::Untrusted},  // another user: a squatter
      {"S-1-5-19", PeerTrust::Untrusted},             // LocalService
      {"S-1-5-20", PeerTrust::Untrusted},             // NetworkService
      {"S-1-5-32-545", PeerTrust::Untrusted},         // BUILTIN\Users
      {"S-1-1-0", PeerTrust::Untrusted},              // Everyone
      {"S-1-5-32-5440", PeerTrust::Untrusted},
      {"S-1-5-18-1", PeerTrust::Untrusted},
      {"", PeerTrust::Untrusted},  // no owner reported
  };
  for (const Row& row : rows)
    EXPECT_EQ(classify_pipe_owner(row.owner, own), row.expected) << row.owner;
  EXPECT_EQ(classify_pipe_owner("", ""), PeerTrust::Untrusted);
}

// An owner of LocalSystem or Administrators is believed only for a server in
// the services' session: another user's process can make an instance of the
// agent's own pipe, which shares its owner, but cannot run in session 0.
TEST(PeerTrust, ASystemOwnedPipeIsBelievedOnlyFromTheServicesSession) {
  struct Row {
    PeerTrust owner;
    unsigned long session;
    bool trusted;
  };
  const Row rows[] = {
      {PeerTrust::System, 0, true},          {PeerTrust::System, 1, false},
      {PeerTrust::System, 7, false},         {PeerTrust::Administrators, 0, true},
      {PeerTrust::Administrators, 2, false}, {PeerTrust::SameUser, 0, true},
      {PeerTrust::SameUser, 3, true},        {PeerTrust::Untrusted, 0, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(pipe_server_trusted(row.owner, row.session), row.trusted)
        << static_cast<int>(row.owner) << " in session " << row.session;
  }
  EXPECT_EQ(untrusted_session_error(2).message(),
            "The agent pipe's server is not trusted: it runs in session 2, not as a service");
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

TEST_F(PipeOwnerCheck, OwnedByAnotherAccountIsRefusedNamingIt) {
  std::string result = outcome({"S-1-5-21-1-2-3-4242", false});
  if (result == "(cannot serve)") GTEST_SKIP() << "Windows: an owner the creator does not hold";
  EXPECT_EQ(result, "The agent pipe's server is not trusted: it runs as S-1-5-21-1-2-3-4242");
}

// A pipe owned by LocalSystem or Administrators but served from a user's
// session, as another user's instance of the agent's pipe would be: refused.
// (Under Wine every process runs in session 1, so the service's own case,
// session 0, is the rule's test above.)
TEST_F(PipeOwnerCheck, OwnedByLocalSystemOrAdministratorsButServedFromAUserSessionIsRefused) {
  unsigned long own = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &own);
  if (own == kServicesSession) GTEST_SKIP() << "runs in the services' session";
  for (std::string sid : {"S-1-5-18", "S-1-5-32-544"}) {
    std::string result = outcome({sid, false});
    if (result == "(cannot serve)") GTEST_SKIP() << "Windows: an owner the creator does not hold";
    EXPECT_EQ(result, "The agent pipe's server is not trusted: it runs in session " +
                          std::to_string(own) + ", not as a service")
        << sid;
  }
}

TEST_F(PipeOwnerCheck, NoOwnerReportedIsRefused) {
  std::string result = outcome({"", true});
  if (result == "connected") GTEST_SKIP() << "Windows: the creator owns the pipe";
  EXPECT_EQ(result, "The agent pipe's server is not trusted: it runs as an unknown account");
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
