/*
 * Copies OpenGL state into a plain struct and later writes it back through the same function
 * table. Capture reads most integer states in a loop over a fixed list, and restore fetches them
 * again by name, so a state that restore asks for must be on that list. Both functions need the
 * same context to be current. Texture and sampler bindings are covered for unit 0 only.
 */
#include "profile/viewer/gl_state.h"

namespace veltra::profile::viewer {
namespace {

// The length must equal that of SavedGlState::integers, since capture uses one index for both. The
// order is free because restore searches by name.
constexpr GLenum kIntegerStates[20] = {
    GL_DRAW_FRAMEBUFFER_BINDING, GL_RENDERBUFFER_BINDING, GL_CURRENT_PROGRAM,     GL_VERTEX_ARRAY_BINDING,
    GL_ARRAY_BUFFER_BINDING,     GL_ACTIVE_TEXTURE,       GL_PIXEL_UNPACK_BUFFER_BINDING, GL_UNPACK_ALIGNMENT,
    GL_UNPACK_ROW_LENGTH,        GL_UNPACK_SKIP_PIXELS,   GL_UNPACK_SKIP_ROWS,      GL_DEPTH_FUNC,
    GL_CULL_FACE_MODE,           GL_FRONT_FACE,           GL_BLEND_SRC_RGB,         GL_BLEND_DST_RGB,
    GL_BLEND_SRC_ALPHA,          GL_BLEND_DST_ALPHA,      GL_BLEND_EQUATION_RGB,    GL_BLEND_EQUATION_ALPHA,
};
constexpr GLenum kCapabilities[6] = {GL_BLEND,        GL_DEPTH_TEST,   GL_CULL_FACE,
                                     GL_SCISSOR_TEST, GL_STENCIL_TEST, GL_FRAMEBUFFER_SRGB};

}  // namespace

// A name that was not captured yields 0, which restore would then apply as if it were the saved
// value.
GLint SavedGlState::integer(GLenum name) const {
    for (const auto& [key, value] : integers) {
        if (key == name) return value;
    }
    return 0;
}

SavedGlState capture_gl_state(const GlFunctions& gl) {
    SavedGlState saved;
    for (std::size_t i = 0; i < saved.integers.size(); ++i) {
        saved.integers[i].first = kIntegerStates[i];
        gl.glGetIntegerv(kIntegerStates[i], &saved.integers[i].second);
    }
    for (std::size_t i = 0; i < saved.capabilities.size(); ++i) {
        saved.capabilities[i] = {kCapabilities[i], gl.glIsEnabled(kCapabilities[i])};
    }
    gl.glGetIntegerv(GL_VIEWPORT, saved.viewport.data());
    gl.glGetFloatv(GL_COLOR_CLEAR_VALUE, saved.clear_color.data());
    gl.glGetIntegerv(GL_COLOR_WRITEMASK, saved.color_mask.data());
    gl.glGetIntegerv(GL_DEPTH_WRITEMASK, &saved.depth_mask);
    gl.glGetFloatv(GL_DEPTH_CLEAR_VALUE, &saved.clear_depth);
    // Texture and sampler queries answer for the active unit, so unit 0 is selected first. This
    // must stay after the loop that recorded GL_ACTIVE_TEXTURE, or unit 0 would be saved in place
    // of the caller's unit.
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved.texture_2d);
    gl.glGetIntegerv(GL_SAMPLER_BINDING, &saved.sampler);
    return saved;
}

void restore_gl_state(const GlFunctions& gl, const SavedGlState& saved) {
    auto value = [&](GLenum name) { return saved.integer(name); };
    // glGetIntegerv delivers signed integers, while object names and enums are unsigned, hence the
    // two casting helpers.
    auto name_of = [&](GLenum name) { return static_cast<GLuint>(value(name)); };
    auto enum_of = [&](GLenum name) { return static_cast<GLenum>(value(name)); };
    // Only the draw framebuffer binding was captured, so GL_DRAW_FRAMEBUFFER is the target here;
    // GL_FRAMEBUFFER would change the read binding as well.
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, name_of(GL_DRAW_FRAMEBUFFER_BINDING));
    gl.glBindRenderbuffer(GL_RENDERBUFFER, name_of(GL_RENDERBUFFER_BINDING));
    gl.glUseProgram(name_of(GL_CURRENT_PROGRAM));
    gl.glBindVertexArray(name_of(GL_VERTEX_ARRAY_BINDING));
    gl.glBindBuffer(GL_ARRAY_BUFFER, name_of(GL_ARRAY_BUFFER_BINDING));
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, name_of(GL_PIXEL_UNPACK_BUFFER_BINDING));
    for (GLenum store : {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_ROWS}) {
        gl.glPixelStorei(store, value(store));
    }
    // The unit 0 bindings go back first and the caller's active unit is selected last. In the
    // other order the texture would land on whichever unit the caller had active.
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved.texture_2d));
    gl.glBindSampler(0, static_cast<GLuint>(saved.sampler));
    gl.glActiveTexture(enum_of(GL_ACTIVE_TEXTURE));
    for (const auto& [capability, enabled] : saved.capabilities) {
        if (enabled != GL_FALSE) {
            gl.glEnable(capability);
        } else {
            gl.glDisable(capability);
        }
    }
    gl.glViewport(saved.viewport[0], saved.viewport[1], saved.viewport[2], saved.viewport[3]);
    gl.glClearColor(saved.clear_color[0], saved.clear_color[1], saved.clear_color[2], saved.clear_color[3]);
    gl.glClearDepth(saved.clear_depth);
    gl.glColorMask(saved.color_mask[0] != 0, saved.color_mask[1] != 0, saved.color_mask[2] != 0,
                   saved.color_mask[3] != 0);
    gl.glDepthMask(saved.depth_mask != 0);
    gl.glDepthFunc(enum_of(GL_DEPTH_FUNC));
    gl.glCullFace(enum_of(GL_CULL_FACE_MODE));
    gl.glFrontFace(enum_of(GL_FRONT_FACE));
    // Colour and alpha factors are put back separately because the caller may have set them apart,
    // while the renderer's glBlendFunc overwrites both.
    gl.glBlendFuncSeparate(enum_of(GL_BLEND_SRC_RGB), enum_of(GL_BLEND_DST_RGB), enum_of(GL_BLEND_SRC_ALPHA),
                           enum_of(GL_BLEND_DST_ALPHA));
    gl.glBlendEquationSeparate(enum_of(GL_BLEND_EQUATION_RGB), enum_of(GL_BLEND_EQUATION_ALPHA));
}

}  // namespace veltra::profile::viewer
