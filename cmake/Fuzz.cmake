# libFuzzer targets for the readers of outside input: tests/fuzz/*_fuzz.cpp.
# Needs clang; use a build directory of its own:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQEL_FUZZ=ON \
#     -DQEL_SANITIZE=address,undefined -DQEL_BUILD_TESTS=OFF
option(QEL_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(QEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QEL_FUZZ needs clang (CXX=clang++)")
  endif()
  target_compile_options(qelcore PRIVATE -fsanitize=fuzzer-no-link)
  # The instrumented objects need the fuzzer runtime, which only the fuzz
  # programs link; the example host would pull the library in.
  set_target_properties(qel_backend_s3 qelfs_host PROPERTIES EXCLUDE_FROM_ALL ON)
  file(GLOB QEL_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
  foreach(source ${QEL_FUZZ_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE qelcore)
  endforeach()
endif()
