# Warning flags for our own targets only (the engines keep theirs).
function(q_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local -Wno-missing-field-initializers)
  if(QUILLOMAT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(QUILLOMAT_SANITIZE)
    string(REPLACE ";" "," _san "${QUILLOMAT_SANITIZE}")
    target_compile_options(${target} PRIVATE -fsanitize=${_san} -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${_san})
  endif()
endfunction()

# q_library(NAME SOURCES ... LIBS ...): one static library per subsystem, included as <folder>/<file>.h.
function(q_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_LIBS})
  q_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY QUILLOMAT_LIBS ${name})
endfunction()

# What a sanitizer build's tests (and the programs they start, which inherit it) run with: the suppressions in
# cmake/sanitizers, and UBSan reports that fail the test instead of scrolling by.
set(QUILLOMAT_SANITIZER_ENV "")
set(_supp "${CMAKE_CURRENT_LIST_DIR}/sanitizers")
if("address" IN_LIST QUILLOMAT_SANITIZE)
  # A test that preloads a shim puts it before the runtime; the runtime is linked into every binary of ours.
  list(APPEND QUILLOMAT_SANITIZER_ENV "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"
    "LSAN_OPTIONS=suppressions=${_supp}/lsan.supp:print_suppressions=0")
endif()
if("undefined" IN_LIST QUILLOMAT_SANITIZE)
  list(APPEND QUILLOMAT_SANITIZER_ENV
    "UBSAN_OPTIONS=suppressions=${_supp}/ubsan.supp:print_stacktrace=1:halt_on_error=1")
endif()
if("thread" IN_LIST QUILLOMAT_SANITIZE)
  list(APPEND QUILLOMAT_SANITIZER_ENV "TSAN_OPTIONS=suppressions=${_supp}/tsan.supp:second_deadlock_stack=1")
endif()

# q_tests(NAME SOURCES ... LIBS ... LABELS ... [FIXTURES ...] [OWN_DESKTOP]): a GoogleTest binary registered
# with ctest. Tests labelled "desktop" run inside the shared test desktop (see tests/CMakeLists.txt), taking
# turns; with OWN_DESKTOP, in a desktop of their own (scripts/own-desktop.sh), beside the others.
function(q_tests name)
  if(NOT GTest_FOUND)
    return()
  endif()
  cmake_parse_arguments(A "OWN_DESKTOP" "TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QUILLOMAT_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUILLOMAT_BINARY_DIR="${CMAKE_BINARY_DIR}"
    QUILLOMAT_TEST_DATA="${CMAKE_BINARY_DIR}/test-data")
  q_warnings(${name})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(_cmd $<TARGET_FILE:${name}>)
  if(A_OWN_DESKTOP)
    set(_cmd ${CMAKE_SOURCE_DIR}/scripts/own-desktop.sh $<TARGET_FILE:${name}>)
  elseif("desktop" IN_LIST A_LABELS)
    set(_cmd ${CMAKE_SOURCE_DIR}/scripts/in-desktop.sh ${CMAKE_BINARY_DIR}/desktop-run $<TARGET_FILE:${name}>)
    list(APPEND A_FIXTURES desktop)
  endif()
  add_test(NAME ${name} COMMAND ${_cmd} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
  if(QUILLOMAT_SANITIZER_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${QUILLOMAT_SANITIZER_ENV}")
  endif()
  if(A_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${A_FIXTURES}")
  endif()
  if("desktop" IN_LIST A_LABELS AND NOT A_OWN_DESKTOP)
    # One desktop, one fake microphone, one focus: desktop tests take turns.
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK desktop)
  endif()
endfunction()

# q_embed(TARGET SYMBOL FILE): links FILE's bytes into TARGET as
#   extern "C" const unsigned char SYMBOL[]; extern "C" const unsigned char SYMBOL_end[];
function(q_embed target symbol file)
  set(_asm "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.S")
  file(WRITE "${_asm}.in"
    "    .section .rodata\n    .global ${symbol}\n    .global ${symbol}_end\n    .balign 16\n"
    "${symbol}:\n    .incbin \"${file}\"\n${symbol}_end:\n    .byte 0\n"
    "    .section .note.GNU-stack,\"\",@progbits\n")
  configure_file("${_asm}.in" "${_asm}" COPYONLY)
  set_source_files_properties("${_asm}" PROPERTIES OBJECT_DEPENDS "${file}")
  target_sources(${target} PRIVATE "${_asm}")
endfunction()
