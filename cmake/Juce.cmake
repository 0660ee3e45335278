# JUCE comes from Debian's juce-modules-source. It is compiled once, into corvella_juce,
# which the program, the tests and the tools all link, so they share one set of settings.
find_package(JUCE 7.0.5 CONFIG REQUIRED)

add_library(corvella_juce STATIC)
target_link_libraries(corvella_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_graphics
        juce::juce_gui_basics
    PUBLIC
        juce::juce_recommended_config_flags)

# Debian's JUCE decodes pictures with the system's libpng and libjpeg instead of its own
# copies. For Windows both are built from Debian's sources (scripts/build-windows.sh) and
# linked statically; zlib is MinGW's.
if(WIN32)
    find_package(PNG REQUIRED)
    find_package(JPEG REQUIRED)
    target_link_libraries(corvella_juce PUBLIC PNG::PNG JPEG::JPEG)
else()
    target_link_libraries(corvella_juce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

# Every JUCE setting of the project lives here.
target_compile_definitions(corvella_juce PUBLIC
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    # The project is GPL-3.0 (see LICENSE), which lets us turn the framework's splash off;
    # it would otherwise cover the wizard's button for its first seconds.
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    # Tests pump the message loop with runDispatchLoopUntil.
    JUCE_MODAL_LOOPS_PERMITTED=1
    # A window hands its frames to the X server over its connection. With shared memory the
    # framework holds each frame back until the server's receipt for the last one, which it
    # collects only on its own painting timer; the wizard paints from a timer of its own that
    # stops when nothing moves (app/WindowRepaints.h), and would wait up to a second for it.
    JUCE_USE_XSHM=0)

# Consumers see the modules' headers and definitions without compiling the modules again.
target_include_directories(corvella_juce INTERFACE
    $<TARGET_PROPERTY:corvella_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(corvella_juce INTERFACE
    $<TARGET_PROPERTY:corvella_juce,COMPILE_DEFINITIONS>)

# Warnings for our own code only; the framework is compiled with its own defaults.
add_library(corvella_warnings INTERFACE)
target_compile_options(corvella_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Wnon-virtual-dtor -Woverloaded-virtual)
