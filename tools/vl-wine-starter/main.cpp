// Runs the game's Windows client under Wine and hands its whole exit code back. Wine gives Linux only the low
// 8 bits of a Windows exit code (a crash, 0xC0000005, would read as 5), so this program, itself run by Wine
// under the launcher's waiter, starts the client, waits for it and writes the client's 32-bit code as decimal
// text into CODE_FILE, where the waiter and the launcher find it.
//
//   vl-wine-starter.exe CODE_FILE PROGRAM [ARGS...]
//
// CODE_FILE and PROGRAM may be Unix paths. A client that could not be started is written as 0xFFFFFFFF.
#include <windows.h>

#include <string>

namespace {

using DosName = WCHAR*(CDECL*)(const char*);

std::string utf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
  s.resize(n > 0 ? n - 1 : 0);
  return s;
}

// A Unix path as Wine's Windows side names it (Z:\...); any other text unchanged.
std::wstring windows_path(const std::wstring& p) {
  if (p.empty() || p[0] != L'/') return p;
  static DosName dos = reinterpret_cast<DosName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (!dos) return p;
  WCHAR* w = dos(utf8(p).c_str());
  if (!w) return p;
  std::wstring out(w);
  HeapFree(GetProcessHeap(), 0, w);
  return out;
}

// One argument quoted as the C runtime splits a command line back into arguments.
std::wstring quoted(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

// Written through a fresh file of its own beside CODE_FILE, then moved over it: a link or file planted at
// CODE_FILE's name is replaced, never written through.
void write_code(const std::wstring& file, DWORD code) {
  const std::wstring path = windows_path(file);
  const std::string text = std::to_string(static_cast<unsigned long>(code));
  for (unsigned attempt = 0; attempt < 16; ++attempt) {
    const std::wstring tmp = path + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(attempt);
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    DWORD done = 0;
    const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) && done == text.size();
    CloseHandle(h);
    if (ok && MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return;
    DeleteFileW(tmp.c_str());
    return;
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 64;
  std::wstring cmd = quoted(windows_path(argv[2]));
  for (int i = 3; i < argc; ++i) cmd += L" " + quoted(argv[i]);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  DWORD code = 0xFFFFFFFFu;
  if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    if (!GetExitCodeProcess(pi.hProcess, &code)) code = 0xFFFFFFFFu;
    CloseHandle(pi.hProcess);
  }
  write_code(argv[1], code);
  return static_cast<int>(code & 0xFF);
}
