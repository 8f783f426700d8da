/*
 * Runs the start-up steps in order, stopping at the first that fails, and turns the outcome into
 * the exit status.
 */
#include "app/launcher_main.h"

#include <iostream>

#include "app/app.h"
#include "platform/launcher_folders.h"
#include "update/updater_modes.h"

namespace veltra::app {

Result<int, std::string> launcher_main(int& argc, char** argv) {
    auto updater = update::run_updater_mode(argc, argv);
    if (!updater) {
        return fail(updater.error());
    }
    // The updater mode took the whole run, so neither settings nor the app are touched.
    if (*updater) {
        return 0;
    }
    auto path = platform::settings_path();
    if (!path) {
        return fail(path.error().message);
    }
    auto app = setup_app(argc, argv, *path);
    if (!app) {
        return fail(app.error());
    }
    return run_app(std::move(*app));
}

int run_launcher(int& argc, char** argv) {
    auto result = launcher_main(argc, argv);
    if (!result) {
        std::cerr << "Error: " << result.error() << std::endl;
        return 1;
    }
    // Other loop results, such as 3, become status 1.
    return *result == 0 ? 0 : 1;
}

}  // namespace veltra::app
