# The files compiled into the program. Each becomes BinaryData::<name> with
# BinaryData::<name>Size, where <name> is the file name with '.' turned into '_'.

# The firmware the program writes. The committed image is a stand-in of the right shape;
# a release build points this at the device maker's image.
set(CORVELLA_FIRMWARE_IMAGE "${CMAKE_CURRENT_SOURCE_DIR}/resources/firmware.hex"
    CACHE FILEPATH "Intel HEX firmware image to embed in the program")

if(NOT EXISTS "${CORVELLA_FIRMWARE_IMAGE}")
    message(FATAL_ERROR "CORVELLA_FIRMWARE_IMAGE: no such file: ${CORVELLA_FIRMWARE_IMAGE}")
endif()

# Whatever the chosen file is called, it is embedded as firmware.hex, so the program always
# finds it as BinaryData::firmware_hex. configure_file re-runs CMake when the image changes.
set(CORVELLA_EMBEDDED_FIRMWARE "${CMAKE_CURRENT_BINARY_DIR}/resources/firmware.hex")
configure_file("${CORVELLA_FIRMWARE_IMAGE}" "${CORVELLA_EMBEDDED_FIRMWARE}" COPYONLY)

set(CORVELLA_RESOURCE_FILES
    "${CMAKE_CURRENT_SOURCE_DIR}/resources/LatoRegular.ttf"
    "${CMAKE_CURRENT_SOURCE_DIR}/resources/background.png"
    "${CMAKE_CURRENT_SOURCE_DIR}/resources/logoPathData"
    "${CMAKE_CURRENT_SOURCE_DIR}/resources/appIcon.png"     # the Linux window icon
    "${CORVELLA_EMBEDDED_FIRMWARE}")

juce_add_binary_data(corvella_resources
    NAMESPACE BinaryData
    HEADER_NAME BinaryData.h
    SOURCES ${CORVELLA_RESOURCE_FILES})

# juce_add_binary_data regenerates only when its list of files changes; a changed file
# must be embedded again too.
add_custom_command(
    OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_corvella_resources/JuceLibraryCode/BinaryData1.cpp"
    APPEND
    DEPENDS ${CORVELLA_RESOURCE_FILES})
