// windows.h first: the other system headers need it.
#include <windows.h>

#include <sddl.h>

#include <asio/this_coro.hpp>
#include <memory>

#include "common/win_api.h"
#include "ipc/agent_pipe.h"
#include "ipc/peer_trust.h"

namespace kestrum::ipc {

const std::string_view PIPE_NAME = R"(\\.\pipe\kestrum-agent)";

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The string SID of the user a process token runs as.
Result<std::string> token_user_sid(HANDLE process) {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw_token)) return os_error(last_error_code());
  UniqueHandle token(raw_token);
  DWORD size = 0;
  GetTokenInformation(raw_token, TokenUser, nullptr, 0, &size);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
  if (!GetTokenInformation(raw_token, TokenUser, buffer.get(), size, &size)) {
    return os_error(last_error_code());
  }
  auto* user = reinterpret_cast<TOKEN_USER*>(buffer.get());
  LPSTR text = nullptr;
  if (!ConvertSidToStringSidA(user->User.Sid, &text)) return os_error(last_error_code());
  std::string sid(text);
  LocalFree(text);
  return sid;
}

// The pipe's server must be LocalSystem or the signed-in user.
Result<void> check_server(HANDLE pipe) {
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(pipe, &pid)) return os_error(last_error_code());
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process)
    return untrusted_peer_error("process " + std::to_string(pid) + " (not inspectable)");
  auto peer = token_user_sid(process.get());
  if (!peer) return untrusted_peer_error("process " + std::to_string(pid) + " (not inspectable)");
  auto own = token_user_sid(GetCurrentProcess());
  if (!own) return own.error();
  if (classify_peer(*peer, *own, "S-1-5-18") == PeerTrust::Untrusted) {
    return untrusted_peer_error(*peer);
  }
  return {};
}

}  // namespace

asio::awaitable<Result<AgentPipe>> open_agent_pipe(std::string endpoint) {
  auto executor = co_await asio::this_coro::executor;
  std::wstring path = widen(endpoint);
  // Overlapped so the I/O completion port drives it; the quality-of-service
  // flags let the agent identify the tray's user but not act as that user.
  HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (handle == INVALID_HANDLE_VALUE) co_return os_error(last_error_code());
  UniqueHandle owned(handle);
  if (auto trusted = check_server(handle); !trusted) co_return trusted.error();
  AgentPipe pipe(executor);
  std::error_code ec;
  HANDLE raw = owned.release();
  pipe.assign(raw, ec);
  if (ec) {
    CloseHandle(raw);
    co_return os_error(ec);
  }
  co_return std::move(pipe);
}

}  // namespace kestrum::ipc
