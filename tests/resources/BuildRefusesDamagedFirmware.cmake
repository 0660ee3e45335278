# Embeds a copy of the firmware image with one bad checksum through cmake/Resources.cmake
# in a scratch project, and expects the build to stop at the check, naming the line,
# before the image is embedded.
# Arguments: SOURCE_DIR, CHECKER, GOOD_IMAGE, WORK_DIR, GENERATOR.
foreach(argument SOURCE_DIR CHECKER GOOD_IMAGE WORK_DIR GENERATOR)
    if(NOT DEFINED ${argument})
        message(FATAL_ERROR "missing -D${argument}=...")
    endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/src")

# Line 100 keeps its form, only its last checksum digit changes. (file(READ) would drop the
# carriage returns, so the image is rebuilt from its lines, read as text, not decoded.)
file(STRINGS "${GOOD_IMAGE}" lines NO_HEX_CONVERSION)
string(REPLACE "\r" "" lines "${lines}")
list(GET lines 99 goodLine)
string(LENGTH "${goodLine}" length)
math(EXPR lastDigit "${length} - 1")
string(SUBSTRING "${goodLine}" 0 ${lastDigit} head)
string(SUBSTRING "${goodLine}" ${lastDigit} 1 digit)
if(digit STREQUAL "0")
    set(badLine "${head}1")
else()
    set(badLine "${head}0")
endif()
list(REMOVE_AT lines 99)
list(INSERT lines 99 "${badLine}")
list(JOIN lines "\r\n" image)
set(damaged "${WORK_DIR}/damaged.hex")
file(WRITE "${damaged}" "${image}\r\n")

file(WRITE "${WORK_DIR}/src/CMakeLists.txt" "
cmake_minimum_required(VERSION 3.22)
project(DamagedFirmware LANGUAGES CXX)
find_package(JUCE CONFIG REQUIRED)
add_executable(corvella_check_firmware IMPORTED)
set_target_properties(corvella_check_firmware PROPERTIES IMPORTED_LOCATION \"${CHECKER}\")
include(\"${SOURCE_DIR}/cmake/Resources.cmake\")
")

execute_process(
    COMMAND "${CMAKE_COMMAND}" -G "${GENERATOR}" -S "${WORK_DIR}/src" -B "${WORK_DIR}/build"
            "-DCORVELLA_FIRMWARE_IMAGE=${damaged}"
    RESULT_VARIABLE configureResult
    OUTPUT_VARIABLE configureOutput
    ERROR_VARIABLE configureOutput)
if(NOT configureResult EQUAL 0)
    message(FATAL_ERROR "the scratch project did not configure:\n${configureOutput}")
endif()

execute_process(
    COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}/build" --target corvella_resources
    RESULT_VARIABLE buildResult
    OUTPUT_VARIABLE buildOutput
    ERROR_VARIABLE buildOutput)

if(buildResult EQUAL 0)
    message(FATAL_ERROR "the build embedded a damaged image:\n${buildOutput}")
endif()

set(expected "${damaged}:100: bad firmware image line 100 (bad checksum): ${badLine}")
string(FIND "${buildOutput}" "${expected}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "the build failed, but without naming the bad line; expected\n  ${expected}\nin:\n${buildOutput}")
endif()

file(GLOB_RECURSE embedded "${WORK_DIR}/build/*BinaryData*.cpp")
if(embedded)
    message(FATAL_ERROR "the image was embedded although its check failed: ${embedded}")
endif()

message(STATUS "refused as expected: ${expected}")
