#pragma once

#include "window/main_window.h"

namespace veltra::profile::viewer {

/// The 3D skin viewer, kept alive until the end of the run.
/// TODO: the OpenGL skin viewer replaces this stand-in.
struct SkinViewer {};

/// Creates the skin viewer and registers the viewer callbacks of the window.
inline SkinViewer start_skin_viewer(window::MainWindow& /*window*/) { return {}; }

}  // namespace veltra::profile::viewer
