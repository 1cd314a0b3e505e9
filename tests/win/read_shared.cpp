// Test helper: prints a file as a viewer reads a log that is in use (as
// Notepad and PowerShell's Get-Content open it: shared for reading and
// writing). Usage: read_shared FILE
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open: error %lu\n", GetLastError());
    return 1;
  }
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
    std::fwrite(buffer, 1, n, stdout);
  CloseHandle(file);
  return 0;
}
