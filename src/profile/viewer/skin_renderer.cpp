/*
 * Draws the skin figure with OpenGL inside a context that belongs to someone else. Creation
 * compiles the shaders and makes the GPU objects; each draw then uploads the texture or rebuilds
 * the mesh only if they changed, streams freshly ordered vertices, and renders the base layer
 * followed by the blended outer layer. Creation and drawing both run under a StateGuard, so the
 * caller's captured state returns even on an error. The context must be current for creating,
 * drawing and deleting, and the SkinRenderer struct carries the object names between these calls.
 */
#include "profile/viewer/skin_renderer.h"

#include <algorithm>
#include <cmath>

#include "profile/viewer/gl_state.h"

namespace veltra::profile::viewer {
namespace {

// The attribute locations 0, 1 and 2 match the loop in build. Light ranges from 0.78 for faces
// turned away from the light to 1.0 for one facing it; light_factor computes the same formula on
// the CPU, so the constants must change together.
constexpr const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 texture_coordinate;
layout(location = 2) in vec3 normal;
uniform mat4 vp;
out vec2 uv;
out float light;
void main() {
    gl_Position = vp * vec4(position, 1.0);
    uv = texture_coordinate;
    light = 0.78 + 0.22 * max(dot(normal, normalize(vec3(-0.4, 0.8, 0.6))), 0.0);
}
)";

// The threshold 0.003 lies below 1/255 (about 0.0039), so with 8-bit texels only alpha 0 is
// discarded. Colour leaves multiplied by alpha, which is what the GL_ONE source factor in
// draw_skin relies on.
constexpr const char* kFragmentShader = R"(#version 330 core
in vec2 uv;
in float light;
uniform sampler2D skin;
out vec4 colour;
void main() {
    vec4 texel = texture(skin, uv);
    if (texel.a < 0.003) discard;
    colour = vec4(texel.rgb * light * texel.a, texel.a);
}
)";

// Position 3, texture coordinate 2 and normal 3 floats; vertex_data must write them in this order.
constexpr int kVertexFloats = 8;
// Two triangles per quad: 36 × 6 = 216 vertices.
constexpr GLsizei kVerticesPerLayer = kFacesPerLayer * 6;

/// Captures the caller's state and puts it back when the work ends, on every path.
class StateGuard {
public:
    explicit StateGuard(const GlFunctions& gl) : gl_(gl), saved_(capture_gl_state(gl)) {}
    ~StateGuard() { restore_gl_state(gl_, saved_); }
    StateGuard(const StateGuard&) = delete;
    StateGuard& operator=(const StateGuard&) = delete;

private:
    // Held by reference, so the function table must outlive the guard; in this code the renderer's
    // shared pointer keeps it alive.
    const GlFunctions& gl_;
    SavedGlState saved_;
};

// Compiles one stage and attaches it to the program. On failure the shader is deleted and the
// driver's log, up to 4096 bytes, becomes the error; the program itself stays for the caller to
// delete.
Result<void, std::string> compile_stage(const GlFunctions& gl, GLuint program, GLenum stage, const char* source) {
    const GLuint shader = gl.glCreateShader(stage);
    if (shader == 0) return fail(std::string("glCreateShader returned no shader"));
    gl.glShaderSource(shader, 1, &source, nullptr);
    gl.glCompileShader(shader);
    GLint status = GL_FALSE;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE) {
        std::string log(4096, '\0');
        GLsizei length = 0;
        gl.glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), &length, log.data());
        // The buffer was filled with zeros to its full size, so it is cut to the length the driver
        // reported.
        log.resize(static_cast<std::size_t>(std::clamp<GLsizei>(length, 0, 4096)));
        gl.glDeleteShader(shader);
        return fail(log);
    }
    gl.glAttachShader(program, shader);
    // An attached shader is only marked for deletion here and lives on until the program lets go
    // of it, so no separate shader handle has to be kept.
    gl.glDeleteShader(shader);
    return {};
}

