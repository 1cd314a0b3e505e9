#include <windows.h>

#include <sddl.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/overlapped_ptr.hpp>
#include <utility>

#include "common/win_api.h"
#include "tools/agent_sim/agent_listener.h"

namespace kestrum::agent_sim {
namespace {

// Waits, overlapped, for a client to connect to one pipe instance.
template <typename Token>
auto async_connect_pipe(ipc::AgentPipe& pipe, Token&& token) {
  return asio::async_initiate<Token, void(std::error_code)>(
      [&pipe](auto handler) {
        asio::windows::overlapped_ptr op(
            pipe.get_executor(), [h = std::move(handler)](std::error_code ec, std::size_t) mutable {
              std::move(h)(ec);
            });
        BOOL ok = ConnectNamedPipe(pipe.native_handle(), op.get());
        DWORD error = GetLastError();
        if (!ok && error != ERROR_IO_PENDING) {
          // A client that connected between creation and this call is fine.
          op.complete(error == ERROR_PIPE_CONNECTED
                          ? std::error_code()
                          : std::error_code(static_cast<int>(error), std::system_category()),
                      0);
        } else {
          op.release();
        }
      },
      token);
}

class PipeListener final : public AgentListener {
 public:
  PipeListener(asio::any_io_executor executor, std::wstring name)
      : executor_(std::move(executor)), name_(std::move(name)) {}

  // The security descriptor every instance is created with; none: the
  // system's default.
  Result<void> set_owner(const PipeOwner& owner) {
    if (owner.system_default) return {};
    auto self = current_user_sid();
    if (!self) return self.error();
    std::wstring own = widen(*self);
    std::wstring sid = owner.sid.empty() ? own : widen(owner.sid);
    // Interactive users get what a client needs (0x120083: FILE_READ_DATA,
    // FILE_WRITE_DATA, FILE_READ_ATTRIBUTES, READ_CONTROL, SYNCHRONIZE) and
    // never FILE_CREATE_PIPE_INSTANCE, which GENERIC_WRITE would hold: with
    // it any of them could serve instances of this pipe.
    std::wstring sddl = L"O:" + sid + L"D:(A;;GA;;;SY)(A;;GA;;;" + own + L")(A;;0x120083;;;IU)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
      return ipc::os_error(last_error_code());
    }
    descriptor_.reset(descriptor);
    return {};
  }
  ~PipeListener() override { close(); }

  // Creates the instance that waits for the next client, so that the pipe
  // exists (and a client's open succeeds) whenever the listener is open.
  // The first is created only if the pipe does not exist yet: a process
  // that made it first would own it and every later instance.
  Result<void> create_instance() {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor_.get(), FALSE};
    DWORD first = std::exchange(first_instance_, false) ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0;
    HANDLE h =
        CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | first,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                         65536, 65536, 0, descriptor_ ? &attributes : nullptr);
    if (h == INVALID_HANDLE_VALUE) return ipc::os_error(last_error_code());
    next_ = std::make_unique<ipc::AgentPipe>(executor_);
    std::error_code ec;
    next_->assign(h, ec);
    if (ec) {
      CloseHandle(h);
      next_.reset();
      return ipc::os_error(ec);
    }
    return {};
  }

  asio::awaitable<Result<ipc::AgentPipe>> accept() override {
    if (!next_) co_return Error("The listener is closed");
    auto [ec] =
        co_await async_connect_pipe(*next_, asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return ipc::os_error(ec);
    if (!next_) co_return Error("The listener is closed");
    ipc::AgentPipe connected = std::move(*next_);
    next_.reset();
    if (auto r = create_instance(); !r) co_return r.error();
    co_return std::move(connected);
  }

  void close() override {
    if (!next_) return;
    std::error_code ignored;
    next_->close(ignored);
    next_.reset();
  }

 private:
  asio::any_io_executor executor_;
  std::wstring name_;
  std::unique_ptr<void, decltype(&LocalFree)> descriptor_{nullptr, &LocalFree};
  std::unique_ptr<ipc::AgentPipe> next_;
  bool first_instance_ = true;
};

}  // namespace

void disconnect(ipc::AgentPipe& connection) {
  if (connection.is_open()) DisconnectNamedPipe(connection.native_handle());
  std::error_code ignored;
  connection.close(ignored);
}

Result<std::unique_ptr<AgentListener>> AgentListener::open(asio::any_io_executor executor,
                                                           const std::string& endpoint,
                                                           const PipeOwner& owner) {
  auto listener = std::make_unique<PipeListener>(std::move(executor), widen(endpoint));
  if (auto r = listener->set_owner(owner); !r) return r.error().context("Cannot serve " + endpoint);
  if (auto r = listener->create_instance(); !r)
    return r.error().context("Cannot serve " + endpoint);
  std::unique_ptr<AgentListener> out = std::move(listener);
  return out;
}

}  // namespace kestrum::agent_sim
