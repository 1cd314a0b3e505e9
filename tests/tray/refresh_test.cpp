// refresh_tray and the menu actions, with recording fakes of the tray's
// services and a real link state.
#include "tray/refresh.h"

#include <gtest/gtest.h>

#include <deque>

#include "../link/test_agent.h"
#include "ipc/link_state.h"
#include "ipc/runtime.h"

namespace kestrum::tray {
namespace {

using ipc::LinkState;
using test::eventually;
using test::LogCapture;

struct FakeIcon : TrayIcon {
  std::vector<std::string> calls;
  bool refuse_image = false;
  Result<void> set_image(const StatusImage& image) override {
    if (refuse_image) return Error("The handle is invalid. (os error 6)");
    calls.push_back("image " + std::string(icon_state_name(image.state)));
    return {};
  }
  Result<void> set_tooltip(std::string_view text) override {
    calls.push_back("tooltip " + std::string(text));
    return {};
  }
  void set_menu(const menu::MenuModel& model) override {
    std::string text = "menu";
    for (const auto& e : model) {
      if (e.id) text += " " + *e.id;
    }
    calls.push_back(text);
  }
};

struct FakeClicks : MenuClicks {
  std::deque<std::string> pending;
  std::optional<std::string> try_take() override {
    if (pending.empty()) return std::nullopt;
    std::string id = pending.front();
    pending.pop_front();
    return id;
  }
};

struct FakeLoop : LoopControl {
  int waits = 0;
  std::optional<int> exit_code;
  void set_wait() override { ++waits; }
  void request_exit(int code) override { exit_code = code; }
};

struct FakeLauncher : Launcher {
  std::vector<std::string> calls;
  bool start_program(std::string_view program, std::string_view argument) override {
    calls.push_back("start " + std::string(program) + " " + std::string(argument));
    return true;
  }
  bool open_address(std::string_view address) override {
    calls.push_back("open " + std::string(address));
    return true;
  }
};

class Refresh : public ::testing::Test {
 protected:
  Refresh()
      : logs_(std::make_shared<LogCapture>()),
        scoped_(logs_),
        runtime_(std::move(*ipc::Runtime::create(1))),
        created_(ipc::AgentLink::create([this] { ++wakes_; })),
        end_(std::move(created_.second)),
        state_{*runtime_, icon_, clicks_, launcher_, created_.first} {}

  // Sets what the link reports, as the link task would.
  void agent(LinkState link, bool connected, std::string server = "wss://mgmt.example:8443/ws",
             std::optional<std::string> error = std::nullopt) {
    end_.cells.state->write(link);
    end_.cells.status->write(
        {connected, {}, std::move(server), "1.4.2", "D", "PC", std::move(error)});
  }
  void run() { refresh_tray(state_, loop_); }
  std::vector<std::string> take_calls() { return std::exchange(icon_.calls, {}); }

  std::shared_ptr<LogCapture> logs_;
  log::ScopedSinkForTesting scoped_;
  std::unique_ptr<ipc::Runtime> runtime_;
  std::atomic<int> wakes_{0};
  std::pair<ipc::AgentLink, ipc::LinkEnd> created_;
  ipc::LinkEnd end_;
  FakeIcon icon_;
  FakeClicks clicks_;
  FakeLauncher launcher_;
  FakeLoop loop_;
  TrayLoopState state_;
};

TEST_F(Refresh, TheLookFollowsTheLinkAndTheAgent) {
  struct Row {
    LinkState link;
    bool connected;
    std::optional<std::string> error;
    std::vector<std::string> expected;
  };
  // Each row follows the previous one; the menu changes with `connected`.
  const Row rows[] = {
      {LinkState::Connecting, false, {}, {}},  // as at start-up: nothing to do
      {LinkState::Disconnected, false, {}, {"image Disabled", "tooltip Kestrum - Disabled"}},
      {LinkState::Connected, false, {}, {"image Error", "tooltip Kestrum - Error: Unknown"}},
      {LinkState::Connected,
       true,
       {},
       {"image Connected", "tooltip Kestrum - Connected to mgmt.example:8443",
        "menu force_checkin view_logs open_dashboard exit_tray"}},
      {LinkState::Connected, true, "ignored", {}},
      {LinkState::Connecting,
       true,
       {},
       {"image Reconnecting", "tooltip Kestrum - Reconnecting..."}},
      {LinkState::Connected,
       false,
       "Server unreachable",
       {"image Error", "tooltip Kestrum - Error: Server unreachable",
        "menu force_checkin view_logs open_dashboard exit_tray"}},
      // The error text changes but the look does not: the tooltip stays.
      {LinkState::Connected, false, "Another error", {}},
  };
  for (const Row& row : rows) {
    agent(row.link, row.connected, "wss://mgmt.example:8443/ws", row.error);
    run();
    EXPECT_EQ(take_calls(), row.expected);
  }
  EXPECT_GT(loop_.waits, 0);
}

TEST_F(Refresh, TooltipHost) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"wss://mgmt.example:8443/ws", "mgmt.example:8443"},
      {"https://", ""},
      {"no-slash-at-all", "no-slash-at-all"},
      {"a/b", "a/b"},
      {"//host", "host"},
  };
  for (auto [url, host] : rows)
    EXPECT_EQ(tooltip_host(url), host) << url;
}

TEST_F(Refresh, ThePolicyReachesTheMenuOnlyWhenConnectedFlips) {
  agent(LinkState::Connected, true);
  run();
  take_calls();
  ipc::TrayPolicy policy = ipc::startup_policy();
  policy.allow_stop_agent = true;
  end_.cells.policy->write(policy);
  run();
  EXPECT_EQ(take_calls(), std::vector<std::string>{});
  agent(LinkState::Disconnected, false);
  run();
  EXPECT_EQ(take_calls(), (std::vector<std::string>{
                              "image Disabled", "tooltip Kestrum - Disabled",
                              "menu force_checkin view_logs open_dashboard stop_agent exit_tray"}));
}

