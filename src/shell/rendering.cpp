/*
 * Decides whether the web view renders without hardware acceleration. start_graphics_probe runs
 * graphics_device_extensions on an async thread and keeps its future in probe.
 * configure_rendering_for_machine takes that answer, or asks EGL directly when no probe is
 * pending. It combines the answer with LIBGL_ALWAYS_SOFTWARE through software_rendering and sets
 * the never-accelerate policy only for software GL.
 */
#include "shell/rendering.hpp"

#include <cstdlib>
#include <future>
#include <string_view>
#include <system_error>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "util/text.hpp"

namespace vl::shell {
namespace {

// Words are separated by single spaces; for "A B" and "B", "A" fails, the prefix is dropped and
// "B" matches. An empty list answers false.
bool has_word(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    const auto space = list.find(' ');
    if (list.substr(0, space) == word) return true;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

// Mesa reads its boolean variables this way; anything else leaves its default (off).
bool mesa_true(const char* value) {
  if (!value) return false;
  for (std::string_view yes : {"1", "true", "yes", "y"})
    if (ascii_iequals(value, yes)) return true;
  return false;
}

using DeviceList = std::optional<std::vector<std::string>>;
std::future<DeviceList> probe;  // main thread only

}  // namespace

std::optional<std::vector<std::string>> graphics_device_extensions() {
  // EGL_NO_DISPLAY asks for the client extensions, which is where device enumeration is
  // advertised.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!client || !has_word(client, "EGL_EXT_device_enumeration") || !has_word(client, "EGL_EXT_device_query"))
    return std::nullopt;
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto device_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (!query_devices || !device_string) return std::nullopt;
  EGLint count = 0;
  // The first call only counts the devices; the second fills the array.
  if (!query_devices(0, nullptr, &count) || count <= 0) return std::nullopt;
  std::vector<EGLDeviceEXT> devices(static_cast<size_t>(count));
  if (!query_devices(count, devices.data(), &count)) return std::nullopt;
  // The second call may report fewer devices than the first.
  devices.resize(static_cast<size_t>(count));
  std::vector<std::string> out;
  for (EGLDeviceEXT d : devices) {
    const char* ext = device_string(d, EGL_EXTENSIONS);
    // A device without a list gets an empty string, which software_rendering counts as not
    // software.
    out.emplace_back(ext ? ext : "");
  }
  return out;
}

bool software_rendering(const std::optional<std::vector<std::string>>& devices, const char* always_software) {
  if (mesa_true(always_software)) return true;
  if (!devices || devices->empty()) return false;
  // One device lacking the software extension is enough: with a software device and a hardware
  // one, the answer is false.
  for (const auto& ext : *devices)
    if (!has_word(ext, "EGL_MESA_device_software")) return false;
  return true;
}

void configure_rendering(WebKitSettings* settings, bool software) {
  if (software) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void start_graphics_probe() {
  // A pending future makes a repeated call do nothing.
  if (probe.valid()) return;
  try {
    probe = std::async(std::launch::async, graphics_device_extensions);
  } catch (const std::system_error&) {
    // No thread to spare: the devices are asked for when the view is set up.
  }
}

void configure_rendering_for_machine(WebKitSettings* settings) {
  // get() leaves probe invalid, so any later call queries EGL on the calling thread.
  const DeviceList devices = probe.valid() ? probe.get() : graphics_device_extensions();
  configure_rendering(settings, software_rendering(devices, std::getenv("LIBGL_ALWAYS_SOFTWARE")));
}

}  // namespace vl::shell
