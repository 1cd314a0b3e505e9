// refresh_tray and the menu actions, with a recording fake of the desktop
// and a real link state.
#include "tray/refresh.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "ipc/link_state.h"
#include "ipc/runtime.h"
#include "support/log_capture.h"
#include "support/records.h"

namespace kestrum::tray {
namespace {

using icon::IconState;
using icon::StatusImage;
using ipc::LinkState;
using test::eventually;

// Records what the handler asks of the desktop, as short lines.
struct FakeDesktop : Desktop {
  std::vector<std::string> calls;
  menu::MenuModel menu;  // the last one set
  std::optional<int> exit_code;
  bool refuse_image = false;
  bool refuse_tooltip = false;

  Result<void> add_icon(const StatusImage&, std::string_view, const menu::MenuModel&) override {
    return {};
  }
  Result<void> set_image(const StatusImage& image) override {
    if (refuse_image) return Error("The handle is invalid. (os error 6)");
    calls.push_back("image " + std::string(icon::icon_state_name(image.state)));
    return {};
  }
  Result<void> set_tooltip(std::string_view text) override {
    if (refuse_tooltip) return Error("The notification area is busy");
    calls.push_back("tooltip " + std::string(text));
    return {};
  }
  // Recorded as "menu" and the status line (the third entry).
  void set_menu(const menu::MenuModel& model) override {
    menu = model;
    calls.push_back("menu " + (model.size() > 2 ? model[2].label : std::string()));
  }
  void remove_icon() override {}
  Result<int> run(std::function<void()>) override { return 0; }
  void request_exit(int code) override { exit_code = code; }
  void wake() override {}
  void on_session_end(std::function<void(std::string_view)>) override {}
  std::vector<std::string> launched;
  bool open_agent_logs() override {
    launched.push_back("open logs");
    return true;
  }
  bool open_address(std::string_view address) override {
    launched.push_back("open " + std::string(address));
    return true;
  }
};

class Refresh : public ::testing::Test {
 protected:
  // A queue of this test's size: four requests, two waiting for room.
  static constexpr std::size_t kQueue = 4, kWaiting = 2;

  Refresh()
      : runtime_(std::move(*ipc::Runtime::create(1))),
        created_(ipc::AgentLink::create({}, kQueue, kWaiting)),
        end_(std::move(created_.second)),
        state_{*runtime_, desktop_, clicks_, created_.first, {}} {
    // As at start-up: the menu built from the cells' first values.
    state_.now = [this] { return now_; };
    state_.shown_menu =
        menu::build_menu(ipc::not_connected_status(), ipc::startup_policy(), false, now_);
  }

  // Sets what the link reports, as the link task would.
  void agent(LinkState link, bool connected, std::string server = "wss://mgmt.example:8443/ws",
             std::optional<std::string> error = std::nullopt) {
    ipc::AgentStatus status = test::sample_status();
    status.connected = connected;
    status.server_url = std::move(server);
    status.error = std::move(error);
    end_.cells.state->write(link);
    end_.cells.status->write(status);
  }
  // The labels of the menu shown, separators left out.
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& e : desktop_.menu)
      if (e.kind == menu::MenuEntry::Kind::Text) out.push_back(e.label);
    return out;
  }
  void run() { refresh_tray(state_); }
  // A click on `id`, carried out by the next run.
  void click(std::string id) { clicks_.push(std::move(id)); }
  // A policy that offers Stop Agent too, shown in the menu.
  void offer_stop_agent() {
    ipc::TrayPolicy policy = ipc::startup_policy();
    policy.allow_stop_agent = true;
    end_.cells.policy->write(policy);
    run();
    ASSERT_TRUE(menu::offers(state_.shown_menu, "stop_agent"));
  }
  std::vector<std::string> take_calls() { return std::exchange(desktop_.calls, {}); }

