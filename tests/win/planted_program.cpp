// Test helper: a program planted where a careless search would find it
// (copied as explorer.exe into the test's folders). It only waits, so that
// a test can see which program a launch really started.
#include <windows.h>

int main() {
  Sleep(120000);
  return 0;
}
