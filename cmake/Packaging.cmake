# The Debian package: `cpack -G DEB` in the build tree (or `cmake --build <dir> --target
# package`) makes cv-fu-tcompressor_<version>_<arch>.deb, or, from a build that carries the
# stand-in firmware image, cv-fu-tcompressor_<version>-STAND-IN_<arch>.deb, and that only
# with CORVELLA_ALLOW_STAND_IN_FIRMWARE (at configure time, or `cpack -D ...=ON`).
# Everything is installed relative to /usr except the udev rule, whose directory the
# system's udev fixes.
include(GNUInstallDirs)

set(CORVELLA_PACKAGE_NAME "cv-fu-tcompressor")
set(CORVELLA_LINUX_RESOURCES_DIR "${PROJECT_SOURCE_DIR}/resources/linux")

set(CPACK_PACKAGE_NAME "${CORVELLA_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Corvella")
set(CPACK_PACKAGE_CONTACT "Corvella firmware team <firmware@corvella.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for the Corvella Tarnline Compressor")
# Debian shows the long description as it is written: lines of at most 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "CV_FU_TCompressor writes new firmware into the Corvella Tarnline Compressor\n"
    "over USB. A single-window wizard explains how to put the compressor into its\n"
    "firmware-update mode, sends it the firmware image built into the program and\n"
    "shows the progress. The package includes the udev rule that lets the user at\n"
    "the desktop open the compressor's bootloader without root rights.\n"
    "The firmware image comes from the device maker, who hands it to whoever builds\n"
    "the release; it is never part of the source. A build from the source alone\n"
    "carries a stand-in image of made-up data, for the demo and the tests only.")
# The languages of the build (cmake/Fonts.cmake), each by its own name, wrapped as Debian
# shows the long description.
set(line "The wizard and the command line speak")
list(LENGTH CORVELLA_LANGUAGE_NAMES count)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
    list(GET CORVELLA_LANGUAGE_NAMES ${index} name)
    if(index EQUAL last)
        set(word "${name}.")
    else()
        set(word "${name},")
    endif()
    string(LENGTH "${line} ${word}" length)
    if(length GREATER 78)
        string(APPEND CPACK_PACKAGE_DESCRIPTION "\n${line}")
        set(line "${word}")
    else()
        string(APPEND line " ${word}")
    endif()
endforeach()
string(APPEND CPACK_PACKAGE_DESCRIPTION "\n${line}")
if(CORVELLA_FIRMWARE_IS_STAND_IN)
    string(APPEND CPACK_PACKAGE_DESCRIPTION "\n"
        "THIS PACKAGE CARRIES THE STAND-IN IMAGE: never use it with a real compressor.")
endif()

# Debian 12's udev (and dh_installudev) put package rules in /lib/udev/rules.d. With merged
# /usr that is the same directory as /usr/lib/udev/rules.d, but dpkg does not know the two
# are one, so a package must use the path the distribution's own packages use; udev also
# reads it on Ubuntu and on systems without merged /usr. The directory is the same whatever
# the install prefix, since udev reads only its own; a packager for a system whose packages
# use /usr/lib/udev/rules.d names that, an administrator installing by hand /etc/udev/rules.d.
set(CORVELLA_UDEV_RULES_DIR "/lib/udev/rules.d" CACHE PATH
    "Where the udev rule is installed (udev reads /lib/udev/rules.d, /usr/lib/udev/rules.d and /etc/udev/rules.d)")

