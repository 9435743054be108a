#pragma once

namespace quorvel::platform {

// Environment settings that must be in place before WebKit starts.
// The DMA-BUF renderer is known to give a blank window with the NVIDIA driver and on
// some Wayland compositors; there the shell falls back to the shared-memory renderer.
// A value the user already set is left alone.
void apply_webkit_workarounds();

// True when the WebDriver service started this process for automation.
bool started_by_webdriver(int argc, char** argv);

}  // namespace quorvel::platform
