# Configures a scratch project that includes cmake/Resources.cmake with each image below and
# reads what it records: the image's SHA-256 and whether it is the committed stand-in. The
# stand-in is known by its content, so a copy elsewhere, with other line ends or upper-case
# hex, is still the stand-in; an image with other data is not.
# Arguments: SOURCE_DIR, MAKE_IMAGE (the stand-in's generator), WORK_DIR, GENERATOR.
foreach(argument SOURCE_DIR MAKE_IMAGE WORK_DIR GENERATOR)
    if(NOT DEFINED ${argument})
        message(FATAL_ERROR "missing -D${argument}=...")
    endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/src")
set(standIn "${SOURCE_DIR}/resources/firmware.hex")

file(COPY_FILE "${standIn}" "${WORK_DIR}/copy-of-the-stand-in.hex")
file(READ "${standIn}" text)
string(REPLACE "\r\n" "\n" text "${text}")
file(WRITE "${WORK_DIR}/stand-in-with-lf.hex" "${text}")
string(TOUPPER "${text}" text)
file(WRITE "${WORK_DIR}/stand-in-upper-case.hex" "${text}")
execute_process(COMMAND "${MAKE_IMAGE}" "${WORK_DIR}/another-image.hex" 0x4d414b4552 RESULT_VARIABLE made)
if(NOT made EQUAL 0)
    message(FATAL_ERROR "the generator made no other image")
endif()

file(WRITE "${WORK_DIR}/src/CMakeLists.txt" "
cmake_minimum_required(VERSION 3.22)
project(FirmwareIdentity LANGUAGES CXX)
find_package(JUCE CONFIG REQUIRED)
# Only configured, never built: the check itself is not run.
add_executable(corvella_check_firmware IMPORTED)
set_target_properties(corvella_check_firmware PROPERTIES IMPORTED_LOCATION \"${CMAKE_COMMAND}\")
include(\"${SOURCE_DIR}/cmake/Resources.cmake\")
")

# image | stand-in?
set(cases
    "${standIn}|true"
    "${WORK_DIR}/copy-of-the-stand-in.hex|true"
    "${WORK_DIR}/stand-in-with-lf.hex|true"
    "${WORK_DIR}/stand-in-upper-case.hex|true"
    "${WORK_DIR}/another-image.hex|false")

set(failures "")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 image)
    list(GET case 1 expectStandIn)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -G "${GENERATOR}" -S "${WORK_DIR}/src" -B "${WORK_DIR}/build"
                "-DCORVELLA_FIRMWARE_IMAGE=${image}"
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "the scratch project did not configure with ${image}:\n${output}")
    endif()
    file(READ "${WORK_DIR}/build/resources/identity/FirmwareImageIdentity.h" header)
    file(SHA256 "${image}" sha256)
    if(NOT header MATCHES "sha256 = \"${sha256}\";")
        string(APPEND failures "${image}: the recorded SHA-256 is not ${sha256}:\n${header}\n")
    endif()
    if(NOT header MATCHES "isStandIn = ${expectStandIn};")
        string(APPEND failures "${image}: isStandIn is not ${expectStandIn}:\n${header}\n")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "${failures}")
endif()
message(STATUS "each image recorded as expected")
