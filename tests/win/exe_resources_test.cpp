// The built kestrum-tray.exe as Explorer and installers read it: version
// information from the project version, the application manifest, and the
// program icon at every size.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/win_api.h"

namespace kestrum {
namespace {

std::wstring version_string(const std::vector<char>& block, const wchar_t* name) {
  std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  wchar_t* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
    return L"(missing)";
  // The reported length includes the terminating null, hence the minus one; a length of 0 gives an
  // empty string.
  return std::wstring(value, length > 0 ? length - 1 : 0);
}

TEST(ExeResources, VersionManifestAndProgramIcon) {
  // KESTRUM_TRAY_EXE and KESTRUM_VERSION are narrow build-time strings, widened to match the wide
  // API and resource text.
  const std::wstring exe = widen(KESTRUM_TRAY_EXE);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version information in " << KESTRUM_TRAY_EXE;
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));
  const std::wstring version = widen(KESTRUM_VERSION);
  EXPECT_EQ(version_string(block, L"ProductName"), L"Kestrum Tray");
  EXPECT_EQ(version_string(block, L"CompanyName"), L"Kestrum");
  EXPECT_EQ(version_string(block, L"FileVersion"), version);
  EXPECT_EQ(version_string(block, L"ProductVersion"), version);
  EXPECT_EQ(version_string(block, L"OriginalFilename"), L"kestrum-tray.exe");
  // Task Manager shows the description as the program's name.
  EXPECT_EQ(version_string(block, L"FileDescription"), L"Kestrum Tray");
  EXPECT_NE(version_string(block, L"Comments"), L"(missing)");
  EXPECT_NE(version_string(block, L"LegalCopyright"), L"(missing)");

  // The exe is mapped as a data file and image resource, so its code never runs while its
  // resources are read.
  HMODULE image = LoadLibraryExW(exe.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  // Manifest id 1 under resource type 24; a missing manifest stops the test before LockResource is
  // reached.
  HRSRC manifest = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(manifest, nullptr);
  // Resource data carries no terminator, so SizeofResource bounds the copied text.
  std::string text(static_cast<const char*>(LockResource(LoadResource(image, manifest))),
                   SizeofResource(image, manifest));
  EXPECT_NE(text.find("PerMonitorV2"), std::string::npos);
  EXPECT_NE(text.find("level=\"asInvoker\""), std::string::npos);
  // The program icon, drawn at each size the file holds.
  for (int px : {16, 20, 24, 32, 48, 256}) {
    HICON icon = static_cast<HICON>(
        LoadImageW(image, MAKEINTRESOURCEW(1), IMAGE_ICON, px, px, LR_DEFAULTCOLOR));
    ASSERT_NE(icon, nullptr) << px;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bm{};
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, px);
    // GetIconInfo makes new colour and mask bitmaps that the caller must delete, besides
    // destroying the icon itself.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
  // FreeLibrary comes only after every resource from the mapped image has been used.
  FreeLibrary(image);
}

}  // namespace
}  // namespace kestrum
