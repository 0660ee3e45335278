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

set(CORVELLA_RESOURCE_FILES
    "${CORVELLA_RESOURCES_DIR}/LatoRegular.ttf"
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

# juce_add_binary_data regenerates only when its list of files changes; a changed file
# must be embedded again too, and the firmware only once it has passed its check.
add_custom_command(
    OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_corvella_resources/JuceLibraryCode/BinaryData1.cpp"
    APPEND
    DEPENDS ${CORVELLA_RESOURCE_FILES} "${CORVELLA_FIRMWARE_CHECKED}")

# The Windows resource script (icons, manifest, version block), with the paths and the
# version from project() filled in. A Windows build adds it to the program's sources.
set(CORVELLA_WINDOWS_RESOURCE_SCRIPT "${CMAKE_CURRENT_BINARY_DIR}/resources/CV_FU_TCompressor.rc")
configure_file("${CORVELLA_RESOURCES_DIR}/CV_FU_TCompressor.rc.in" "${CORVELLA_WINDOWS_RESOURCE_SCRIPT}" @ONLY)