// Each object name goes straight into the renderer as it is created. An early return therefore
// leaves a partly filled renderer that delete_skin_renderer can release, and build itself does no
// cleanup. It changes bindings freely, so it must run under a StateGuard.
Result<void, std::string> build(SkinRenderer& renderer) {
    const GlFunctions& gl = *renderer.gl;
    renderer.program = gl.glCreateProgram();
    if (renderer.program == 0) return fail(std::string("glCreateProgram returned no program"));
    if (auto vertex = compile_stage(gl, renderer.program, GL_VERTEX_SHADER, kVertexShader); !vertex) return vertex;
    if (auto fragment = compile_stage(gl, renderer.program, GL_FRAGMENT_SHADER, kFragmentShader); !fragment) {
        return fragment;
    }
    gl.glLinkProgram(renderer.program);
    GLint linked = GL_FALSE;
    gl.glGetProgramiv(renderer.program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        std::string log(4096, '\0');
        GLsizei length = 0;
        gl.glGetProgramInfoLog(renderer.program, static_cast<GLsizei>(log.size()), &length, log.data());
        log.resize(static_cast<std::size_t>(std::clamp<GLsizei>(length, 0, 4096)));
        return fail(log);
    }
    gl.glGenVertexArrays(1, &renderer.vertex_array);
    if (renderer.vertex_array == 0) return fail(std::string("glGenVertexArrays returned no vertex array"));
    gl.glBindVertexArray(renderer.vertex_array);
    gl.glGenBuffers(1, &renderer.vertex_buffer);
    if (renderer.vertex_buffer == 0) return fail(std::string("glGenBuffers returned no buffer"));
    gl.glBindBuffer(GL_ARRAY_BUFFER, renderer.vertex_buffer);
    const GLint sizes[3] = {3, 2, 3};
    // Byte offsets within a 32-byte vertex: the position takes 12 bytes and the texture coordinate
    // 8 more, so the normal starts at 20.
    const std::size_t offsets[3] = {0, 12, 20};
    for (GLuint i = 0; i < 3; ++i) {
        gl.glEnableVertexAttribArray(i);
        // This records the currently bound array buffer in the vertex array, so both must be bound
        // beforehand. Drawing can then replace the buffer's contents without describing the layout
        // again.
        gl.glVertexAttribPointer(i, sizes[i], GL_FLOAT, GL_FALSE, kVertexFloats * sizeof(float),
                                 reinterpret_cast<const void*>(offsets[i]));
    }
    gl.glGenTextures(1, &renderer.skin_texture);
    if (renderer.skin_texture == 0) return fail(std::string("glGenTextures returned no texture"));
    gl.glBindTexture(GL_TEXTURE_2D, renderer.skin_texture);
    // The default minifying filter expects mipmaps, but only level 0 is uploaded, so the texture
    // would be incomplete without this line. Nearest filtering also keeps the skin's pixels sharp.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return {};
}

// The sum over four corners is four times the centre's distance along the eye direction, which
// orders faces just as the centre would. A larger sum means nearer to the camera, so ascending
// order runs far to near.
float sort_key(const SkinFace& face, const Vec3& eye) {
    float sum = 0;
    for (const Vec3& c : face.corners) sum += c[0] * eye[0] + c[1] * eye[1] + c[2] * eye[2];
    return sum;
}

