// How the web view draws. With a graphics card the web engine composites the page on it; without one its
// compositor runs on a software GL and renders every frame of the whole window, so a crown moving a
// pixel costs as much as redrawing everything. On such machines the view draws without acceleration,
// repainting only the parts of the window that changed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace vl::shell {

// The extension list of each graphics device EGL knows of; nothing when EGL cannot list its devices.
std::optional<std::vector<std::string>> graphics_device_extensions();

// Whether GL draws in software: the Mesa variable that forces it is set true, or every device EGL lists
// is a software one. Devices that cannot be listed, or none at all, say nothing: the engine decides.
bool software_rendering(const std::optional<std::vector<std::string>>& devices, const char* always_software);

// The view's policy for the machine: never accelerated where GL is software, the engine's default
// elsewhere.
void configure_rendering(WebKitSettings* settings, bool software);

// Starts asking EGL for the machine's devices on a thread of its own: loading the GL driver takes tens of
// milliseconds that would otherwise hold up the window, so the answer is prepared while the display and
// the toolkit start. Called once, on the main thread, before configure_rendering_for_machine.
void start_graphics_probe();

// The two steps above for this machine and its environment (the answer of start_graphics_probe when it
// was started, else asked here).
void configure_rendering_for_machine(WebKitSettings* settings);

}  // namespace vl::shell
