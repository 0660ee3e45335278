# The Windows program as it ships, beside the build tree's other files:
#   dist/                                 what the installer installs: CV_FU_TCompressor.exe and
#                                         CV_FU_TCompressor-cli.exe (stripped), hidapi.dll and
#                                         licences/ (every notice)
#   CV_FU_TCompressor-<version>-setup.exe the installer (NSIS, 64-bit); from a build that
#                                         carries the stand-in firmware image
#                                         CV_FU_TCompressor-<version>-STAND-IN-setup.exe
# Both are part of the default build; scripts/package-windows.sh makes them. A stand-in build
# is refused unless CORVELLA_ALLOW_STAND_IN_FIRMWARE says it is meant for tests.
if(CORVELLA_FIRMWARE_IS_STAND_IN AND NOT CORVELLA_ALLOW_STAND_IN_FIRMWARE)
    message(FATAL_ERROR " ${CORVELLA_STAND_IN_REFUSAL}")   # the space: one line, not wrapped
endif()
set(CORVELLA_WINDOWS_DIST "${PROJECT_BINARY_DIR}/dist")
set(CORVELLA_WINDOWS_INSTALLER_NAME "CV_FU_TCompressor-${PROJECT_VERSION}${CORVELLA_FIRMWARE_MARK}-setup.exe")
set(CORVELLA_WINDOWS_INSTALLER "${PROJECT_BINARY_DIR}/${CORVELLA_WINDOWS_INSTALLER_NAME}")
# The notices of the parts built in or shipped beside, as scripts/build-windows.sh collects them.
set(CORVELLA_WINDOWS_LICENCES "${CORVELLA_WINDOWS_DEPS}/share/licences")
# What the linker put into the program and into hidapi.dll, part by part
# (tests/windows/notices-test.sh holds each part against its notice).
set(CORVELLA_WINDOWS_LINK_MAP "${PROJECT_BINARY_DIR}/CV_FU_TCompressor.map")
set(CORVELLA_WINDOWS_HIDAPI_LINK_MAP "${CORVELLA_WINDOWS_DEPS}/share/hidapi.dll.map")

# Authenticode signing; scripts/build-windows.sh passes its environment's settings here.
set(CORVELLA_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file to sign the Windows program and installer with (empty: unsigned)")
set(CORVELLA_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the PKCS#12 file's password")
set(CORVELLA_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 timestamp server for the signatures (optional)")
if(CORVELLA_SIGN_PKCS12 OR CORVELLA_SIGN_PASSWORD_FILE)
    if(NOT EXISTS "${CORVELLA_SIGN_PKCS12}" OR NOT EXISTS "${CORVELLA_SIGN_PASSWORD_FILE}")
        message(FATAL_ERROR "Signing needs both CORVELLA_SIGN_PKCS12 and CORVELLA_SIGN_PASSWORD_FILE to name files")
    endif()
    find_program(CORVELLA_OSSLSIGNCODE osslsigncode REQUIRED)
    message(STATUS "The Windows program and installer are signed with ${CORVELLA_SIGN_PKCS12}")
else()
    message(STATUS "The Windows program and installer are NOT signed (no CORVELLA_SIGN_PKCS12)")
endif()

find_program(CORVELLA_MAKENSIS makensis REQUIRED)
if(NOT EXISTS "${CORVELLA_WINDOWS_LICENCES}/hidapi")
    message(FATAL_ERROR "No licences of the Windows dependencies in ${CORVELLA_WINDOWS_LICENCES}: build with scripts/build-windows.sh")
endif()

target_link_options(CV_FU_TCompressor PRIVATE "LINKER:-Map=${CORVELLA_WINDOWS_LINK_MAP}")

file(GLOB_RECURSE CORVELLA_WINDOWS_LICENCE_FILES CONFIGURE_DEPENDS "${CORVELLA_WINDOWS_LICENCES}/*")
set(CORVELLA_WINDOWS_PACKAGE_SCRIPT "${PROJECT_SOURCE_DIR}/scripts/package-windows.sh")
# The command line names the signing files, never the password.
set(CORVELLA_WINDOWS_PACKAGE_COMMAND
    "${CMAKE_COMMAND}" -E env
        "VERSION=${PROJECT_VERSION}"
        "INSTALLER_NAME=${CORVELLA_WINDOWS_INSTALLER_NAME}"
        "STRIP=${CMAKE_STRIP}"
        "MAKENSIS=${CORVELLA_MAKENSIS}"
        "CORVELLA_SIGN_PKCS12=${CORVELLA_SIGN_PKCS12}"
        "CORVELLA_SIGN_PASSWORD_FILE=${CORVELLA_SIGN_PASSWORD_FILE}"
        "CORVELLA_SIGN_TIMESTAMP_URL=${CORVELLA_SIGN_TIMESTAMP_URL}"
    bash "${CORVELLA_WINDOWS_PACKAGE_SCRIPT}")

add_custom_command(
    OUTPUT
        "${CORVELLA_WINDOWS_DIST}/CV_FU_TCompressor.exe"
        "${CORVELLA_WINDOWS_DIST}/CV_FU_TCompressor-cli.exe"
        "${CORVELLA_WINDOWS_DIST}/hidapi.dll"
        "${CORVELLA_WINDOWS_INSTALLER}"
    COMMAND ${CORVELLA_WINDOWS_PACKAGE_COMMAND}
        $<TARGET_FILE:CV_FU_TCompressor> $<TARGET_FILE:hidapi::winapi>
        "${CORVELLA_WINDOWS_LICENCES}" "${PROJECT_BINARY_DIR}"
    DEPENDS
        CV_FU_TCompressor
        CV_FU_TCompressorConsole
        $<TARGET_FILE:hidapi::winapi>
        "${CORVELLA_WINDOWS_PACKAGE_SCRIPT}"
        "${PROJECT_SOURCE_DIR}/scripts/sign-windows.sh"
        "${PROJECT_SOURCE_DIR}/resources/windows/CV_FU_TCompressor.nsi"
        "${PROJECT_SOURCE_DIR}/LICENSE"
        "${PROJECT_SOURCE_DIR}/resources/LatoRegular-OFL.txt"
        "${PROJECT_SOURCE_DIR}/resources/NotoSansJapanese-OFL.txt"
        "${PROJECT_SOURCE_DIR}/resources/icon.ico"
        ${CORVELLA_WINDOWS_LICENCE_FILES}
    COMMENT "The Windows program in ${CORVELLA_WINDOWS_DIST} and its installer"
    VERBATIM)

add_custom_target(windows_installer ALL DEPENDS "${CORVELLA_WINDOWS_INSTALLER}")
