/*
 * Fills the function table by looking up each listed name in turn and stops at the first null, so
 * a table that is returned has no null entry.
 */
#include "profile/viewer/gl_functions.h"

namespace veltra::profile::viewer {

Result<GlFunctions, std::string> load_gl_functions(const GlLookup& lookup) {
    GlFunctions table;
#define VELTRA_GL_LOAD(name, type)                                                   \
    table.name = reinterpret_cast<type>(lookup(#name));                              \
    if (table.name == nullptr) return fail(std::string("OpenGL function unavailable: " #name));
    VELTRA_GL_FUNCTIONS(VELTRA_GL_LOAD)
#undef VELTRA_GL_LOAD
    return table;
}

}  // namespace veltra::profile::viewer
