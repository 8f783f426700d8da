# Writes OUTPUT: the C++ definition of built_in_auth_archives() holding the bytes of the
# files AUTH_MOD and BOOTSTRAP. A missing file is embedded as empty (the launch then refuses
# to start), so a build without the Java archives still configures and links.
function(embed_bytes file variable out)
    if(EXISTS "${file}")
        file(READ "${file}" hex HEX)
    else()
        set(hex "")
    endif()
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
    string(REGEX REPLACE "(([^,]*,){24})" "\\1\n" body "${body}")
    set(${out} "alignas(8) const char ${variable}[] = {${body}'\\0'};\nconstexpr std::size_t ${variable}_size = ${size};\n" PARENT_SCOPE)
endfunction()

embed_bytes("${AUTH_MOD}" kAuthMod mod_text)
embed_bytes("${BOOTSTRAP}" kBootstrap bootstrap_text)
file(WRITE "${OUTPUT}.tmp" "// Generated from the built Java archives; do not edit.
#include <cstddef>

#include \"game/launch/auth_jars.h\"

namespace veltra::game {
namespace {
${mod_text}${bootstrap_text}}  // namespace

AuthArchives built_in_auth_archives() {
    return AuthArchives{std::string_view(kAuthMod, kAuthMod_size), std::string_view(kBootstrap, kBootstrap_size)};
}

}  // namespace veltra::game
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
