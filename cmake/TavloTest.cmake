# tavlo_add_test(NAME name SOURCES a.cpp ... [GUI] [DISPLAY] [SERIAL] [BUS] [TIMEOUT s] [LIBS ...])
#   GUI      widgets on the offscreen platform
#   DISPLAY  needs a real X display (the test run starts Xvfb and sets DISPLAY); such tests take
#            the display one at a time
#   SERIAL   must not run beside other SERIAL tests (fixed ports, the one tray)
#   BUS      gets a D-Bus session bus of its own, started and ended with it (tests/run-test.sh);
#            every other test has none, whatever the desktop it runs on has
# Every test but those with DISPLAY and those in TAVLO_REAL_BROWSER_TESTS (tests/CMakeLists.txt)
# also gets the label `sanitized` and joins the target `sanitized-tests`: the asan preset builds
# and runs exactly those.
# Every test runs in folders of its own under the build folder, made afresh at its start
# (tests/run-test.sh): a home, and the XDG data, config, state, cache and runtime folders beside it.
# So no test reaches the user's own files (the key, the settings, the log), no two tests running
# at once share one, and Qt finds the private runtime folder it wants (without one it makes
# /tmp/runtime-<user> and leaves it). The runtime folder's path stays short enough for the
# program's socket in it.
set(TAVLO_TEST_FOLDERS ${CMAKE_BINARY_DIR}/test-home)

# Under the sanitizers (the asan preset) every finding ends the test with a stack. A lazy task
# that keeps a reference to its caller's local outlives the caller's stack frame: GCC's ASan sees
# that only with the stack kept after return, so that check is on. The leak checker skips Qt's own
# leaks at exit, listed one by one in tests/lsan.supp.
set(TAVLO_SANITIZER_ENVIRONMENT
    "ASAN_OPTIONS=detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:detect_leaks=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
if(NOT TARGET sanitized-tests)
    add_custom_target(sanitized-tests)
endif()

function(tavlo_add_test)
    cmake_parse_arguments(T "GUI;DISPLAY;SERIAL;BUS" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT T_DISPLAY AND NOT T_NAME IN_LIST TAVLO_REAL_BROWSER_TESTS)
        list(APPEND T_LABELS sanitized)
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE tavlo_core Qt6::Test ${T_LIBS})
    target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    set(folder ${TAVLO_TEST_FOLDERS}/${T_NAME})
    add_test(NAME ${T_NAME}
        COMMAND ${PROJECT_SOURCE_DIR}/tests/run-test.sh ${folder} $<TARGET_FILE:${T_NAME}>)
    set(env "TAVLO_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}" "HOME=${folder}/home"
        "XDG_DATA_HOME=${folder}/data" "XDG_CONFIG_HOME=${folder}/config"
        "XDG_STATE_HOME=${folder}/state" "XDG_CACHE_HOME=${folder}/cache"
        "XDG_RUNTIME_DIR=${folder}/runtime")
    if(T_GUI)
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    if(T_BUS)
        list(APPEND env "TAVLO_TEST_SESSION_BUS=private")
    endif()
    if(sanitized IN_LIST T_LABELS)
        add_dependencies(sanitized-tests ${T_NAME})
        if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
            list(APPEND env ${TAVLO_SANITIZER_ENVIRONMENT})
        endif()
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
