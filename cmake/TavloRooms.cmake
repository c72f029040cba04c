# tavlo_add_room(room SOURCES a.cpp ... [ROOMS lower ...])
#   The room's static library, tavlo_<room>, made of the sources of its folder. It links the
#   rooms it stands on (ROOMS) and no other: a room may name only rooms added before it, so the
#   order of the add_subdirectory calls is the order of the layers, ground first, and a room that
#   names one above it stops the configuration. A use that runs back up without being named does
#   not link: the rooms come on a program's link line top first (tavlo_core), each library once,
#   and a symbol of a room above is not looked for again in a library that comes after it.
# Every room added joins the global property TAVLO_ROOMS, in the order of the layers.
function(tavlo_add_room room)
    cmake_parse_arguments(R "" "" "SOURCES;ROOMS" ${ARGN})
    foreach(lower ${R_ROOMS})
        if(NOT TARGET tavlo_${lower})
            message(FATAL_ERROR "The room ${room} stands on ${lower}, which is not below it")
        endif()
    endforeach()
    add_library(tavlo_${room} STATIC ${R_SOURCES})
    target_include_directories(tavlo_${room} PUBLIC ${PROJECT_SOURCE_DIR})
    list(TRANSFORM R_ROOMS PREPEND tavlo_)
    target_link_libraries(tavlo_${room} PUBLIC ${R_ROOMS})
    set_property(GLOBAL APPEND PROPERTY TAVLO_ROOMS ${room})
endfunction()
