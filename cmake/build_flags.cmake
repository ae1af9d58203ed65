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

if(RAVLIN_TSAN)
  add_compile_options(-fsanitize=thread -g)
  add_link_options(-fsanitize=thread)
endif()
