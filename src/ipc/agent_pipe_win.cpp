// windows.h first: the other system headers need it.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <asio/this_coro.hpp>
#include <cstdint>
#include <memory>
#include <optional>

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

// "DOMAIN\name (SID)" where the account can be looked up, else the SID.
std::string account_name(PSID sid, const std::string& text) {
  wchar_t name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) return text;
  std::string account = narrow(domain);
  if (!account.empty()) account += '\\';
  return account + narrow(name) + " (" + text + ")";
}

// The integrity level (the RID of its mandatory label) of the process that
// serves the pipe, when it can be read.
std::optional<std::uint32_t> server_integrity(HANDLE pipe) {
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(pipe, &pid)) return std::nullopt;
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &raw_token)) return std::nullopt;
  UniqueHandle token(raw_token);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenIntegrityLevel, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
  if (!GetTokenInformation(token.get(), TokenIntegrityLevel, buffer.get(), size, &size))
    return std::nullopt;
  PSID label = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.get())->Label.Sid;
  UCHAR count = *GetSidSubAuthorityCount(label);
  if (count == 0) return std::nullopt;
  return static_cast<std::uint32_t>(*GetSidSubAuthority(label, count - 1u));
}

// Who serves the pipe, read through the handle we hold (opened with
// READ_CONTROL): its owner, the server's session, and, for a pipe of the
// tray's own user, the server's integrity. An ordinary user may not open a
// service's process token, so asking who the server process runs as would
// refuse the genuine agent; the owner can always be read.
Result<void> check_server(HANDLE pipe) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD status = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                 nullptr, nullptr, nullptr, &descriptor);
  if (status != ERROR_SUCCESS)
    return os_error(std::error_code(static_cast<int>(status), std::system_category()));
  std::unique_ptr<void, decltype(&LocalFree)> held(descriptor, &LocalFree);
  PipeServer server;
  // Windows gives every kernel object an owner; none at all is refused.
  if (owner != nullptr) {
    auto text = sid_text(owner);
    if (!text) return text.error();
    server.owner_sid = std::move(*text);
    server.owner_name = account_name(owner, server.owner_sid);
  }
  auto own = current_user_sid();
  if (!own) return own.error();
  if (!GetNamedPipeServerSessionId(pipe, &server.session)) return os_error(last_error_code());
  if (classify_pipe_owner(server.owner_sid, *own) == PipeOwner::SameUser) {
    server.integrity = server_integrity(pipe);
  }
  if (auto refusal = pipe_server_refusal(server, *own)) return *refusal;
  return {};
}

}  // namespace

unsigned long agent_pipe_access() {
  // The rights the tray uses, one by one. Never GENERIC_WRITE: it holds
  // FILE_APPEND_DATA, which on a pipe is FILE_CREATE_PIPE_INSTANCE, and an
  // agent that lets users open its pipe with it lets any of them serve
  // instances of it.
  return FILE_READ_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
}

asio::awaitable<Result<AgentPipe>> open_agent_pipe(std::string endpoint) {
  auto executor = co_await asio::this_coro::executor;
  std::wstring path = widen(endpoint);
  // Overlapped so the I/O completion port drives it; the quality-of-service
  // flags let the agent identify the tray's user but not act as that user.
  // Not inheritable (no security attributes): nothing the tray starts holds
  // it.
  HANDLE handle =
      CreateFileW(path.c_str(), agent_pipe_access(), 0, nullptr, OPEN_EXISTING,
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
