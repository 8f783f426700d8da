# Refuses an include that leaves the logic. Run before each logic library compiles:
#   cmake -DFOLDER=<dir> [-DROLE=<role> -DALLOWED=<roles below>] -DSTAMP=<file> -P check_game_layers.cmake
# Every logic library (support, platform, auth, news, update, profile, appearance, the add-on
# archive check and the game side's roles) knows no window: no include of the window, of a
# window side (*_ui), of the shell (app), nor of any Qt header (<Q...>). The one exception is
# the Unicode text function set, built on Qt Core behind a header of its own
# (support/unicode_text.h), whose source alone includes Qt.
# For a game role (ROLE given) an include must also not point up the game side's layers; root
# headers ("game/error.h") are open to every role.
cmake_minimum_required(VERSION 3.25)
file(GLOB files ${FOLDER}/*.h ${FOLDER}/*.cpp)
if(ALLOWED)
    list(JOIN ALLOWED ", " below)
    set(below "the shared root and ${below}")
else()
    set(below "the shared root only")
endif()
set(refused "")
foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
        if(ROLE AND line MATCHES "#[ \t]*include[ \t]*\"game/([a-z_]+)/")
            if(NOT CMAKE_MATCH_1 STREQUAL ROLE AND NOT CMAKE_MATCH_1 IN_LIST ALLOWED)
                list(APPEND refused "${file}: ${line} (game/${ROLE} may include ${below})")
            endif()
        elseif(line MATCHES "#[ \t]*include[ \t]*[\"<](window/|app/|[a-z_]+_ui/)")
            list(APPEND refused "${file}: ${line} (the logic has no window)")
        elseif(line MATCHES "#[ \t]*include[ \t]*<Q" AND NOT file MATCHES "/src/support/unicode_text\\.cpp$")
            list(APPEND refused "${file}: ${line} (the logic includes nothing of Qt but support/unicode_text.h)")
        endif()
    endforeach()
endforeach()
if(refused)
    list(JOIN refused "\n  " text)
    message(FATAL_ERROR "Include leaves the logic:\n  ${text}")
endif()
file(TOUCH ${STAMP})
