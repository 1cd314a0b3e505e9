// The Windows desktop: a hidden window that owns the notification icon,
// receives its callbacks and the menu's commands, and runs the thread's
// message loop.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "desktop/win/exit_event.h"
#include "desktop/win/native_menu.h"
#include "icon/icon_looks.h"
#include "tray/click_queue.h"
#include "tray/desktop.h"
#include "tray/folded_handler.h"

namespace kestrum::desktop {

// Messages of the hidden window.
inline constexpr UINT kIconCallbackMessage = WM_APP + 1;   // from the notification area
inline constexpr UINT kWakeMessage = WM_APP + 2;           // the link wrote a cell
inline constexpr UINT kInstallerExitMessage = WM_APP + 3;  // an installer signalled the exit event
// The timer that adds the icon again while the shell has not taken it
// (first after 2 s, the wait doubling up to a minute), and asks again for
// its version 4 (every 2 s, kVersionTries times in all).
inline constexpr UINT_PTR kAddIconTimer = 1;
inline constexpr UINT kAddIconRetryMs = 2000;
inline constexpr UINT kAddIconMaxRetryMs = 60000;
inline constexpr int kVersionTries = 4;

// How the window talks to the notification area: Shell_NotifyIconW, or a
// stand-in that tests give it.
using ShellNotify = BOOL(WINAPI*)(DWORD action, PNOTIFYICONDATAW data);

// The look for the taskbar: for a bar of either kind under a contrast theme
// (SPI_GETHIGHCONTRAST); else light when the user chose a light taskbar
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize,
// SystemUsesLightTheme 1), dark otherwise.
icon::IconTheme taskbar_theme();

// Whether a contrast theme is on (SPI_GETHIGHCONTRAST).
bool high_contrast();
// Asks `query` instead (tests: Wine has no contrast themes); null: the
// system again.
void set_high_contrast_for_testing(bool (*query)());

// COM on the main thread for the loop's life: ShellExecuteW (Open Dashboard)
// needs it there, and may load shell extensions that expect a
// single-threaded apartment. OLE1 DDE is not wanted.
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool ok_;
};

class TrayWindow final : public tray::Desktop {
 public:
  // Creates the hidden window; clicks go to `clicks`. Only one per process:
  // the window class and the notification icon's id are the process's own,
  // so a second fails.
  static Result<std::unique_ptr<TrayWindow>> create(tray::ClickQueue& clicks);
  ~TrayWindow() override;

  HWND hwnd() const { return hwnd_; }

  // tray::Desktop. add_icon never fails: when the notification area does
  // not take the icon (a slow logon: the shell is not answering yet), one
  // WARN, and the add is tried again on a short timer until it succeeds, or
  // when the shell announces the taskbar ("TaskbarCreated"). "Tray icon
  // created" is logged when it takes it.
  Result<void> add_icon(const icon::StatusImage& image, std::string_view tooltip,
                        const menu::MenuModel& menu) override;
  Result<void> set_image(const icon::StatusImage& image) override;
  Result<void> set_tooltip(std::string_view text) override;
  void set_menu(const menu::MenuModel& menu) override;
  void remove_icon() override;
  // Runs the message loop: `on_event` once as it starts and once after every
  // message, until request_exit().
  Result<int> run(std::function<void()> on_event) override;
  void request_exit(int code) override;
  void wake() override { post_wake(hwnd_); }
  // A log-off or shutdown (WM_ENDSESSION).
  void on_session_end(std::function<void(std::string_view)> handler) override {
    on_session_end_ = std::move(handler);
  }
  // Explorer from the Windows folder, on ProgramData's Kestrum\logs.
  bool open_agent_logs() override;
  bool open_address(std::string_view address) override;

  // Whether the notification area has the icon now, and with version 4.
  bool icon_shown() const { return shown_; }
  bool version4() const { return version4_; }
  // Whether the retry timer runs (only while the icon or its version is not
  // taken), the wait before its next add, and the set-versions tried since
  // the last add.
  bool retrying() const { return retrying_; }
  UINT retry_delay_ms() const { return retry_delay_ms_; }
  int version_tries() const { return version_tries_; }
  // The look of the image the window shows, or will show once added.
  std::optional<icon::IconState> image_state() const { return image_state_; }
  // Talks to the notification area through `shell` instead (tests).
  void set_shell_for_testing(ShellNotify shell) { shell_ = shell; }
  // The icon handed to the shell last (for tests).
  HICON shown_icon() const { return static_cast<HICON>(image_.get()); }
  // The notification area's small-icon size at the DPI of the monitor the
  // taskbar is on (16 at 96 DPI, 24 at 144 DPI); at this window's DPI where
  // there is no taskbar, and the system's metric where the per-DPI calls do
  // not exist.
  int shell_icon_size() const;
  // The DPI of the taskbar's monitor, or this window's; 0 when unknown.
  UINT taskbar_dpi() const;

  // Runs the handler (so the menu is current), then opens the popup menu
  // with its lower right corner at `anchor` (screen coordinates); after a
  // menu opened from the keyboard, the focus goes back to the icon.
  void show_menu(POINT anchor, bool from_keyboard);

  // Sends the wake message to `window` from any thread; repeated wakes
  // before the loop handles the first are folded into one.
  static void post_wake(HWND window);

 private:
  explicit TrayWindow(tray::ClickQueue& clicks) : clicks_(clicks) {}
  static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  bool notify(DWORD action, UINT flags);
  // Adds the icon afresh (delete, add, set version); true when the add took.
  bool readd_icon();
  // The timer's turn: the add again, or the version alone.
  void retry();
  // Keeps the retry timer running exactly while the icon or its version is
  // still to be taken.
  void schedule_retry();
  // Re-reads the icon size for the display's scale and the taskbar's theme;
  // when either changed, draws the look shown again for them.
  void follow_display();
  void event();

  // First, so that it goes last: after the window and its icon.
  ComApartment com_;
  tray::ClickQueue& clicks_;
  HWND hwnd_ = nullptr;
  UINT taskbar_created_ = 0;
  bool shown_ = false;     // the shell took the last add
  bool wanted_ = false;    // add_icon was called and remove_icon was not
  bool version4_ = false;  // the shell took NOTIFYICON_VERSION_4
  bool right_button_up_ = false;
  bool retrying_ = false;
  UINT retry_delay_ms_ = kAddIconRetryMs;
  int version_tries_ = 0;
  ShellNotify shell_ = &Shell_NotifyIconW;
  std::shared_ptr<void> image_;                 // the HICON shown
  std::optional<icon::IconState> image_state_;  // its look
  std::wstring tooltip_;
  std::unique_ptr<NativeMenu> menu_;
  // A menu set while the popup menu was open, shown in its place.
  std::unique_ptr<NativeMenu> pending_menu_;
  bool reopen_ = false;
  tray::FoldedHandler handler_;
  std::function<void(std::string_view)> on_session_end_;
  // The installer's way to end this tray (see exit_event.h).
  std::unique_ptr<ExitEvent> exit_event_;
  bool tracking_ = false;
  bool exit_requested_ = false;
  int exit_code_ = 0;
};

}  // namespace kestrum::desktop
