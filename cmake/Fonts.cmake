# The faces the program draws its texts with, and the check that they can draw every text.
# Lato (resources/LatoRegular.ttf) draws the Latin languages; Japanese is drawn with a face
# made here from Debian's Noto CJK collection (fonts-noto-cjk), cut down with fonttools
# (python3-fonttools) to the characters the Japanese texts use. Both run on the build
# machine, a cross build's too. Included by cmake/Resources.cmake, which embeds the face.

# The languages of this build: one file per language in resources/languages. The Debian
# package and the AppStream file name them from here: English (en.txt, the table of record)
# first, the others in the order of their codes.
file(GLOB CORVELLA_LANGUAGE_FILES CONFIGURE_DEPENDS "${CORVELLA_RESOURCES_DIR}/languages/*.txt")
list(SORT CORVELLA_LANGUAGE_FILES)
set(english "${CORVELLA_RESOURCES_DIR}/languages/en.txt")
if(english IN_LIST CORVELLA_LANGUAGE_FILES)
    list(REMOVE_ITEM CORVELLA_LANGUAGE_FILES "${english}")
    list(PREPEND CORVELLA_LANGUAGE_FILES "${english}")
endif()
set(CORVELLA_LANGUAGE_CODES "")
set(CORVELLA_LANGUAGE_NAMES "")
foreach(file IN LISTS CORVELLA_LANGUAGE_FILES)
    get_filename_component(code "${file}" NAME_WE)
    file(STRINGS "${file}" name REGEX "^name:" LIMIT_COUNT 1 ENCODING UTF-8)
    string(REGEX REPLACE "^name:[ \t]*" "" name "${name}")
    if(NOT name)
        message(FATAL_ERROR "${file} has no \"name:\" line")
    endif()
    list(APPEND CORVELLA_LANGUAGE_CODES "${code}")
    list(APPEND CORVELLA_LANGUAGE_NAMES "${name}")
endforeach()

# The languages drawn with the Japanese face; look/CorvellaLookAndFeel.cpp picks the face
# by the same list, which it is given as CORVELLA_JAPANESE_FACE_LANGUAGES.
set(CORVELLA_JAPANESE_FACE_LANGUAGES ja)

# Debian's python3, which has python3-fonttools, whatever python3 comes first on the PATH.
find_program(CORVELLA_FONT_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
execute_process(COMMAND "${CORVELLA_FONT_PYTHON3}" -c "import fontTools.subset"
    RESULT_VARIABLE CORVELLA_FONTTOOLS_MISSING OUTPUT_QUIET ERROR_QUIET)
if(CORVELLA_FONTTOOLS_MISSING)
    message(FATAL_ERROR "${CORVELLA_FONT_PYTHON3} has no fontTools: install python3-fonttools (scripts/setup.sh --build)")
endif()
set(CORVELLA_CJK_COLLECTION "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
    CACHE FILEPATH "The CJK font collection the Japanese face is cut from (fonts-noto-cjk)")
if(NOT EXISTS "${CORVELLA_CJK_COLLECTION}")
    message(FATAL_ERROR "CORVELLA_CJK_COLLECTION: no such file: ${CORVELLA_CJK_COLLECTION} (install fonts-noto-cjk: scripts/setup.sh --build)")
endif()

set(CORVELLA_FONT_TOOLS "${CMAKE_CURRENT_LIST_DIR}/../tools/fonts")
set(CORVELLA_LATIN_LANGUAGE_FILES "")
set(CORVELLA_JAPANESE_LANGUAGE_FILES "")
foreach(file IN LISTS CORVELLA_LANGUAGE_FILES)
    get_filename_component(code "${file}" NAME_WE)
    if(code IN_LIST CORVELLA_JAPANESE_FACE_LANGUAGES)
        list(APPEND CORVELLA_JAPANESE_LANGUAGE_FILES "${file}")
    else()
        list(APPEND CORVELLA_LATIN_LANGUAGE_FILES "${file}")
    endif()
endforeach()

# The face is made when CMake runs (the embedding wants its files then), and again whenever
# the Japanese texts, the collection or the tool change, which makes the build run CMake
# again; an unchanged face is not rewritten, so nothing is embedded and compiled again.
set(CORVELLA_JAPANESE_FACE "${CMAKE_CURRENT_BINARY_DIR}/resources/NotoSansJapanese.otf")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${CORVELLA_FONT_TOOLS}/make-japanese-face.py" "${CORVELLA_FONT_TOOLS}/languagefile.py"
    "${CORVELLA_CJK_COLLECTION}" ${CORVELLA_JAPANESE_LANGUAGE_FILES})
execute_process(
    COMMAND "${CORVELLA_FONT_PYTHON3}" "${CORVELLA_FONT_TOOLS}/make-japanese-face.py"
        "${CORVELLA_CJK_COLLECTION}" "${CORVELLA_JAPANESE_FACE}.new" ${CORVELLA_JAPANESE_LANGUAGE_FILES}
    RESULT_VARIABLE result
    ERROR_VARIABLE problem)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "The Japanese face could not be made from ${CORVELLA_CJK_COLLECTION}: ${problem}")
endif()
file(COPY_FILE "${CORVELLA_JAPANESE_FACE}.new" "${CORVELLA_JAPANESE_FACE}" ONLY_IF_DIFFERENT)
file(REMOVE "${CORVELLA_JAPANESE_FACE}.new")
message(STATUS "Japanese face: ${CORVELLA_JAPANESE_FACE}, cut from ${CORVELLA_CJK_COLLECTION}")

# Every character of every text has a glyph in the face that draws it; the build stops
# otherwise, naming the character, the language and the text. The stamp exists only after a
# passing check, and the faces are embedded only then.
set(CORVELLA_GLYPH_CHECK_ARGUMENTS "")
if(CORVELLA_LATIN_LANGUAGE_FILES)
    list(JOIN CORVELLA_LATIN_LANGUAGE_FILES "," files)
    list(APPEND CORVELLA_GLYPH_CHECK_ARGUMENTS "${CORVELLA_RESOURCES_DIR}/LatoRegular.ttf=${files}")
endif()
if(CORVELLA_JAPANESE_LANGUAGE_FILES)
    list(JOIN CORVELLA_JAPANESE_LANGUAGE_FILES "," files)
    list(APPEND CORVELLA_GLYPH_CHECK_ARGUMENTS "${CORVELLA_JAPANESE_FACE}=${files}")
endif()
set(CORVELLA_GLYPHS_CHECKED "${CMAKE_CURRENT_BINARY_DIR}/resources/glyphs.checked")
add_custom_command(
    OUTPUT "${CORVELLA_GLYPHS_CHECKED}"
    COMMAND "${CORVELLA_FONT_PYTHON3}" "${CORVELLA_FONT_TOOLS}/check-glyphs.py"
        --stamp "${CORVELLA_GLYPHS_CHECKED}" ${CORVELLA_GLYPH_CHECK_ARGUMENTS}
    DEPENDS
        "${CORVELLA_FONT_TOOLS}/check-glyphs.py" "${CORVELLA_FONT_TOOLS}/languagefile.py"
        "${CORVELLA_RESOURCES_DIR}/LatoRegular.ttf" "${CORVELLA_JAPANESE_FACE}" ${CORVELLA_LANGUAGE_FILES}
    COMMENT "Checking that the faces have a glyph for every character of every language"
    VERBATIM)