/// The faces to draw: the base layer in mesh order, then (when shown) the outer faces far
/// to near along the eye direction.
std::vector<float> vertex_data(const std::vector<SkinFace>& mesh, const Camera& camera, bool outer) {
    std::vector<const SkinFace*> order;
    for (int i = 0; i < kFacesPerLayer; ++i) order.push_back(&mesh[static_cast<std::size_t>(i)]);
    if (outer) {
        std::vector<const SkinFace*> outer_faces;
        for (std::size_t i = kFacesPerLayer; i < mesh.size(); ++i) outer_faces.push_back(&mesh[i]);
        const Vec3 eye = eye_direction(camera.yaw, camera.pitch);
        // The stable sort leaves faces with equal keys in mesh order, so ties do not swap between
        // frames.
        std::stable_sort(outer_faces.begin(), outer_faces.end(), [&](const SkinFace* a, const SkinFace* b) {
            const float ka = sort_key(*a, eye), kb = sort_key(*b, eye);
            return std::strong_order(ka, kb) < 0;
        });
        order.insert(order.end(), outer_faces.begin(), outer_faces.end());
    }
    std::vector<float> data;
    data.reserve(order.size() * 6 * kVertexFloats);
    for (const SkinFace* face : order) {
        // Splits the quad along the diagonal from corner 0 to corner 2. Both triangles keep the
        // counter-clockwise winding that back-face culling in draw_skin depends on.
        for (int corner : {0, 1, 2, 0, 2, 3}) {
            const auto& p = face->corners[static_cast<std::size_t>(corner)];
            const auto& t = face->uvs[static_cast<std::size_t>(corner)];
            data.insert(data.end(), {p[0], p[1], p[2], t[0], t[1], face->normal[0], face->normal[1], face->normal[2]});
        }
    }
    return data;
}

}  // namespace

// For a top face (0, 1, 0), d is 0.8 / 1.077 = 0.743, giving a factor of about 0.943. The normal
// must have unit length, as it is not normalised here.
float light_factor(const Vec3& normal) {
    const float length = std::sqrt(0.16f + 0.64f + 0.36f);
    const float d = (normal[0] * -0.4f + normal[1] * 0.8f + normal[2] * 0.6f) / length;
    return 0.78f + 0.22f * std::max(d, 0.0f);
}

Result<std::unique_ptr<SkinRenderer>, std::string> create_skin_renderer(std::shared_ptr<const GlFunctions> gl) {
    auto renderer = std::make_unique<SkinRenderer>();
    renderer->gl = std::move(gl);
    // Starts with wide arms. draw_skin rebuilds the mesh only when the requested arms differ from
    // mesh_slim_arms, so that flag must describe this first mesh.
    renderer->mesh = skin_mesh(false);
    Result<void, std::string> built;
    {
        // The inner scope ends the guard before any cleanup, so the caller's bindings are back in
        // place when a failed renderer's objects are deleted.
        StateGuard guard(*renderer->gl);
        built = build(*renderer);
    }
    if (!built) {
        delete_skin_renderer(*renderer);
        return fail(std::move(built.error()));
    }
    return renderer;
}

