#include "desktop/win/tray_window.h"

#include <objbase.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

#include "common/log.h"
#include "common/win_api.h"
#include "desktop/win/launcher.h"
#include "icon/status_image.h"

namespace kestrum::desktop {

using icon::IconState;
using icon::IconTheme;
namespace {

constexpr wchar_t kClassName[] = L"KestrumTrayWindow";
constexpr UINT kIconId = 1;

std::atomic<bool> g_window_exists{false};
// Set while a wake message is queued, so bursts of writes post one message.
std::atomic<bool> g_wake_pending{false};

}  // namespace

bool high_contrast() {
  HIGHCONTRASTW contrast{};
  contrast.cbSize = sizeof contrast;
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
         (contrast.dwFlags & HCF_HIGHCONTRASTON);
}

namespace {
bool (*g_high_contrast)() = &high_contrast;
}  // namespace

void set_high_contrast_for_testing(bool (*query)()) {
  g_high_contrast = query ? query : &high_contrast;
}

IconTheme taskbar_theme() {
  // A contrast theme colours the taskbar as it likes (Night sky's is black,
  // though SystemUsesLightTheme says light; Desert's white): the look with
  // a halo stands out on either.
  if (g_high_contrast()) return IconTheme::AnyBar;
  // 0 on a dark taskbar; absent before Windows 10 1903, whose taskbar is
  // dark as well.
  DWORD light = 0, size = sizeof light;
  LSTATUS status = RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"SystemUsesLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return status == ERROR_SUCCESS && light != 0 ? IconTheme::LightBar : IconTheme::DarkBar;
}

ComApartment::ComApartment()
    : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}

ComApartment::~ComApartment() {
  if (ok_) CoUninitialize();
}

Result<std::unique_ptr<TrayWindow>> TrayWindow::create(tray::ClickQueue& clicks) {
  if (g_window_exists.exchange(true)) return Error("An event loop exists already in this process");
  std::unique_ptr<TrayWindow> window(new TrayWindow(clicks));
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &TrayWindow::window_proc;
  wc.hInstance = instance;
  wc.lpszClassName = kClassName;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    g_window_exists = false;
    return os_error(last_error_code());
  }
  // A hidden top-level window, not a message-only one: message-only windows
  // do not receive broadcasts, and "TaskbarCreated" is one.
  window->hwnd_ = CreateWindowExW(0, kClassName, L"Kestrum Tray", WS_OVERLAPPED, 0, 0, 0, 0,
                                  nullptr, nullptr, instance, window.get());
  if (!window->hwnd_) {
    g_window_exists = false;
    return os_error(last_error_code());
  }
  window->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // The first image is drawn after this, at the display's scale and for the
  // taskbar's theme.
  icon::set_status_icon_size(window->shell_icon_size());
  icon::set_status_icon_theme(taskbar_theme());
  // Let the broadcast through even when the process runs elevated.
  ChangeWindowMessageFilterEx(window->hwnd_, window->taskbar_created_, MSGFLT_ALLOW, nullptr);
  // An installer that replaces or removes the exe ends the tray: the wait's
  // callback runs on a pool thread, so it only posts to the loop.
  HWND hwnd = window->hwnd_;
  auto exit_event = ExitEvent::watch([hwnd] { PostMessageW(hwnd, kInstallerExitMessage, 0, 0); });
  if (exit_event) {
    window->exit_event_ = std::move(*exit_event);
  } else {
    log::warn(log::kTray, "An installer cannot end this tray: " + exit_event.error().message());
  }
  return window;
}

TrayWindow::~TrayWindow() {
  // No callback of the wait after this: it posts to the window.
  exit_event_.reset();
  remove_icon();
  menu_.reset();
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  g_window_exists = false;
}

