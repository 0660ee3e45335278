# -DCORVELLA_FUZZ=ON, with clang: the libFuzzer targets of tests/fuzz. Everything, the
# framework included, gets the fuzzer's coverage hooks and AddressSanitizer with UBSan, so a
# fault anywhere under a fuzz target is caught where it happens.
option(CORVELLA_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(CORVELLA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "CORVELLA_FUZZ needs clang: configure with CC=clang CXX=clang++")
    endif()
    if(NOT CORVELLA_SANITIZE STREQUAL "")
        message(FATAL_ERROR "CORVELLA_FUZZ brings its own sanitizers; leave CORVELLA_SANITIZE empty")
    endif()

    # A Debug tree (the test command's few seconds) still gets -O1, which the sanitizers and
    # the fuzzer's speed want; scripts/fuzz.sh builds RelWithDebInfo for long runs.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer -g $<$<CONFIG:Debug>:-O1>)
    add_link_options(-fsanitize=address,undefined)
endif()
