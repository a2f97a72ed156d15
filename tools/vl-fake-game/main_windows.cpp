// vl-fake-game.exe: the stand-in game client built as a Windows program (MinGW-w64), run by the launcher
// through Wine as the real client is. It follows the same plan and writes the same record as the Linux build
// (main.cpp tells the plan lines), as a Windows program sees them:
//   - "cwd" is the Windows working folder (under Wine "Z:\…"), "args" the arguments as the C runtime splits
//     the Windows command line;
//   - "pid" is the process id the launcher sees: under Wine the Linux process id (the one that carries the
//     window's _NET_WM_PID), elsewhere the Windows one; "winPid" is always the Windows one, and "cmdline" the
//     whole Windows command line;
//   - exit codes are whole 32-bit Windows codes ("exit 0xC0000005"), and "fault" ends the client by an
//     unhandled access violation, as a crashing client does;
//   - the window is a Windows window: a close request arrives as WM_CLOSE, which the plan honours or ignores.
// VL_FAKE_GAME_PLAN and VL_FAKE_GAME_RECORD may name Linux paths: under Wine they are taken on the drive that
// Wine maps them to.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plan.hpp"

namespace {

namespace fg = vl::fake_game;

std::string utf8(const wchar_t* w, int n = -1) {
  if (!w) return {};
  int len = WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
  if (len <= 0) return {};
  std::string out(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, n, out.data(), len, nullptr, nullptr);
  if (n < 0 && !out.empty()) out.pop_back();  // the NUL counted with n = -1
  return out;
}

std::wstring wide(const std::string& s) {
  int len = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(len), L'\0');
  if (len > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), len);
  return out;
}

std::string env_or(const wchar_t* name, const std::string& def = {}) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return def;
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return utf8(v.c_str(), static_cast<int>(v.size()));
}

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The Linux process id of this Wine process. Wine runs the program's own code natively, so the kernel's getpid
// answers it directly; Windows has no call that knows it.
uint64_t linux_pid() {
#if defined(__x86_64__)
  long r = 0;
  asm volatile("syscall" : "=a"(r) : "a"(39L) : "rcx", "r11", "memory");
  return r > 0 ? static_cast<uint64_t>(r) : 0;
#else
  return 0;
#endif
}

// A Linux path handed over in the environment, as a path this program can open.
fg::fs::path host_path(const std::string& text) {
  if (!text.empty() && text[0] == '/' && under_wine()) {
    using ToDos = WCHAR*(CDECL*)(const char*);
    auto to_dos = reinterpret_cast<ToDos>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (to_dos) {
      if (WCHAR* dos = to_dos(text.c_str())) {
        fg::fs::path p(dos);
        HeapFree(GetProcessHeap(), 0, dos);
        return p;
      }
    }
    std::string z = "Z:" + text;
    for (char& c : z)
      if (c == '/') c = '\\';
    return fg::path_of(z);
  }
  return fg::path_of(text);
}

class WindowsHost final : public fg::Host {
 public:
  void serve_for(long ms) override {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(ms < 0 ? 0 : ms);
    for (;;) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      DWORD wait = INFINITE;
      if (ms >= 0) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) return;
        wait = static_cast<DWORD>(deadline - now);
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT);
    }
  }

  void open_window(int w, int h, const std::string& title) override {
    if (window_) return;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &WindowsHost::window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"VelmoraStandIn";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, wc.lpszClassName, wide(title.empty() ? "Velmora" : title).c_str(), WS_OVERLAPPEDWINDOW,
                              0, 0, w > 0 ? w : 800, h > 0 ? h : 600, nullptr, nullptr, instance, nullptr);
    if (!window_) return;
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
  }

  fg::fs::path plan_path(const std::string& text) override { return host_path(text); }

  [[noreturn]] void end(int64_t code) override { ExitProcess(static_cast<UINT>(code)); }

  [[noreturn]] void end_by_signal(int) override { fault(); }

  [[noreturn]] void fault() override {
    volatile uintptr_t address = 0x10;
    *reinterpret_cast<volatile int*>(address) = 1;
    ExitProcess(0xC0000005u);
  }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<WindowsHost*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_CLOSE) {
      if (self && self->honour_close) self->end(self->close_code);
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  HWND window_ = nullptr;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  const std::string id = env_or(L"ZEP_JOGO", "avulsa");
  const fg::fs::path cwd = fg::fs::current_path();
  const bool wine = under_wine();
  if (std::string path = env_or(L"VL_FAKE_GAME_RECORD"); !path.empty()) {
    fg::Record r;
    const uint64_t win_pid = GetCurrentProcessId();
    r.pid = wine ? linux_pid() : win_pid;
    if (r.pid == 0) r.pid = win_pid;
    r.cwd = fg::utf8_of(cwd);
    for (int i = 0; i < __argc; ++i) r.args.push_back(utf8(__wargv[i]));
    if (wchar_t* block = GetEnvironmentStringsW()) {
      for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
        std::string kv = utf8(e);
        if (!kv.starts_with("ZEP_")) continue;
        auto eq = kv.find('=');
        r.env.emplace_back(kv.substr(0, eq), eq == std::string::npos ? "" : kv.substr(eq + 1));
      }
      FreeEnvironmentStringsW(block);
    }
    r.extra.emplace_back("winPid", std::to_string(win_pid));
    r.extra.emplace_back("cmdline", fg::json_quote(utf8(GetCommandLineW())));
    fg::write_whole(host_path(fg::with_id(path, id)), fg::record_json(r));
  }
  const std::string plan_path = env_or(L"VL_FAKE_GAME_PLAN");
  const fg::fs::path plan_file = host_path(fg::with_id(plan_path, id));
  WindowsHost host;
  fg::run_plan(fg::read_plan(plan_path.empty() ? nullptr : &plan_file), cwd, id, host);
  return 0;
}
