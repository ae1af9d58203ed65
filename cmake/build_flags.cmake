# Warnings, warnings as errors and sanitizers. Warnings are always on; -Werror
# only when asked, so that a packager's compiler or flags cannot break the build.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow)
if(RAVLIN_WERROR)
  add_compile_options(-Werror)
endif()

if(RAVLIN_SANITIZE AND RAVLIN_TSAN)
  message(FATAL_ERROR "RAVLIN_SANITIZE and RAVLIN_TSAN cannot be combined")
endif()

if(RAVLIN_SANITIZE)
  # Undefined behaviour aborts like an address error, so a test cannot pass over it.
  set(sanitize -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_compile_options(${sanitize} -fno-omit-frame-pointer)
  add_link_options(${sanitize})
endif()

if(RAVLIN_FUZZ)
  # Every module is instrumented for coverage; only the fuzz targets link libFuzzer's main.
  # clang 16 reads libstdc++ 12's <expected> once told the concepts level that g++ 12 has.
  set(sanitize -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_compile_options(-fsanitize=fuzzer-no-link ${sanitize} -fno-omit-frame-pointer
    -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L)
  add_link_options(${sanitize})
endif()

if(RAVLIN_TSAN)
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
endif()

# Test code needs no speed of its own: -Og compiles it in about 60 % of the time -O2 -g takes,
# with its debug information whole. The code under test keeps the build type's flags. At -Og
# GCC 12 reports libstdc++'s own std::stop_source as maybe uninitialised, so test code goes
# without that one warning; the code under test keeps it.
function(ravlin_test_code target)
  target_compile_options(${target} PRIVATE -Og
    $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
endfunction()
