#pragma once

#include <dlfcn.h>

#include <fstream>
#include <string>

namespace veltra::testing_ui {

/// Keeps the OpenGL driver modules loaded until the process ends. Mesa unloads them when the
/// last display connection closes, and LeakSanitizer then cannot name the driver's own
/// allocations to match the suppressions. Call while a window has rendered.
inline void keep_gl_driver_loaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const std::size_t path = line.find('/');
        if (path == std::string::npos) {
            continue;
        }
        const std::string module = line.substr(path);
        if (module.find("/dri/") != std::string::npos || module.find("libgallium") != std::string::npos ||
            module.find("libLLVM") != std::string::npos || module.find("mesa") != std::string::npos) {
            dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
    }
}

}  // namespace veltra::testing_ui