// Renders into whichever draw framebuffer the caller has bound. A texture of the wrong size
// returns an error before the clear, leaving the picture there untouched.
Result<void, std::string> draw_skin(SkinRenderer& renderer, const SkinDrawing& drawing) {
    const GlFunctions& gl = *renderer.gl;
    StateGuard guard(gl);
    gl.glActiveTexture(GL_TEXTURE0);
    // A sampler object left on unit 0 would override the texture's own nearest filtering.
    gl.glBindSampler(0, 0);
    // With a buffer bound here, glTexImage2D would read the data pointer as an offset into that
    // buffer. The row length and skip values below are reset because leftovers would shift the
    // rows being read.
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    gl.glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    // The revision alone decides on an upload, so changed pixels need a new revision to show up.
    // It is recorded only after the upload, so a rejected texture is checked again on the next
    // draw.
    if (drawing.skin_revision != renderer.uploaded_revision) {
        if (drawing.skin.size() != kSkinTextureBytes) return fail(std::string("Ожидалась текстура скина 64×64."));
        gl.glBindTexture(GL_TEXTURE_2D, renderer.skin_texture);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, drawing.skin.data());
        renderer.uploaded_revision = drawing.skin_revision;
    }
    if (drawing.slim_arms != renderer.mesh_slim_arms) {
        renderer.mesh = skin_mesh(drawing.slim_arms);
        renderer.mesh_slim_arms = drawing.slim_arms;
    }
    // A size of 0 becomes 1, which keeps the aspect division below defined; sizes above 2048 are
    // cut to 2048.
    const auto width = static_cast<GLsizei>(std::clamp<std::uint32_t>(drawing.width, 1, 2048));
    const auto height = static_cast<GLsizei>(std::clamp<std::uint32_t>(drawing.height, 1, 2048));
    gl.glViewport(0, 0, width, height);
    // The scissor test would also restrict glClear, and the write masks below apply to it too, so
    // all of them are set before clearing.
    for (GLenum capability : {GL_SCISSOR_TEST, GL_STENCIL_TEST, GL_FRAMEBUFFER_SRGB, GL_BLEND}) gl.glDisable(capability);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glDepthMask(GL_TRUE);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LESS);
    gl.glEnable(GL_CULL_FACE);
    gl.glCullFace(GL_BACK);
    gl.glFrontFace(GL_CCW);
    gl.glClearColor(24.0f / 255.0f, 24.0f / 255.0f, 26.0f / 255.0f, 1.0f);
    gl.glClearDepth(1.0);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.glUseProgram(renderer.program);
    gl.glBindVertexArray(renderer.vertex_array);
    gl.glBindBuffer(GL_ARRAY_BUFFER, renderer.vertex_buffer);
    gl.glBindTexture(GL_TEXTURE_2D, renderer.skin_texture);
    // A location of -1 means the linked program has no such active uniform, and setting it is
    // skipped.
    if (const GLint location = gl.glGetUniformLocation(renderer.program, "skin"); location >= 0) {
        gl.glUniform1i(location, 0);
    }
    const Mat4 matrix = view_projection(drawing.camera, static_cast<float>(width) / static_cast<float>(height));
    if (const GLint location = gl.glGetUniformLocation(renderer.program, "vp"); location >= 0) {
        // GL_FALSE means no transposing, since Mat4 is already column-major.
        gl.glUniformMatrix4fv(location, 1, GL_FALSE, matrix.data());
    }
    const std::vector<float> data = vertex_data(renderer.mesh, drawing.camera, drawing.show_outer_layer);
    // The vertices are sent anew on every draw because the outer layer's order follows the camera.
    // One layer is 216 × 8 = 1728 floats, or 6912 bytes; both layers take 13824.
    gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(), GL_STREAM_DRAW);
    // The base layer goes first, unblended and with depth writes on, so that outer faces behind it
    // fail the depth test.
    gl.glDrawArrays(GL_TRIANGLES, 0, kVerticesPerLayer);
    if (drawing.show_outer_layer) {
        gl.glEnable(GL_BLEND);
        gl.glBlendEquation(GL_FUNC_ADD);
        // Colours are already multiplied by alpha in the shader, so the source factor is GL_ONE;
        // GL_SRC_ALPHA would apply alpha twice and darken translucent pixels.
        gl.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        // Outer faces are still tested against the base layer's depth but do not write their own,
        // so they cannot hide one another and blend in the far-to-near order from vertex_data.
        gl.glDepthMask(GL_FALSE);
        gl.glDrawArrays(GL_TRIANGLES, kVerticesPerLayer, kVerticesPerLayer);
    }
    return {};
}

void delete_skin_renderer(SkinRenderer& renderer) {
    // Without a function table nothing can be called, so the renderer is left as it is.
    if (!renderer.gl) return;
    const GlFunctions& gl = *renderer.gl;
    if (renderer.skin_texture != 0) gl.glDeleteTextures(1, &renderer.skin_texture);
    if (renderer.vertex_buffer != 0) gl.glDeleteBuffers(1, &renderer.vertex_buffer);
    if (renderer.vertex_array != 0) gl.glDeleteVertexArrays(1, &renderer.vertex_array);
    if (renderer.program != 0) gl.glDeleteProgram(renderer.program);
    // Clearing the names makes a second call harmless, since each deletion above is skipped for 0.
    renderer.skin_texture = renderer.vertex_buffer = renderer.vertex_array = renderer.program = 0;
}

}  // namespace veltra::profile::viewer
