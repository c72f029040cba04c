# tavlo_add_test(NAME name SOURCES a.cpp ... [GUI] [DISPLAY] [SERIAL] [TIMEOUT s] [LIBS ...])
#   GUI      widgets on the offscreen platform
#   DISPLAY  needs a real X display (the test run starts Xvfb and sets DISPLAY); such tests take
#            the display one at a time
#   SERIAL   must not run beside other SERIAL tests (fixed ports, the one tray)
# Qt wants a private runtime folder; without one it makes /tmp/runtime-<user> and leaves it.
set(TAVLO_TEST_RUNTIME_DIR ${CMAKE_BINARY_DIR}/test-runtime)
file(MAKE_DIRECTORY ${TAVLO_TEST_RUNTIME_DIR})
file(CHMOD ${TAVLO_TEST_RUNTIME_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

function(tavlo_add_test)
    cmake_parse_arguments(T "GUI;DISPLAY;SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE tavlo_core Qt6::Test ${T_LIBS})
    target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set(env "TAVLO_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}" "XDG_RUNTIME_DIR=${TAVLO_TEST_RUNTIME_DIR}")
    if(T_GUI)
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT}
        LABELS "${T_LABELS}")
    # One display for the whole run: a test's windows and keystrokes must not meet another's.
    if(T_SERIAL OR T_DISPLAY)
        set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK desktop)
    endif()
endfunction()
