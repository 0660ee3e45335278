# The files compiled into the program. Each becomes BinaryData::<name> with
# BinaryData::<name>Size, where <name> is the file name with '.' turned into '_'.
# Paths are taken from this file's place, so a scratch project can include it as well
# (the test of the firmware check does).
get_filename_component(CORVELLA_RESOURCES_DIR "${CMAKE_CURRENT_LIST_DIR}/../resources" ABSOLUTE)

# The firmware the program writes. The committed image is a stand-in of the right shape;
# a release build points this at the device maker's image.
set(CORVELLA_FIRMWARE_IMAGE "${CORVELLA_RESOURCES_DIR}/firmware.hex"
    CACHE FILEPATH "Intel HEX firmware image to embed in the program")

if(NOT EXISTS "${CORVELLA_FIRMWARE_IMAGE}")
    message(FATAL_ERROR "CORVELLA_FIRMWARE_IMAGE: no such file: ${CORVELLA_FIRMWARE_IMAGE}")
endif()

# Which image the build carries: its SHA-256 (of the file as given), and whether it is the
# committed stand-in. That is decided by content, not by path, so a copy of the stand-in is
# still the stand-in; line ends and the case of the hex digits do not count.
# cmake/Packaging.cmake and cmake/WindowsPackaging.cmake refuse to ship a stand-in build
# unless CORVELLA_ALLOW_STAND_IN_FIRMWARE names it, and mark its file names.
file(SHA256 "${CORVELLA_FIRMWARE_IMAGE}" CORVELLA_FIRMWARE_SHA256)
function(corvella_firmware_content_hash file result)
    file(READ "${file}" text)
    string(REPLACE "\r" "" text "${text}")
    string(TOUPPER "${text}" text)
    string(SHA256 hash "${text}")
    set(${result} "${hash}" PARENT_SCOPE)
endfunction()
corvella_firmware_content_hash("${CORVELLA_FIRMWARE_IMAGE}" CORVELLA_FIRMWARE_CONTENT_HASH)
corvella_firmware_content_hash("${CORVELLA_RESOURCES_DIR}/firmware.hex" CORVELLA_STAND_IN_CONTENT_HASH)
if(CORVELLA_FIRMWARE_CONTENT_HASH STREQUAL CORVELLA_STAND_IN_CONTENT_HASH)
    set(CORVELLA_FIRMWARE_IS_STAND_IN ON)
    set(CORVELLA_FIRMWARE_MARK "-STAND-IN")
    set(CORVELLA_FIRMWARE_IS_STAND_IN_CXX true)
    message(STATUS "Firmware image: the committed stand-in (for the demo and tests, never for a real compressor)")
else()
    set(CORVELLA_FIRMWARE_IS_STAND_IN OFF)
    set(CORVELLA_FIRMWARE_MARK "")
    set(CORVELLA_FIRMWARE_IS_STAND_IN_CXX false)
    message(STATUS "Firmware image: ${CORVELLA_FIRMWARE_IMAGE}, SHA-256 ${CORVELLA_FIRMWARE_SHA256}")
endif()
option(CORVELLA_ALLOW_STAND_IN_FIRMWARE
    "Let a package or installer carry the stand-in firmware image (test packages only)" OFF)
set(CORVELLA_STAND_IN_REFUSAL
    "Refusing to package the stand-in firmware image: configure with -DCORVELLA_FIRMWARE_IMAGE=<the image the device maker handed you> (a test package: -DCORVELLA_ALLOW_STAND_IN_FIRMWARE=ON)")

# The program reads the two facts from FirmwareImageIdentity.h; the file is rewritten only
# when they change.
set(CORVELLA_FIRMWARE_IDENTITY_DIR "${CMAKE_CURRENT_BINARY_DIR}/resources/identity")
file(CONFIGURE OUTPUT "${CORVELLA_FIRMWARE_IDENTITY_DIR}/FirmwareImageIdentity.h" CONTENT [[
#pragma once

// Written by cmake/Resources.cmake: the firmware image this build embeds.
namespace FirmwareImageIdentity
{
    /** The SHA-256 of the image file, as lower-case hex. */
    inline constexpr const char* sha256 = "@CORVELLA_FIRMWARE_SHA256@";

    /** The image is the committed stand-in: made-up data for the demo and the tests. */
    inline constexpr bool isStandIn = @CORVELLA_FIRMWARE_IS_STAND_IN_CXX@;
}
]] @ONLY)

# Whatever the chosen file is called, it is embedded as firmware.hex, so the program always
# finds it as BinaryData::firmware_hex. configure_file re-runs CMake when the image changes.
set(CORVELLA_EMBEDDED_FIRMWARE "${CMAKE_CURRENT_BINARY_DIR}/resources/firmware.hex")
configure_file("${CORVELLA_FIRMWARE_IMAGE}" "${CORVELLA_EMBEDDED_FIRMWARE}" COPYONLY)