install(TARGETS CV_FU_TCompressor RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# What the linker put into the program, part by part: tests/package/copyright-test.sh holds
# each part against the copyright file.
set(CORVELLA_LINK_MAP "${PROJECT_BINARY_DIR}/CV_FU_TCompressor.map")
target_link_options(CV_FU_TCompressor PRIVATE "LINKER:-Map=${CORVELLA_LINK_MAP}")

install(FILES "${CORVELLA_LINUX_RESOURCES_DIR}/${CORVELLA_PACKAGE_NAME}.desktop"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")

# Each icon goes into the hicolor theme at its own size, under the name the desktop entry uses.
foreach(size 16 32 48 64 128 256)
    install(FILES "${PROJECT_SOURCE_DIR}/resources/icons/${CORVELLA_PACKAGE_NAME}-${size}.png"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
        RENAME "${CORVELLA_PACKAGE_NAME}.png")
endforeach()

# Without the rule a normal user cannot open the bootloader's hidraw node.
install(FILES "${CORVELLA_LINUX_RESOURCES_DIR}/70-corvella-bootloader.rules"
    DESTINATION "${CORVELLA_UDEV_RULES_DIR}")

# The desktop's software centres read the AppStream file: what the program is, its screenshots,
# and the device it serves (a modalias), so they can offer the program for the plugged-in
# compressor.
string(TIMESTAMP CORVELLA_RELEASE_DATE "%Y-%m-%d" UTC)
list(JOIN CORVELLA_LANGUAGE_NAMES ", " CORVELLA_METAINFO_LANGUAGE_NAMES)
set(CORVELLA_METAINFO_LANGUAGES "")
foreach(code IN LISTS CORVELLA_LANGUAGE_CODES)
    string(APPEND CORVELLA_METAINFO_LANGUAGES "\n    <lang>${code}</lang>")
endforeach()
set(CORVELLA_METAINFO "example.corvella.cv_fu_tcompressor.metainfo.xml")
configure_file("${CORVELLA_LINUX_RESOURCES_DIR}/${CORVELLA_METAINFO}.in"
    "${PROJECT_BINARY_DIR}/linux/${CORVELLA_METAINFO}" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/linux/${CORVELLA_METAINFO}"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# Compresses file into file.gz as Debian keeps its manual pages and changelogs (-n: no name
# or time stamp inside, so the same source gives the same file); what names it in the error.
function(corvella_gzip file what)
    execute_process(
        COMMAND gzip -9 -n -c "${file}"
        OUTPUT_FILE "${file}.gz"
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "gzip could not compress ${what}")
    endif()
endfunction()

# The manual page, compressed.
configure_file("${PROJECT_SOURCE_DIR}/docs/CV_FU_TCompressor.1.in"
    "${PROJECT_BINARY_DIR}/linux/CV_FU_TCompressor.1" @ONLY)
corvella_gzip("${PROJECT_BINARY_DIR}/linux/CV_FU_TCompressor.1" "the manual page")
install(FILES "${PROJECT_BINARY_DIR}/linux/CV_FU_TCompressor.1.gz"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# Debian looks for the licences in copyright and for the package's history in changelog.gz;
# the full texts and the project's own changelog sit beside them.
string(TIMESTAMP CORVELLA_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in"
    "${PROJECT_BINARY_DIR}/debian/changelog" @ONLY)
corvella_gzip("${PROJECT_BINARY_DIR}/debian/changelog" "the package's changelog")

install(FILES
        "${CMAKE_CURRENT_LIST_DIR}/debian/copyright"
        "${PROJECT_BINARY_DIR}/debian/changelog.gz"
        "${PROJECT_SOURCE_DIR}/LICENSE"
        "${PROJECT_SOURCE_DIR}/resources/LatoRegular-OFL.txt"
        "${PROJECT_SOURCE_DIR}/resources/NotoSansJapanese-OFL.txt"
        "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${CORVELLA_PACKAGE_NAME}")

# The same script after install and after removal: udev picks up (or forgets) the rule at
# once, and a bootloader that is already plugged in gets its access right without replugging.
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/reload-udev-rules.sh"
    "${PROJECT_BINARY_DIR}/debian/postinst" COPYONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/reload-udev-rules.sh"
    "${PROJECT_BINARY_DIR}/debian/postrm" COPYONLY)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

# The name says which image the package carries: Debian's own form, with the stand-in's mark
# after the version (the package's version itself stays the project's).
execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE CORVELLA_DEBIAN_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT CORVELLA_DEBIAN_ARCHITECTURE)
    message(FATAL_ERROR "dpkg --print-architecture gave no architecture for the package's name")
endif()
set(CPACK_DEBIAN_FILE_NAME
    "${CORVELLA_PACKAGE_NAME}_${PROJECT_VERSION}${CORVELLA_FIRMWARE_MARK}_${CORVELLA_DEBIAN_ARCHITECTURE}.deb")

# cpack reads this file before it packages anything: a stand-in build without the option
# stops there, saying how to give the maker's image (on one line: CMake wraps a message
# unless it starts with a space).
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/debian/firmware-image-check.cmake")
if(CORVELLA_FIRMWARE_IS_STAND_IN AND NOT CORVELLA_ALLOW_STAND_IN_FIRMWARE)
    string(CONCAT CORVELLA_PACKAGE_IMAGE_CHECK
        "if(NOT CORVELLA_ALLOW_STAND_IN_FIRMWARE)\n"
        "    message(FATAL_ERROR \" ${CORVELLA_STAND_IN_REFUSAL}\")\n"
        "endif()\n")
else()
    set(CORVELLA_PACKAGE_IMAGE_CHECK "")
endif()
file(CONFIGURE OUTPUT "${CPACK_PROJECT_CONFIG_FILE}" CONTENT "${CORVELLA_PACKAGE_IMAGE_CHECK}")

set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The framework opens the X11 libraries at run time with dlopen, which dpkg-shlibdeps cannot
# see; without them the program starts on no display at all.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_BINARY_DIR}/debian/postinst"
    "${PROJECT_BINARY_DIR}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
