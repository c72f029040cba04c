# tavlo_add_room(room SOURCES a.cpp ... [ROOMS lower ...])
#   The room's static library, tavlo_<room>, made of the sources of its folder. It links the
#   rooms it stands on (ROOMS) and no other: a room may name only rooms added before it, so the
#   order of the add_subdirectory calls is the order of the layers, ground first, and a room that
#   names one above it stops the configuration.
#
# A room's code sees only the rooms below it. Every room has an include root of its own in its
# build folder, <build>/<room>/include, that holds one link, <room>, to the room's source folder;
# a library's include path is its own root and, through the rooms it links, theirs. So
# `#include "site/HiddenBrowser.h"` is found from site/ and the rooms above it, and from anywhere
# lower fails to compile ("No such file"). Nothing else of the source tree is on the path. Every
# header of the room is also compiled with the room's own path (<room>-headers.cpp), so a header
# that no source of its room includes cannot include upwards either.
#
# A use that runs back up without an include does not link: the rooms come on a program's link
# line top first (tavlo_core), each library once, and the linker never goes back to a library for
# a symbol that one after it asks for.
#
# Every room added joins the global property TAVLO_ROOMS, in the order of the layers.
function(tavlo_add_room room)
    cmake_parse_arguments(R "" "" "SOURCES;ROOMS" ${ARGN})
    foreach(lower ${R_ROOMS})
        if(NOT TARGET tavlo_${lower})
            message(FATAL_ERROR "The room ${room} stands on ${lower}, which is not below it")
        endif()
    endforeach()
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${room}.h)
        message(FATAL_ERROR "The room ${room} has no header ${room}/${room}.h that says what it offers")
    endif()

    set(root ${CMAKE_CURRENT_BINARY_DIR}/include)
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${room} SYMBOLIC)

    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
        ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(TRANSFORM headers REPLACE "(.+)" "#include \"${room}/\\1\"\n")
    list(JOIN headers "" header_check)
    file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${room}-headers.cpp CONTENT "${header_check}")

    add_library(tavlo_${room} STATIC ${R_SOURCES} ${CMAKE_CURRENT_BINARY_DIR}/${room}-headers.cpp)
    target_include_directories(tavlo_${room} PUBLIC ${root})
    list(TRANSFORM R_ROOMS PREPEND tavlo_)
    target_link_libraries(tavlo_${room} PUBLIC ${R_ROOMS})
    set_property(GLOBAL APPEND PROPERTY TAVLO_ROOMS ${room})
endfunction()
