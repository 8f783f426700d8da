#pragma once
// A snapshot of the OpenGL state the skin renderer changes, taken before it draws inside the
// toolkit's own context and put back afterwards, so the toolkit's renderer finds its
// bindings, capabilities, viewport, clear values, masks and blending as it left them.

#include <array>
#include <utility>

#include "profile/viewer/gl_functions.h"

namespace veltra::profile::viewer {

struct SavedGlState {
    std::array<std::pair<GLenum, GLint>, 20> integers{};
    std::array<std::pair<GLenum, GLboolean>, 6> capabilities{};
    std::array<GLint, 4> viewport{};
    std::array<GLfloat, 4> clear_color{};
    std::array<GLint, 4> color_mask{};
    GLint depth_mask = 0;
    GLfloat clear_depth = 1.0f;
    GLint texture_2d = 0;  ///< bound on texture unit 0
    GLint sampler = 0;     ///< bound to unit 0

    /// The saved value of one of the integer states.
    [[nodiscard]] GLint integer(GLenum name) const;
};

/// Records the state; leaves texture unit 0 active (the saved active unit comes back on
/// restore).
[[nodiscard]] SavedGlState capture_gl_state(const GlFunctions& gl);
void restore_gl_state(const GlFunctions& gl, const SavedGlState& saved);

}  // namespace veltra::profile::viewer