bool TrayWindow::notify(DWORD action, UINT flags) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd_;
  data.uID = kIconId;
  data.uFlags = flags;
  data.uCallbackMessage = kIconCallbackMessage;
  data.hIcon = static_cast<HICON>(image_.get());
  // The tooltip comes cut to the field already (menu::tooltip_shown); the
  // copy only keeps within it.
  std::size_t n = std::min(tooltip_.size(), std::size(data.szTip) - 1);
  std::copy_n(tooltip_.c_str(), n, data.szTip);
  data.szTip[n] = L'\0';
  if (action == NIM_SETVERSION) data.uVersion = NOTIFYICON_VERSION_4;
  return shell_(action, &data) != FALSE;
}

UINT TrayWindow::taskbar_dpi() const {
  // The icon is drawn by the taskbar, on the taskbar's monitor: at that
  // monitor's scale, not the one of wherever the hidden window sits (the
  // primary monitor). GetDpiForMonitor (shcore.dll, Windows 8.1 on) and
  // GetDpiForWindow (Windows 10 1607 on) are found by name, so that the exe
  // still starts where they do not; shcore.dll only from the system folder.
  using DpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  using DpiForWindow = UINT(WINAPI*)(HWND);
  if (HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr)) {
    if (HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
      auto dpi_for_monitor = reinterpret_cast<DpiForMonitor>(
          reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
      UINT x = 0, y = 0;
      // MDT_EFFECTIVE_DPI (0): the scale the user chose for that monitor.
      HRESULT got =
          dpi_for_monitor
              ? dpi_for_monitor(MonitorFromWindow(taskbar, MONITOR_DEFAULTTOPRIMARY), 0, &x, &y)
              : E_NOTIMPL;
      FreeLibrary(shcore);
      if (SUCCEEDED(got) && x > 0) return x;
    }
  }
  auto dpi_for_window = reinterpret_cast<DpiForWindow>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  return dpi_for_window && hwnd_ ? dpi_for_window(hwnd_) : 0;
}

int TrayWindow::shell_icon_size() const {
  // GetSystemMetricsForDpi exists from Windows 10 1607 on: found by name.
  using MetricsForDpi = int(WINAPI*)(int, UINT);
  auto metrics_for_dpi = reinterpret_cast<MetricsForDpi>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
  int size = 0;
  if (UINT dpi = taskbar_dpi(); metrics_for_dpi && dpi > 0)
    size = metrics_for_dpi(SM_CXSMICON, dpi);
  if (size <= 0) size = GetSystemMetrics(SM_CXSMICON);
  return size > 0 ? size : 16;
}

