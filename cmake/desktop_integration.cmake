# What a desktop needs besides the two programs: the menu entry, the icon in
# the hicolor theme, the AppStream metainfo and the manual page of the command
# line. Everything that can be derived is made at build time from one source:
# the icons from assets/icon.png, the man page from `duvudado --help`, the
# metainfo's version and links from the project() call.

# The AppStream component id: the home page's domain, reversed. The menu entry
# and the icon keep the program's own name, which is also the window's class,
# so that desktops match a running window to its entry without being told.
set(DUVUDADO_APP_ID "example.morvath.VazudUduzedar")
set(DUVUDADO_DESKTOP_NAME "vazud-uduzedar")
# The sizes desktops look up in the hicolor theme, none larger than the source.
set(DUVUDADO_ICON_SIZES 16 22 24 32 48 64 128 256)

# --- Icons -----------------------------------------------------------------
# A host-side helper, never installed. It takes the warning flags but not the
# sanitizers: it runs during the build, where a sanitizer report would only
# stop the build for the helper's sake.
add_executable(duvudado_render_icons "${PROJECT_SOURCE_DIR}/cmake/render_icons.cpp")
target_compile_features(duvudado_render_icons PRIVATE cxx_std_20)
target_compile_options(duvudado_render_icons PRIVATE -Wall -Wextra -Wpedantic $<$<BOOL:${DUVUDADO_WERROR}>:-Werror>)
target_link_libraries(duvudado_render_icons PRIVATE Qt6::Gui)
set_target_properties(duvudado_render_icons PROPERTIES AUTOMOC OFF)

set(_icon_dir "${PROJECT_BINARY_DIR}/icons/hicolor")
set(_icon_files)
foreach(_size IN LISTS DUVUDADO_ICON_SIZES)
    list(APPEND _icon_files "${_icon_dir}/${_size}x${_size}/apps/${DUVUDADO_DESKTOP_NAME}.png")
endforeach()
add_custom_command(
    OUTPUT ${_icon_files}
    COMMAND duvudado_render_icons "${PROJECT_SOURCE_DIR}/assets/icon.png" "${_icon_dir}"
            "${DUVUDADO_DESKTOP_NAME}" ${DUVUDADO_ICON_SIZES}
    DEPENDS duvudado_render_icons "${PROJECT_SOURCE_DIR}/assets/icon.png"
    COMMENT "Rendering the hicolor icons"
    VERBATIM)
add_custom_target(duvudado_icons ALL DEPENDS ${_icon_files})
install(DIRECTORY "${_icon_dir}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")

# --- Menu entry and metainfo -------------------------------------------------
install(FILES "${PROJECT_SOURCE_DIR}/assets/${DUVUDADO_DESKTOP_NAME}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")

configure_file("${PROJECT_SOURCE_DIR}/assets/vazud-uduzedar.metainfo.xml.in"
    "${PROJECT_BINARY_DIR}/${DUVUDADO_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/${DUVUDADO_APP_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# Every compressed page and the package's changelog use it.
find_program(GZIP_PROGRAM gzip)

# --- Manual page of the window program ---------------------------------------
# Written by hand (the window has no --help to read it from); the version, the
# release date and the licence are filled in.
if(GZIP_PROGRAM)
    set(_window_man "${PROJECT_BINARY_DIR}/man/${DUVUDADO_DESKTOP_NAME}.1")
    configure_file("${PROJECT_SOURCE_DIR}/assets/${DUVUDADO_DESKTOP_NAME}.1.in" "${_window_man}" @ONLY)
    add_custom_command(
        OUTPUT "${_window_man}.gz"
        COMMAND "${GZIP_PROGRAM}" -9 -n -k -f "${_window_man}"
        DEPENDS "${_window_man}"
        COMMENT "Compressing the manual page of ${DUVUDADO_DESKTOP_NAME}"
        VERBATIM)
    add_custom_target(duvudado_window_man ALL DEPENDS "${_window_man}.gz")
    install(FILES "${_window_man}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()

# --- Manual page of the command line -----------------------------------------
# help2man runs the freshly built `duvudado` by its bare name, so the synopsis
# shows "duvudado" and not the build folder. Leak reports of a sanitizer build
# would otherwise end the run that only prints the help.
find_program(HELP2MAN_PROGRAM help2man)
if(NOT TARGET duvudado)
    # Nothing to document.
elseif(CMAKE_CROSSCOMPILING)
    message(STATUS "Cross-compiling: no manual page for duvudado (it cannot run here)")
elseif(NOT HELP2MAN_PROGRAM OR NOT GZIP_PROGRAM)
    message(WARNING "help2man or gzip not found: duvudado is built without its manual page")
else()
    set(_man "${PROJECT_BINARY_DIR}/man/duvudado.1")
    add_custom_command(
        OUTPUT "${_man}.gz"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/man"
        COMMAND "${CMAKE_COMMAND}" -E env
                "PATH=$<TARGET_FILE_DIR:duvudado>:$ENV{PATH}"
                "ASAN_OPTIONS=detect_leaks=0"
                "${HELP2MAN_PROGRAM}" --no-info --locale=C.UTF-8
                --section=1 "--name=shrink videos to the picture quality you choose"
                "--output=${_man}" duvudado
        # -n: no time stamp, so an unchanged page packs to the same bytes.
        COMMAND "${GZIP_PROGRAM}" -9 -n -f "${_man}"
        DEPENDS duvudado
        COMMENT "Writing the manual page of duvudado"
        VERBATIM)
    add_custom_target(duvudado_man ALL DEPENDS "${_man}.gz")
    install(FILES "${_man}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()
