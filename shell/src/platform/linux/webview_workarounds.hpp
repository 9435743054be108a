#pragma once

namespace quorvel::platform {

// Environment settings that must be in place before WebKit starts.
// The DMA-BUF renderer is known to give a blank window with the NVIDIA driver and on
// some Wayland compositors; there the shell falls back to the shared-memory renderer.
// Without a GPU render node, GL is Mesa's software rasteriser, and WebKit's compositing
// mode then costs more than it saves: every composited layer is drawn twice, once by the
// CPU and once more by the software GL. The first frame came about 0.3-0.4 s later and the
// web process held more memory on such machines (virtual machines without 3D, remote and
// virtual X servers). There the shell paints without compositing.
// A value the user already set is left alone.
void apply_webkit_workarounds();

// True when `dri_folder` (normally /dev/dri) offers no DRM render node ("renderD*"), so
// that GL could only run in software.
bool software_gl_only(const char* dri_folder = "/dev/dri");

// True when the WebDriver service started this process for automation.
bool started_by_webdriver(int argc, char** argv);

}  // namespace quorvel::platform
