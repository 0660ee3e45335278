# The Windows program as it ships, beside the build tree's other files:
#   dist/CV_FU_TCompressor.exe and dist/hidapi.dll   ready to run, stripped
#   CV_FU_TCompressor-<version>-setup.exe            the installer (NSIS, 64-bit)
# Both are part of the default build.
set(CORVELLA_WINDOWS_DIST "${PROJECT_BINARY_DIR}/dist")
set(CORVELLA_WINDOWS_INSTALLER "${PROJECT_BINARY_DIR}/CV_FU_TCompressor-${PROJECT_VERSION}-setup.exe")
# The licences of the libraries built in, as scripts/build-windows.sh collects them.
set(CORVELLA_WINDOWS_LICENCES "${CORVELLA_WINDOWS_DEPS}/share/licences")

find_program(CORVELLA_MAKENSIS makensis REQUIRED)
if(NOT EXISTS "${CORVELLA_WINDOWS_LICENCES}/hidapi")
    message(FATAL_ERROR "No licences of the Windows dependencies in ${CORVELLA_WINDOWS_LICENCES}: build with scripts/build-windows.sh")
endif()

add_custom_command(
    OUTPUT "${CORVELLA_WINDOWS_DIST}/CV_FU_TCompressor.exe" "${CORVELLA_WINDOWS_DIST}/hidapi.dll"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CORVELLA_WINDOWS_DIST}"
    COMMAND "${CMAKE_STRIP}" -o "${CORVELLA_WINDOWS_DIST}/CV_FU_TCompressor.exe" $<TARGET_FILE:CV_FU_TCompressor>
    COMMAND "${CMAKE_COMMAND}" -E copy $<TARGET_FILE:hidapi::winapi> "${CORVELLA_WINDOWS_DIST}/hidapi.dll"
    DEPENDS CV_FU_TCompressor $<TARGET_FILE:hidapi::winapi>
    COMMENT "The Windows program in ${CORVELLA_WINDOWS_DIST}"
    VERBATIM)

# Everything the installer puts on the machine besides the program: the program's own licence,
# the typeface's and those of the libraries in it.
set(CORVELLA_WINDOWS_NSIS_SCRIPT "${PROJECT_SOURCE_DIR}/resources/windows/CV_FU_TCompressor.nsi")
file(GLOB_RECURSE CORVELLA_WINDOWS_LICENCE_FILES CONFIGURE_DEPENDS "${CORVELLA_WINDOWS_LICENCES}/*")

add_custom_command(
    OUTPUT "${CORVELLA_WINDOWS_INSTALLER}"
    COMMAND "${CORVELLA_MAKENSIS}" -V2 -NOCD
        "-DVERSION=${PROJECT_VERSION}"
        "-DVERSION_QUAD=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0"
        "-DDIST=${CORVELLA_WINDOWS_DIST}"
        "-DLICENCES=${CORVELLA_WINDOWS_LICENCES}"
        "-DRESOURCES=${PROJECT_SOURCE_DIR}/resources"
        "-DLICENSE_FILE=${PROJECT_SOURCE_DIR}/LICENSE"
        "-DOUTFILE=${CORVELLA_WINDOWS_INSTALLER}"
        "${CORVELLA_WINDOWS_NSIS_SCRIPT}"
    DEPENDS
        "${CORVELLA_WINDOWS_NSIS_SCRIPT}"
        "${CORVELLA_WINDOWS_DIST}/CV_FU_TCompressor.exe"
        "${CORVELLA_WINDOWS_DIST}/hidapi.dll"
        "${PROJECT_SOURCE_DIR}/LICENSE"
        "${PROJECT_SOURCE_DIR}/resources/LatoRegular-OFL.txt"
        "${PROJECT_SOURCE_DIR}/resources/icon.ico"
        ${CORVELLA_WINDOWS_LICENCE_FILES}
    COMMENT "The Windows installer ${CORVELLA_WINDOWS_INSTALLER}"
    VERBATIM)

add_custom_target(windows_installer ALL DEPENDS "${CORVELLA_WINDOWS_INSTALLER}")