# A damaged image must never reach a device: the image is checked before it is embedded,
# and the build stops at the first bad line. The stamp exists only after a passing check.
# A cross build cannot run the checker it compiles; it runs the one of a host build tree,
# which lists its tools in CorvellaHostTools.cmake (tools/CMakeLists.txt).
if(CMAKE_CROSSCOMPILING)
    set(CORVELLA_HOST_TOOLS "" CACHE FILEPATH "CorvellaHostTools.cmake of a host build tree")
    if(NOT EXISTS "${CORVELLA_HOST_TOOLS}")
        message(FATAL_ERROR "A cross build needs CORVELLA_HOST_TOOLS: the CorvellaHostTools.cmake of a host build tree")
    endif()
    include("${CORVELLA_HOST_TOOLS}")
    set(CORVELLA_FIRMWARE_CHECKER corvella_host::corvella_check_firmware)
else()
    set(CORVELLA_FIRMWARE_CHECKER corvella_check_firmware)
endif()

set(CORVELLA_FIRMWARE_CHECKED "${CMAKE_CURRENT_BINARY_DIR}/resources/firmware.hex.checked")
add_custom_command(
    OUTPUT "${CORVELLA_FIRMWARE_CHECKED}"
    COMMAND ${CORVELLA_FIRMWARE_CHECKER} "${CORVELLA_EMBEDDED_FIRMWARE}" "${CORVELLA_FIRMWARE_IMAGE}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${CORVELLA_FIRMWARE_CHECKED}"
    DEPENDS ${CORVELLA_FIRMWARE_CHECKER} "${CORVELLA_EMBEDDED_FIRMWARE}"
    COMMENT "Checking the firmware image ${CORVELLA_FIRMWARE_IMAGE}"
    VERBATIM)

# The faces, and the check that they draw every text (cmake/Fonts.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/Fonts.cmake")

set(CORVELLA_RESOURCE_FILES
    "${CORVELLA_RESOURCES_DIR}/LatoRegular.ttf"
    "${CORVELLA_JAPANESE_FACE}"
    "${CORVELLA_RESOURCES_DIR}/background.png"
    "${CORVELLA_RESOURCES_DIR}/logoPathData"
    "${CORVELLA_EMBEDDED_FIRMWARE}")

# The 256-pixel icon doubles as the Linux window icon, embedded as BinaryData::appIcon_png.
# A Windows program takes its window icon from its resources (the resource script below).
if(NOT WIN32)
    set(CORVELLA_EMBEDDED_ICON "${CMAKE_CURRENT_BINARY_DIR}/resources/appIcon.png")
    configure_file("${CORVELLA_RESOURCES_DIR}/icon-256.png" "${CORVELLA_EMBEDDED_ICON}" COPYONLY)
    list(APPEND CORVELLA_RESOURCE_FILES "${CORVELLA_EMBEDDED_ICON}")
endif()

juce_add_binary_data(corvella_resources
    NAMESPACE BinaryData
    HEADER_NAME BinaryData.h
    SOURCES ${CORVELLA_RESOURCE_FILES})
target_include_directories(corvella_resources PUBLIC "${CORVELLA_FIRMWARE_IDENTITY_DIR}")

# juce_add_binary_data regenerates only when its list of files changes; a changed file
# must be embedded again too, the firmware only once it has passed its check and the faces
# once they have passed theirs.
add_custom_command(
    OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_corvella_resources/JuceLibraryCode/BinaryData1.cpp"
    APPEND
    DEPENDS ${CORVELLA_RESOURCE_FILES} "${CORVELLA_FIRMWARE_CHECKED}" "${CORVELLA_GLYPHS_CHECKED}")

# The Windows resource scripts (icons, manifest, version block) of the window program and of
# the console program, from one template: the paths and the version from project(), each
# program's file name and description, and the copyright line of the Debian package's
# copyright file, the one place that names the program's copyright holder and year.
# A Windows build adds each to its program's sources.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/debian/copyright")
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/debian/copyright" CORVELLA_COPYRIGHT_LINE
    REGEX "^Copyright: [0-9-]+ Corvella$" LIMIT_COUNT 1)
if(NOT CORVELLA_COPYRIGHT_LINE)
    message(FATAL_ERROR "cmake/debian/copyright has no line \"Copyright: <year> Corvella\" for the Windows version blocks")
endif()
string(REGEX REPLACE "^Copyright: " "Copyright (C) " CORVELLA_LEGAL_COPYRIGHT "${CORVELLA_COPYRIGHT_LINE}")
function(corvella_windows_resource_script script internalName description)
    set(CORVELLA_RC_INTERNAL_NAME "${internalName}")
    set(CORVELLA_RC_FILE_DESCRIPTION "${description}")
    configure_file("${CORVELLA_RESOURCES_DIR}/CV_FU_TCompressor.rc.in" "${script}" @ONLY)
endfunction()
set(CORVELLA_WINDOWS_RESOURCE_SCRIPT "${CMAKE_CURRENT_BINARY_DIR}/resources/CV_FU_TCompressor.rc")
set(CORVELLA_WINDOWS_CONSOLE_RESOURCE_SCRIPT "${CMAKE_CURRENT_BINARY_DIR}/resources/CV_FU_TCompressor-cli.rc")
corvella_windows_resource_script("${CORVELLA_WINDOWS_RESOURCE_SCRIPT}"
    CV_FU_TCompressor "CV_FU_TCompressor")
corvella_windows_resource_script("${CORVELLA_WINDOWS_CONSOLE_RESOURCE_SCRIPT}"
    CV_FU_TCompressor-cli "CV_FU_TCompressor command line")
