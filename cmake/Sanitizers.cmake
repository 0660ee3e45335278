# -DCORVELLA_SANITIZE=thread or =address (address also turns on undefined-behaviour checks).
# Applied to everything, the framework included, so the checker sees every access.
set(CORVELLA_SANITIZE "" CACHE STRING "Sanitizer build: thread, address or empty")

if(CORVELLA_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -g -O1)
    add_link_options(-fsanitize=thread)
elseif(CORVELLA_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g -O1)
    add_link_options(-fsanitize=address,undefined)
elseif(NOT CORVELLA_SANITIZE STREQUAL "")
    message(FATAL_ERROR "CORVELLA_SANITIZE must be thread, address or empty")
endif()