void TrayWindow::follow_display() {
  const int size = shell_icon_size();
  const IconTheme theme = taskbar_theme();
  if (size == icon::status_icon_size() && theme == icon::status_icon_theme()) return;
  if (theme != icon::status_icon_theme()) {
    log::debug(log::kTray, "Taskbar theme: " + std::string(icon::icon_theme_name(theme)));
  }
  icon::set_status_icon_size(size);
  icon::set_status_icon_theme(theme);
  if (!image_state_) return;
  // The look shown, drawn again for the new size or taskbar.
  if (auto image = icon::create_status_icon(*image_state_)) {
    image_ = image->native;
    if (shown_) notify(NIM_MODIFY, NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  }
}

Result<void> TrayWindow::add_icon(const icon::StatusImage& image, std::string_view tooltip,
                                  const menu::MenuModel& menu) {
  image_ = image.native;
  image_state_ = image.state;
  tooltip_ = widen(tooltip);
  menu_ = std::make_unique<NativeMenu>(menu);
  wanted_ = true;
  readd_icon();
  return {};
}

bool TrayWindow::readd_icon() {
  // Whatever the shell holds for us (nothing after an Explorer restart, our
  // icon when "TaskbarCreated" comes for another reason, or one it added
  // after our call timed out) is replaced: a failing NIM_ADD must never leave
  // an icon that is no longer updated.
  notify(NIM_DELETE, 0);
  // NIF_SHOWTIP on every add and modify: with version 4 the shell shows the
  // standard tooltip only when asked for it, and forgets that on a modify
  // that leaves the flag out.
  shown_ = notify(NIM_ADD, NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  // Version 4: keyboard selection, NIN_SELECT and WM_CONTEXTMENU notices,
  // with the anchor point in wParam.
  version4_ = shown_ && notify(NIM_SETVERSION, 0);
  version_tries_ = 1;
  if (shown_) {
    log::info(log::kTray, "Tray icon created");
    retry_delay_ms_ = kAddIconRetryMs;
  }
  schedule_retry();
  return shown_;
}

void TrayWindow::retry() {
  if (!shown_) {
    // Backing off: a shell that stays away is asked less and less often.
    if (!readd_icon()) {
      retry_delay_ms_ = std::min(retry_delay_ms_ * 2, kAddIconMaxRetryMs);
      schedule_retry();
    }
    return;
  }
  // The icon is there: only its version is asked for again. Deleting and
  // adding the icon for it would make it flicker and move, and lose an open
  // menu.
  ++version_tries_;
  version4_ = notify(NIM_SETVERSION, 0);
  schedule_retry();
}

void TrayWindow::schedule_retry() {
  // Shell_NotifyIcon fails when the shell does not answer in time, as is
  // common while a logon is still starting it, and no TaskbarCreated may
  // follow. So a timer tries again: the add (backing off from 2 s to a
  // minute) until it took, then the version a few times. It is the loop's
  // only timer, and it exists only until then.
  const bool add = wanted_ && !shown_;
  const bool version = wanted_ && shown_ && !version4_ && version_tries_ < kVersionTries;
  if (!add && !version) {
    if (retrying_) KillTimer(hwnd_, kAddIconTimer);
    retrying_ = false;
    if (wanted_ && shown_ && !version4_) {
      // A shell other than Explorer may not have version 4: the icon works
      // on the old callbacks (either button's release opens the menu).
      log::debug(log::kTray, "The notification area keeps the icon without version 4");
    }
    return;
  }
  if (!retrying_) {
    log::warn(log::kTray, add ? "The notification area did not take the icon: trying again "
                                "until it does"
                              : "The notification area took the icon but not its version: "
                                "trying again");
  }
  // SetTimer with the same id replaces the interval.
  retrying_ = SetTimer(hwnd_, kAddIconTimer, add ? retry_delay_ms_ : kAddIconRetryMs, nullptr) != 0;
}

void TrayWindow::remove_icon() {
  // Sent whether or not the last add succeeded: the shell may hold the icon
  // all the same.
  if (wanted_ && hwnd_) notify(NIM_DELETE, 0);
  if (retrying_ && hwnd_) KillTimer(hwnd_, kAddIconTimer);
  retrying_ = false;
  shown_ = false;
  wanted_ = false;
}

Result<void> TrayWindow::set_image(const icon::StatusImage& image) {
  // Kept as the image to show even when the shell refuses it now: the next
  // add, redraw or retry then shows the state of now, never an older one.
  image_ = image.native;
  image_state_ = image.state;
  // The tooltip goes with every change: some shells lose a version-4
  // tooltip on a modify that leaves it out.
  if (shown_ && !notify(NIM_MODIFY, NIF_ICON | NIF_TIP | NIF_SHOWTIP)) {
    return os_error(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  return {};
}

Result<void> TrayWindow::set_tooltip(std::string_view text) {
  tooltip_ = widen(text);
  if (shown_ && !notify(NIM_MODIFY, NIF_TIP | NIF_SHOWTIP)) return os_error(last_error_code());
  return {};
}

void TrayWindow::set_menu(const menu::MenuModel& menu) {
  auto next = std::make_unique<NativeMenu>(menu);
  if (tracking_) {
    // The open menu cannot be destroyed under TrackPopupMenuEx: close it, and
    // show_menu opens the new one in its place.
    pending_menu_ = std::move(next);
    reopen_ = true;
    EndMenu();
    return;
  }
  // The previous menu is destroyed with its NativeMenu.
  menu_ = std::move(next);
}

void TrayWindow::request_exit(int code) {
  exit_requested_ = true;
  exit_code_ = code;
  PostQuitMessage(code);
}

bool TrayWindow::open_agent_logs() {
  auto folder = agent_log_folder();
  return folder && start_system_program("explorer", *folder);
}

bool TrayWindow::open_address(std::string_view address) {
  return open_with_default_handler(address);
}

void TrayWindow::post_wake(HWND window) {
  if (g_wake_pending.exchange(true)) return;
  // A post that fails (a full message queue) must not leave the flag set:
  // no later write would wake the loop again.
  if (!PostMessageW(window, kWakeMessage, 0, 0)) g_wake_pending = false;
}

void TrayWindow::event() {
  // The handler runs while the popup menu is open too; a new menu then waits
  // for the open one to close (set_menu).
  handler_.run();
}

Result<int> TrayWindow::run(std::function<void()> on_event) {
  handler_.set(std::move(on_event));
  event();
  MSG msg;
  while (!exit_requested_) {
    // Sleeps until the thread's next message; no timer, no deadline.
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    event();
  }
  handler_.set(nullptr);
  return Result<int>(exit_code_);
}

void TrayWindow::show_menu(POINT anchor, bool from_keyboard) {
  if (tracking_) {
    // A click that reaches us while the last menu is still unwinding.
    log::trace(log::kTray, "Popup menu already open");
    return;
  }
  // The handler runs first, so the menu is current as it opens (the relative
  // check-in time above all), even when nothing else woke the loop.
  event();
  POINT at = anchor;
  // Without version 4 (the shell refused it) wParam is no point.
  if (!version4_) GetCursorPos(&at);
  // The window must be in the foreground, or the menu does not close when
  // the user clicks elsewhere.
  SetForegroundWindow(hwnd_);
  tracking_ = true;
  bool chosen = false;
  for (;;) {
    if (!menu_ || !menu_->handle()) break;
    log::trace(log::kTray, "Popup menu opened");
    // TPM_RETURNCMD: the chosen item comes back here, so that a choice is
    // never taken for the EndMenu of a menu replaced while open.
    UINT command = static_cast<UINT>(TrackPopupMenuEx(
        menu_->handle(), TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | TPM_RIGHTALIGN | TPM_RETURNCMD, at.x,
        at.y, hwnd_, nullptr));
    log::trace(log::kTray, "Popup menu closed");
    // A message must follow every tracking, or the next menu (the reopened
    // one among them) may close at once or not open.
    PostMessageW(hwnd_, WM_NULL, 0, 0);
    // Carried out from the loop, as without TPM_RETURNCMD: never inside the
    // notification area's sent message, while the shell waits for our reply.
    if (command != 0) PostMessageW(hwnd_, WM_COMMAND, command, 0);
    chosen = command != 0;
    if (pending_menu_) menu_ = std::move(pending_menu_);
    // The handler replaced the menu while it was open: show the new one in
    // its place, unless the user chose an item.
    if (!std::exchange(reopen_, false) || command != 0) break;
    // Closing the old menu may have cost the foreground, without which the
    // new one would not close on a click elsewhere.
    if (GetForegroundWindow() != hwnd_) SetForegroundWindow(hwnd_);
  }
  tracking_ = false;
  // Keyboard users continue where they were, on the icon, when they closed
  // the menu without a choice. After a choice the program it starts (the
  // browser of Open Dashboard) must come to the front: the focus is left
  // alone then.
  if (from_keyboard && !chosen) {
    notify(NIM_SETFOCUS, 0);
    log::trace(log::kTray, "Focus returned to the notification area");
  }
}

LRESULT CALLBACK TrayWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    // The window's handle is known here, before CreateWindowExW returns.
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* owner = static_cast<TrayWindow*>(create->lpCreateParams);
    owner->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
  }
  auto* self = reinterpret_cast<TrayWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT TrayWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kIconCallbackMessage) {
    // The notification area sends (not posts) these, so GetMessage never
    // returns them: the handler runs from here. With version 4 the notice is
    // LOWORD(lParam) and wParam holds the anchor: the icon's place when the
    // keyboard opened the menu, the pointer's for the mouse.
    POINT anchor{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
    if (!version4_) {
      // Without version 4 (the shell refused it, or has not taken the icon
      // yet) lParam is the mouse message itself and no NIN_SELECT or
      // WM_CONTEXTMENU follows: either button's release opens the menu, at
      // the pointer.
      if (lparam == WM_LBUTTONUP || lparam == WM_RBUTTONUP) show_menu(anchor, false);
      event();
      return 0;
    }
    switch (LOWORD(lparam)) {
      case WM_RBUTTONUP:
        right_button_up_ = true;
        break;
      case NIN_SELECT:  // left click
        show_menu(anchor, false);
        break;
      case NIN_KEYSELECT:  // Enter or Space on the focused icon
        show_menu(anchor, true);
        break;
      case WM_CONTEXTMENU:
        // A right click sends WM_RBUTTONUP first; without it, the menu key
        // or Shift+F10 asked.
        show_menu(anchor, !std::exchange(right_button_up_, false));
        break;
      default:  // pointer movement and the other button notices: dropped
        break;
    }
    event();
    return 0;
  }
  if (message == kWakeMessage) {
    g_wake_pending = false;
    // The open menu's own message loop dispatches this one, and run() does
    // not get to call the handler until the menu closes: call it here.
    if (tracking_) event();
    return 0;
  }
  if (message == WM_COMMAND) {
    if (menu_) {
      if (auto item = menu_->item_for_command(LOWORD(wparam))) clicks_.push(std::move(*item));
    }
    return 0;
  }
  if (message == taskbar_created_ && taskbar_created_ != 0 && wanted_) {
    // Explorer restarted, the notification area has just appeared, or the
    // shell announces the taskbar for another reason (the icon may still be
    // there): the icon is added afresh, at the scale of now.
    follow_display();
    retry_delay_ms_ = kAddIconRetryMs;
    readd_icon();
    return 0;
  }
  if (message == WM_DPICHANGED || message == WM_SETTINGCHANGE || message == WM_DISPLAYCHANGE ||
      message == WM_SYSCOLORCHANGE) {
    // The display's scale may have changed, the taskbar's theme (a
    // WM_SETTINGCHANGE for "ImmersiveColorSet") or a contrast theme come or
    // gone (WM_SYSCOLORCHANGE): the icon follows them.
    follow_display();
    return DefWindowProcW(hwnd_, message, wparam, lparam);
  }
  if (message == WM_TIMER && wparam == kAddIconTimer) {
    // A tick already queued when the timer was killed is not a turn.
    if (retrying_) retry();
    return 0;
  }
  if (message == kInstallerExitMessage) {
    // The exe is about to be replaced or removed: end as Exit Tray does.
    log::info(log::kTray, "Exit requested by the installer");
    request_exit(0);
    return 0;
  }
  if (message == WM_CLOSE) {
    // "taskkill" without /f, and Restart Manager during an upgrade, ask
    // with WM_CLOSE. DefWindowProc would destroy the window and leave the
    // process running unseen, holding the pipe: it is Exit Tray instead,
    // with its log lines and tear-down.
    log::debug(log::kTray, "Asked to close");
    clicks_.push(std::string(menu::action_info(menu::MenuAction::Kind::ExitTray).id));
    event();
    return 0;
  }
  if (message == WM_QUERYENDSESSION) {
    // The tray never holds up a log-off or a shutdown.
    return TRUE;
  }
  if (message == WM_ENDSESSION) {
    // The session ends once this returns: the process may be ended at any
    // moment after, so tear down here, as after Exit Tray.
    if (wparam && on_session_end_) {
      on_session_end_((lparam & ENDSESSION_LOGOFF) ? "log-off" : "shutdown");
    }
    return 0;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace kestrum::desktop