TEST_F(Refresh, OneClickPerRun) {
  clicks_.pending = {"view_logs", "view_logs"};
  run();
  EXPECT_EQ(launcher_.calls,
            std::vector<std::string>{R"(start explorer C:\ProgramData\Kestrum\logs)"});
  EXPECT_EQ(clicks_.pending.size(), 1u);
  run();
  EXPECT_EQ(launcher_.calls.size(), 2u);
  EXPECT_TRUE(logs_->saw("DEBUG kestrum_tray::tray: Menu action: ViewLogs"));
  EXPECT_TRUE(logs_->saw("DEBUG kestrum_tray::menu: Menu event: view_logs"));
}

TEST_F(Refresh, EveryCellWriteWakesTheLoop) {
  int before = wakes_;
  agent(LinkState::Connected, true);
  end_.cells.policy->write(ipc::startup_policy());
  EXPECT_EQ(wakes_ - before, 3);
}

TEST_F(Refresh, OnlyWebAddressesOpenAsTheDashboard) {
  struct Row {
    std::optional<std::string> url;
    std::vector<std::string> launched;
    std::string warning;  // empty: none
  };
  const Row rows[] = {
      {"https://mgmt.example/d", {"open https://mgmt.example/d"}, ""},
      {"HTTP://mgmt.example", {"open HTTP://mgmt.example"}, ""},
      {std::nullopt, {}, ""},
      {"file:///C:/Windows/System32/calc.exe",
       {},
       "Refused to open the dashboard address: its scheme is \"file\", not http or https"},
      {"search-ms:query=x",
       {},
       "Refused to open the dashboard address: its scheme is \"search-ms\", not http or https"},
      {R"(\\server\share\setup.exe)",
       {},
       "Refused to open the dashboard address: its scheme is missing, not http or https"},
      {R"(C:\Windows\notepad.exe)",
       {},
       "Refused to open the dashboard address: its scheme is \"C\", not http or https"},
      {"", {}, "Refused to open the dashboard address: its scheme is missing, not http or https"},
  };
  for (const Row& row : rows) {
    ipc::TrayPolicy policy = ipc::startup_policy();
    policy.dashboard_url = row.url;
    end_.cells.policy->write(policy);
    launcher_.calls.clear();
    std::size_t warnings = logs_->count("WARN");
    clicks_.pending = {"open_dashboard"};
    run();
    EXPECT_EQ(launcher_.calls, row.launched) << row.url.value_or("(absent)");
    if (row.warning.empty()) {
      EXPECT_EQ(logs_->count("WARN"), warnings);
    } else {
      EXPECT_TRUE(
          logs_->saw("WARN kestrum_tray::tray: " + row.warning, std::chrono::milliseconds(0)));
    }
  }
}

TEST_F(Refresh, RequestsGoThroughTheQueueAndFailLoudlyOnceTheLinkIsGone) {
  clicks_.pending = {"force_checkin", "stop_agent"};
  run();
  run();
  ASSERT_TRUE(
      eventually([&] { return end_.requests.try_receive() == ipc::IpcRequest::ForceCheckin; }));
  ASSERT_TRUE(
      eventually([&] { return end_.requests.try_receive() == ipc::IpcRequest::StopAgent; }));
  { ipc::LinkEnd gone = std::move(end_); }
  clicks_.pending = {"force_checkin", "stop_agent"};
  run();
  run();
  EXPECT_TRUE(logs_->saw("ERROR kestrum_tray::tray: Failed to send force checkin: channel closed"));
  EXPECT_TRUE(logs_->saw("ERROR kestrum_tray::tray: Failed to send stop agent: channel closed"));
}

TEST_F(Refresh, ExitStillRefreshesAndUnknownItemsAreReported) {
  agent(LinkState::Disconnected, false);
  clicks_.pending = {"exit_tray"};
  run();
  EXPECT_EQ(loop_.exit_code, 0);
  EXPECT_TRUE(logs_->saw("INFO kestrum_tray::tray: Exit requested"));
  EXPECT_EQ(take_calls(),
            (std::vector<std::string>{"image Disabled", "tooltip Kestrum - Disabled"}));

  clicks_.pending = {"Exit_Tray"};
  run();
  EXPECT_TRUE(logs_->saw("WARN kestrum_tray::tray: Unknown menu action: Exit_Tray"));
  EXPECT_TRUE(logs_->saw("DEBUG kestrum_tray::tray: Menu action: Unknown(\"Exit_Tray\")"));
}

TEST_F(Refresh, ImageFailures) {
  // The system refuses the new image: one WARN, the tooltip still changes,
  // and no retry while the look stays.
  icon_.refuse_image = true;
  agent(LinkState::Disconnected, false);
  run();
  run();
  EXPECT_EQ(take_calls(), std::vector<std::string>{"tooltip Kestrum - Disabled"});
  EXPECT_EQ(
      logs_->count(
          "WARN kestrum_tray::tray: Failed to update icon: The handle is invalid. (os error 6)"),
      1u);
  // Drawing fails: nothing logged, the tooltip still changes.
  icon_.refuse_image = false;
  state_.create_icon = [](IconState) -> Result<StatusImage> {
    return Error("Failed to create icon");
  };
  agent(LinkState::Connecting, false);
  run();
  EXPECT_EQ(take_calls(), std::vector<std::string>{"tooltip Kestrum - Reconnecting..."});
  EXPECT_EQ(logs_->count("WARN"), 1u);
}

}  // namespace
}  // namespace kestrum::tray
