#include "ipc/peer_trust.h"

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
#include "test_agent.h"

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

  auto logs = std::make_shared<test::LogCapture>();
  log::ScopedSinkForTesting scoped(logs);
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
