#pragma once
// The OpenGL 3.3 core functions the skin renderer uses, looked up by name in the caller's
// context (the toolkit hands over its lookup), so this code links no OpenGL library.

#include <GL/glcorearb.h>

#include <functional>
#include <string>

#include "support/result.h"

namespace veltra::profile::viewer {

// The OpenGL 1.1 functions: their pointer types are missing when the toolkit's gl.h came first.
using GenTexturesProc = void (*)(GLsizei, GLuint*);
using BindTextureProc = void (*)(GLenum, GLuint);
using DeleteTexturesProc = void (*)(GLsizei, const GLuint*);
using DrawArraysProc = void (*)(GLenum, GLint, GLsizei);

// clang-format off
#define VELTRA_GL_FUNCTIONS(X) \
    X(glCreateProgram, PFNGLCREATEPROGRAMPROC) \
    X(glCreateShader, PFNGLCREATESHADERPROC) \
    X(glShaderSource, PFNGLSHADERSOURCEPROC) \
    X(glCompileShader, PFNGLCOMPILESHADERPROC) \
    X(glGetShaderiv, PFNGLGETSHADERIVPROC) \
    X(glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC) \
    X(glAttachShader, PFNGLATTACHSHADERPROC) \
    X(glDeleteShader, PFNGLDELETESHADERPROC) \
    X(glLinkProgram, PFNGLLINKPROGRAMPROC) \
    X(glGetProgramiv, PFNGLGETPROGRAMIVPROC) \
    X(glGetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC) \
    X(glDeleteProgram, PFNGLDELETEPROGRAMPROC) \
    X(glGenVertexArrays, PFNGLGENVERTEXARRAYSPROC) \
    X(glBindVertexArray, PFNGLBINDVERTEXARRAYPROC) \
    X(glDeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC) \
    X(glGenBuffers, PFNGLGENBUFFERSPROC) \
    X(glBindBuffer, PFNGLBINDBUFFERPROC) \
    X(glBufferData, PFNGLBUFFERDATAPROC) \
    X(glDeleteBuffers, PFNGLDELETEBUFFERSPROC) \
    X(glEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC) \
    X(glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC) \
    X(glGenTextures, GenTexturesProc) \
    X(glBindTexture, BindTextureProc) \
    X(glTexParameteri, PFNGLTEXPARAMETERIPROC) \
    X(glTexImage2D, PFNGLTEXIMAGE2DPROC) \
    X(glDeleteTextures, DeleteTexturesProc) \
    X(glActiveTexture, PFNGLACTIVETEXTUREPROC) \
    X(glBindSampler, PFNGLBINDSAMPLERPROC) \
    X(glPixelStorei, PFNGLPIXELSTOREIPROC) \
    X(glViewport, PFNGLVIEWPORTPROC) \
    X(glDisable, PFNGLDISABLEPROC) \
    X(glEnable, PFNGLENABLEPROC) \
    X(glIsEnabled, PFNGLISENABLEDPROC) \
    X(glColorMask, PFNGLCOLORMASKPROC) \
    X(glDepthMask, PFNGLDEPTHMASKPROC) \
    X(glDepthFunc, PFNGLDEPTHFUNCPROC) \
    X(glCullFace, PFNGLCULLFACEPROC) \
    X(glFrontFace, PFNGLFRONTFACEPROC) \
    X(glClearColor, PFNGLCLEARCOLORPROC) \
    X(glClearDepth, PFNGLCLEARDEPTHPROC) \
    X(glClear, PFNGLCLEARPROC) \
    X(glUseProgram, PFNGLUSEPROGRAMPROC) \
    X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC) \
    X(glUniform1i, PFNGLUNIFORM1IPROC) \
    X(glUniformMatrix4fv, PFNGLUNIFORMMATRIX4FVPROC) \
    X(glDrawArrays, DrawArraysProc) \
    X(glBlendEquation, PFNGLBLENDEQUATIONPROC) \
    X(glBlendFunc, PFNGLBLENDFUNCPROC) \
    X(glBlendFuncSeparate, PFNGLBLENDFUNCSEPARATEPROC) \
    X(glBlendEquationSeparate, PFNGLBLENDEQUATIONSEPARATEPROC) \
    X(glGetIntegerv, PFNGLGETINTEGERVPROC) \
    X(glGetFloatv, PFNGLGETFLOATVPROC) \
    X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC) \
    X(glBindRenderbuffer, PFNGLBINDRENDERBUFFERPROC)
// clang-format on

struct GlFunctions {
#define VELTRA_GL_MEMBER(name, type) type name = nullptr;
    VELTRA_GL_FUNCTIONS(VELTRA_GL_MEMBER)
#undef VELTRA_GL_MEMBER
};

/// Finds a function's address by its name; nothing (null) when the context lacks it.
using GlLookup = std::function<void*(const char* name)>;

/// Every function of the table, or "OpenGL function unavailable: <name>" for the first
/// missing one.
[[nodiscard]] Result<GlFunctions, std::string> load_gl_functions(const GlLookup& lookup);

}  // namespace veltra::profile::viewer
