# whisper.cpp 1.8.3 (ggml 0.9.5) as a static library, CPU only. Its own warning flags stay its own:
# nothing here adds warning flags globally.
set(BUILD_SHARED_LIBS      OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS    OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER   OFF CACHE BOOL "" FORCE)
set(WHISPER_SDL2           OFF CACHE BOOL "" FORCE)
set(WHISPER_CURL           OFF CACHE BOOL "" FORCE)
set(WHISPER_FFMPEG         OFF CACHE BOOL "" FORCE)
set(WHISPER_ALL_WARNINGS   OFF CACHE BOOL "" FORCE)
set(GGML_CUDA   OFF CACHE BOOL "" FORCE)
set(GGML_VULKAN OFF CACHE BOOL "" FORCE)
set(GGML_METAL  OFF CACHE BOOL "" FORCE)
set(GGML_BLAS   OFF CACHE BOOL "" FORCE)
set(GGML_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
set(GGML_NATIVE ON  CACHE BOOL "")
add_subdirectory(${QUILLOMAT_WHISPER_DIR} ${CMAKE_BINARY_DIR}/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)

# The sanitizer builds check our code, not the engines, and an unoptimised ggml makes a second of audio take
# minutes (the engine tests then time out): the engines stay optimised in every build type, with the frame
# pointers the sanitizers walk to tell whose allocation a report is about.
if(QUILLOMAT_SANITIZE)
  foreach(_engine whisper ggml ggml-base ggml-cpu)
    if(TARGET ${_engine})
      target_compile_options(${_engine} PRIVATE -O2 -fno-omit-frame-pointer)
    endif()
  endforeach()
endif()