  test::ScopedLogCapture logs_;
  std::unique_ptr<ipc::Runtime> runtime_;
  std::pair<ipc::AgentLink, ipc::LinkEnd> created_;
  ipc::LinkEnd end_;
  FakeDesktop desktop_;
  ClickQueue clicks_;
  std::chrono::system_clock::time_point now_{std::chrono::seconds(1'800'000'000)};
  TrayLoopState state_;
};

TEST_F(Refresh, ImageTooltipAndMenuFollowTheLinkAndTheAgent) {
  struct Row {
    LinkState link;
    std::optional<bool> connected;  // nothing: the not-connected status
    std::optional<std::string> error;
    std::vector<std::string> expected;
  };
  const std::string ok = "\xE2\x9C\x93 ", off = "\xE2\x97\x8B ", bad = "\xE2\x9C\x97 ";
  // Each row follows the previous one.
  const Row rows[] = {
      {LinkState::Connecting, {}, {}, {}},  // as at start-up: nothing to do
      {LinkState::Disconnected, {}, {}, {"image Disabled", "tooltip Kestrum - Disabled"}},
      // Another attempt while the agent is away: the icon stays grey.
      {LinkState::Connecting, {}, {}, {}},
      {LinkState::Connected,
       false,
       {},
       {"image Error", "tooltip Kestrum - Error: Unknown", "menu " + off + "Disconnected"}},
      {LinkState::Connected,
       true,
       {},
       {"image Connected", "tooltip Kestrum - Connected to mgmt.example:8443",
        "menu " + ok + "Connected to mgmt.example:8443"}},
      {LinkState::Connected, true, "ignored", {}},  // an error is not shown while connected
      // The pipe closed under a shown state: the actions that need the agent
      // go grey with it.
      {LinkState::Connecting,
       true,
       {},
       {"image Reconnecting", "tooltip Kestrum - Reconnecting...",
        "menu " + ok + "Connected to mgmt.example:8443"}},
      {LinkState::Connected,
       false,
       "Server unreachable",
       {"image Error", "tooltip Kestrum - Error: Server unreachable",
        "menu " + bad + "Error: Server unreachable"}},
      // A new error text under the same look reaches tooltip and menu.
      {LinkState::Connected,
       false,
       "Certificate expired",
       {"tooltip Kestrum - Error: Certificate expired",
        "menu " + bad + "Error: Certificate expired"}},
      // An unchanged snapshot changes nothing.
      {LinkState::Connected, false, "Certificate expired", {}},
  };
  for (const Row& row : rows) {
    if (row.connected) {
      agent(row.link, *row.connected, "wss://mgmt.example:8443/ws", row.error);
    } else {
      end_.cells.state->write(row.link);
      end_.cells.status->write(ipc::not_connected_status());
    }
    run();
    EXPECT_EQ(take_calls(), row.expected) << static_cast<int>(row.link);
  }
}

TEST_F(Refresh, PolicyChangesReachTheMenuWithoutAConnectedFlip) {
  agent(LinkState::Connected, true);
  run();
  take_calls();
  const std::vector<std::string> before = labels();
  ipc::TrayPolicy policy = ipc::startup_policy();
  // An admin allows Stop Agent and configures the dashboard.
  policy.allow_stop_agent = true;
  policy.dashboard_url = "https://mgmt.example/d";
  end_.cells.policy->write(policy);
  run();
  EXPECT_EQ(take_calls().size(), 1u);
  std::vector<std::string> expected = before;
  expected[expected.size() - 2] = "Open Dashboard";
  expected.insert(expected.end() - 1, "Stop Agent");
  EXPECT_EQ(labels(), expected);
  ASSERT_FALSE(desktop_.menu.empty());
  // ...then revokes it and hides the information lines.
  policy.allow_stop_agent = false;
  policy.show_info = false;
  end_.cells.policy->write(policy);
  run();
  EXPECT_EQ(take_calls().size(), 1u);
  for (const auto& label : labels()) {
    EXPECT_NE(label, "Stop Agent");
    EXPECT_EQ(label.find("Device"), std::string::npos);
  }
  run();
  EXPECT_TRUE(take_calls().empty());
}

TEST_F(Refresh, TheCheckInTimeIsCurrentAtEveryRun) {
  ipc::AgentStatus status = test::sample_status();
  status.last_checkin = "2027-01-15T08:00:00Z";
  status.server_url = "wss://m/ws";
  end_.cells.state->write(LinkState::Connected);
  end_.cells.status->write(status);
  run();
  take_calls();
  auto checkin = [&] {
    for (const auto& label : labels())
      if (label.rfind("  Last check-in: ", 0) == 0) return label.substr(17);
    return std::string("(none)");
  };
  EXPECT_EQ(checkin(), "just now");
  // Nothing woke the loop for five minutes; the run before the menu opens
  // brings the time up to date.
  now_ += std::chrono::minutes(5);
  run();
  EXPECT_EQ(take_calls(), std::vector<std::string>{"menu \xE2\x9C\x93 Connected to m"});
  EXPECT_EQ(checkin(), "5 min ago");
  now_ += std::chrono::seconds(30);
  run();  // still "5 min ago": nothing to replace
  EXPECT_TRUE(take_calls().empty());
  now_ += std::chrono::hours(3);
  run();
  EXPECT_EQ(checkin(), "3 hours ago");
}

TEST_F(Refresh, ARefusedTooltipIsTriedAgain) {
  desktop_.refuse_tooltip = true;
  agent(LinkState::Disconnected, false);
  run();
  desktop_.refuse_tooltip = false;
  take_calls();
  run();
  EXPECT_EQ(take_calls(), std::vector<std::string>{"tooltip Kestrum - Disabled"});
}

TEST_F(Refresh, OneClickPerRun) {
  click("view_logs");
  click("view_logs");
  run();
  EXPECT_EQ(desktop_.launched, std::vector<std::string>{"open logs"});
  EXPECT_FALSE(clicks_.empty());
  run();
  EXPECT_EQ(desktop_.launched.size(), 2u);
  EXPECT_TRUE(logs_->saw("DEBUG kestrum_tray::tray: Menu action: ViewLogs"));
  EXPECT_TRUE(logs_->saw("DEBUG kestrum_tray::menu: Menu event: view_logs"));
}

TEST_F(Refresh, OnlyWebAddressesOpenAsTheDashboard) {
  struct Row {
    std::optional<std::string> url;
    std::vector<std::string> launched;
    std::string warning;  // empty: none
  };
  const std::string refused = "Refused to open the dashboard address ";
  const std::string scheme = "\": its scheme is ", no_host = "\": it has no host";
  const std::string odd =
      "\": it holds a space, control character, quote, backslash, angle "
      "bracket or backtick";
  const Row rows[] = {
      {"https://mgmt.example/d", {"open https://mgmt.example/d"}, ""},
      {"HTTP://mgmt.example", {"open HTTP://mgmt.example"}, ""},
      {"https://user@[::1]:8443/x?y#z", {"open https://user@[::1]:8443/x?y#z"}, ""},
      {std::nullopt, {}, ""},
      {"file:///C:/Windows/System32/calc.exe",
       {},
       refused + "\"file:///C:/Windows/System32..." + scheme + "\"file\", not http or https"},
      {"search-ms:query=x",
       {},
       refused + "\"search-ms:query=x" + scheme + "\"search-ms\", not http or https"},
      {R"(\\server\share\setup.exe)",
       {},
       refused + "\"\\\\server\\share\\setup.exe" + scheme + "missing, not http or https"},
      {R"(C:\Windows\notepad.exe)",
       {},
       refused + "\"C:\\Windows\\notepad.exe" + scheme + "\"C\", not http or https"},
      {"", {}, refused + "\"" + scheme + "missing, not http or https"},
      {"https:", {}, refused + "\"https:" + no_host},
      {"https:/x", {}, refused + "\"https:/x" + no_host},
      {"https:///etc/passwd", {}, refused + "\"https:///etc/passwd" + no_host},
      {"http://user@:80/", {}, refused + "\"http://user@:80/" + no_host},
      {"https://a.example/ --new-window", {}, refused + "\"https://a.example/ --new-wi..." + odd},
      {"https://a.example/\nx", {}, refused + "\"https://a.example/\xEF\xBF\xBDx" + odd},
      {"https://a.example/\"x", {}, refused + "\"https://a.example/\"x" + odd},
      {"https://a.example/\\x", {}, refused + "\"https://a.example/\\x" + odd},
      {"https://a.example/<x>", {}, refused + "\"https://a.example/<x>" + odd},
      {"https://a.example/`x`", {}, refused + "\"https://a.example/`x`" + odd},
      {"https://a.example/\x7F", {}, refused + "\"https://a.example/\xEF\xBF\xBD" + odd},
      // Unicode's controls, spaces, separators and direction marks.
      {"https://a.example/\xC2\x85x", {}, refused + "\"https://a.example/\xEF\xBF\xBDx" + odd},  // NEL
      {"https://a.example/\xC2\x9Bx", {}, refused + "\"https://a.example/\xEF\xBF\xBDx" + odd},  // CSI
      {"https://a.example/\xE2\x80\xA8x", {}, refused + "\"https://a.example/\xE2\x80\xA8x" + odd},
      {"https://a.example/\xE2\x80\xAEx", {}, refused + "\"https://a.example/\xEF\xBF\xBDx" + odd},
      {"https://a.example/\xEF\xBB\xBFx", {}, refused + "\"https://a.example/\xEF\xBB\xBFx" + odd},
      {"https://\xE3\x80\x80/", {}, refused + "\"https://\xE3\x80\x80/" + odd},  // ideographic space
      {"https://a\xC2\xA0" "b/", {}, refused + "\"https://a\xC2\xA0" "b/" + odd},        // no-break space
      {"https://\xE2\x80\x8B/", {}, refused + "\"https://\xE2\x80\x8B/" + no_host},  // zero width
      {"https://a.example/\xFF", {}, refused + "\"https://a.example/\xEF\xBF\xBD" + odd},  // not UTF-8
      {"https://b\xC3\xBC" "cher.example/", {"open https://b\xC3\xBC" "cher.example/"}, ""},
  };
  for (const Row& row : rows) {
    ipc::TrayPolicy policy = ipc::startup_policy();
    policy.dashboard_url = row.url;
    end_.cells.policy->write(policy);
    run();  // the menu offers it now
    desktop_.launched.clear();
    std::size_t warnings = logs_->count("WARN");
    click("open_dashboard");
    run();
    EXPECT_EQ(desktop_.launched, row.launched) << row.url.value_or("(absent)");
    if (row.warning.empty()) {
      EXPECT_EQ(logs_->count("WARN"), warnings);
    } else {
      EXPECT_TRUE(
          logs_->saw("WARN kestrum_tray::tray: " + row.warning, std::chrono::milliseconds(0)))
          << row.warning;
    }
  }
}

TEST_F(Refresh, RequestsGoThroughTheQueueAndFailLoudlyOnceTheLinkIsGone) {
  agent(LinkState::Connected, true);
  offer_stop_agent();
  click("force_checkin");
  click("stop_agent");
  run();
  run();
  ASSERT_TRUE(
      eventually([&] { return end_.requests.try_receive() == ipc::IpcRequest::ForceCheckin; }));
  ASSERT_TRUE(
      eventually([&] { return end_.requests.try_receive() == ipc::IpcRequest::StopAgent; }));
  { ipc::LinkEnd gone = std::move(end_); }
  click("force_checkin");
  click("stop_agent");
  run();
  run();
  EXPECT_TRUE(logs_->saw("ERROR kestrum_tray::tray: Failed to send force checkin: channel closed"));
  EXPECT_TRUE(logs_->saw("ERROR kestrum_tray::tray: Failed to send stop agent: channel closed"));
}

// A host may click an entry of a menu it read before the last change: only
// what the menu shown offers, enabled, is carried out.
TEST_F(Refresh, ClicksOnActionsTheMenuDoesNotOfferDoNothing) {
  struct Row {
    std::function<void(ipc::TrayPolicy&)> policy;
    std::string click, action;
  };
  const Row rows[] = {
      {[](ipc::TrayPolicy&) {}, "stop_agent", "StopAgent"},  // not allowed
      {[](ipc::TrayPolicy& p) { p.dashboard_url.reset(); }, "open_dashboard",
       "OpenDashboard"},  // greyed
      {[](ipc::TrayPolicy& p) { p.allow_view_logs = false; }, "view_logs", "ViewLogs"},
      {[](ipc::TrayPolicy& p) { p.allow_force_checkin = false; }, "force_checkin", "ForceCheckin"},
  };
  for (const Row& row : rows) {
    ipc::TrayPolicy policy = ipc::startup_policy();
    policy.dashboard_url = "https://d.example";
    row.policy(policy);
    end_.cells.policy->write(policy);
    run();
    click(row.click);
    run();
    EXPECT_TRUE(desktop_.launched.empty()) << row.click;
    EXPECT_TRUE(logs_->saw("DEBUG kestrum_tray::tray: Menu action not offered now: " + row.action,
                           std::chrono::milliseconds(0)));
  }
  EXPECT_FALSE(eventually([&] { return end_.requests.try_receive().has_value(); },
                          std::chrono::milliseconds(200)));
  EXPECT_EQ(logs_->count("WARN"), 0u);
}

// A click while the pipe is closed is answered now, never carried to a later
// agent: the menu shows the agent's actions disabled then, and a click that
// raced the closing is dropped with a WARN.
TEST_F(Refresh, ClicksForTheAgentWhileItIsAwayAreAnsweredNow) {
  ipc::TrayPolicy policy = ipc::startup_policy();
  policy.allow_stop_agent = true;
  end_.cells.policy->write(policy);
  run();
  EXPECT_FALSE(menu::offers(state_.shown_menu, "force_checkin"));  // the pipe is not open
  EXPECT_FALSE(menu::offers(state_.shown_menu, "stop_agent"));
  EXPECT_TRUE(menu::offers(state_.shown_menu, "view_logs"));
  agent(LinkState::Connected, true);
  run();
  ASSERT_TRUE(menu::offers(state_.shown_menu, "stop_agent"));
  // The pipe closes; the click comes before the loop has shown it.
  agent(LinkState::Disconnected, false);
  click("stop_agent");
  run();
  EXPECT_TRUE(logs_->saw("WARN kestrum_tray::tray: Not connected to the agent: StopAgent not sent",
                         std::chrono::milliseconds(0)));
  EXPECT_FALSE(menu::offers(state_.shown_menu, "stop_agent"));
  click("force_checkin");
  click("view_logs");
  run();
  run();
  EXPECT_TRUE(logs_->saw("DEBUG kestrum_tray::tray: Menu action not offered now: ForceCheckin",
                         std::chrono::milliseconds(0)));
  EXPECT_EQ(desktop_.launched, std::vector<std::string>{"open logs"});
  EXPECT_FALSE(eventually([&] { return end_.requests.try_receive().has_value(); },
                          std::chrono::milliseconds(200)));
}

TEST_F(Refresh, AgentTextInTheTooltipIsShownSafelyAndFitsTheNotificationArea) {
  agent(LinkState::Connected, false, "",
        std::string("bad\xEF\xBF\xBE\x1B") + std::string(300, 'e'));
  run();
  std::string tooltip;
  for (const auto& call : take_calls())
    if (call.rfind("tooltip ", 0) == 0) tooltip = call.substr(8);
  EXPECT_EQ(tooltip, "Kestrum - Error: bad\xEF\xBF\xBD\xEF\xBF\xBD" + std::string(105, 'e'));
}

TEST_F(Refresh, AFullWaitingListFailsSendsAndSaysSoOnce) {
  // The link reads nothing: kQueue requests fill the queue, kWaiting more
  // wait, and every click after that fails at once.
  agent(LinkState::Connected, true);
  run();
  auto click_force = [this](std::size_t times) {
    for (std::size_t k = 0; k < times; ++k) {
      click("force_checkin");
      run();
    }
  };
  click_force(kQueue + kWaiting + 3);
  EXPECT_TRUE(
      logs_->saw("ERROR kestrum_tray::tray: Failed to send force checkin: request queue full"));
  std::promise<void> drained;
  runtime_->post([&] { drained.set_value(); });
  drained.get_future().wait();
  runtime_->post([] {});
  EXPECT_FALSE(
      eventually([&] { return logs_->count("ERROR") > 1; }, std::chrono::milliseconds(200)));
  // Requests get through again: the next overflow is said again.
  while (end_.requests.try_receive()) {
  }
  click_force(1);
  ASSERT_TRUE(eventually([&] { return end_.requests.try_receive().has_value(); }));
  click_force(kQueue + kWaiting + 1);
  EXPECT_TRUE(eventually([&] { return logs_->count("ERROR") == 2; }));
}

TEST_F(Refresh, RequestsStillWaitingAtShutdownAreDroppedSilently) {
  // The link reads nothing: the queue fills, one more waits.
  agent(LinkState::Connected, true);
  run();
  for (std::size_t k = 0; k < kQueue + 1; ++k) {
    click("force_checkin");
    run();
  }
  std::promise<void> queued;
  runtime_->post([&] { queued.set_value(); });  // after those tasks
  queued.get_future().wait();
  // Exit: the runtime shuts down, then the link task's end of the queue goes.
  runtime_->shutdown();
  { ipc::LinkEnd gone = std::move(end_); }
  EXPECT_EQ(logs_->count("ERROR"), 0u);
}

TEST_F(Refresh, ExitStillRefreshesAndUnknownItemsAreReported) {
  agent(LinkState::Disconnected, false);
  click("exit_tray");
  run();
  EXPECT_EQ(desktop_.exit_code, 0);
  EXPECT_TRUE(logs_->saw("INFO kestrum_tray::tray: Exit requested"));
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"image Disabled", "tooltip Kestrum - Disabled",
                                                    "menu \xE2\x97\x8B Disconnected"}));

  click("Exit_Tray");
  run();
  EXPECT_TRUE(logs_->saw("WARN kestrum_tray::tray: Unknown menu action: Exit_Tray"));
  EXPECT_TRUE(logs_->saw("DEBUG kestrum_tray::tray: Menu action: Unknown(\"Exit_Tray\")"));
}

TEST_F(Refresh, ImageFailures) {
  // The system refuses the new image: one WARN, the tooltip still changes,
  // and no retry while the look stays.
  desktop_.refuse_image = true;
  agent(LinkState::Disconnected, false);
  run();
  run();
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"tooltip Kestrum - Disabled",
                                                    "menu \xE2\x97\x8B Disconnected"}));
  EXPECT_EQ(
      logs_->count(
          "WARN kestrum_tray::tray: Failed to update icon: The handle is invalid. (os error 6)"),
      1u);
  // Drawing fails: nothing logged, the tooltip still changes.
  desktop_.refuse_image = false;
  state_.create_icon = [](IconState) -> Result<StatusImage> {
    return Error("Failed to create icon");
  };
  agent(LinkState::Connected, false);
  run();
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"tooltip Kestrum - Error: Unknown",
                                                    "menu \xE2\x97\x8B Disconnected"}));
  EXPECT_EQ(logs_->count("WARN"), 1u);
}

}  // namespace
}  // namespace kestrum::tray
