// Soak helper: prints the kernel handle count and the GDI and USER object
// counts of every running process with the given image name, one line each:
// "pid=P handles=H gdi=G user=U". Usage: proc_stats NAME (kestrum-tray.exe).
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: proc_stats IMAGE_NAME\n", stderr);
    return 2;
  }
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  int found = 0;
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
    if (_wcsicmp(entry.szExeFile, argv[1]) != 0) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID);
    if (!process) continue;
    DWORD handles = 0;
    GetProcessHandleCount(process, &handles);
    std::printf("pid=%lu handles=%lu gdi=%lu user=%lu\n", entry.th32ProcessID, handles,
                GetGuiResources(process, GR_GDIOBJECTS), GetGuiResources(process, GR_USEROBJECTS));
    CloseHandle(process);
    ++found;
  }
  CloseHandle(snap);
  return found ? 0 : 1;
}
