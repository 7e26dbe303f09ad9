# A Debian package: `cpack -G DEB` in a build folder (the release preset is the
# one meant for it) makes vazud-uduzedar_<version>-1_<arch>.deb, which
# `apt install ./vazud-uduzedar_*.deb` installs with everything it needs.

set(CPACK_PACKAGE_NAME "vazud-uduzedar")
set(CPACK_PACKAGE_VENDOR "Morvath")
set(CPACK_PACKAGE_CONTACT "Morvath <vazud-uduzedar@morvath.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PROJECT_HOMEPAGE_URL}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${CPACK_PACKAGE_NAME}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The long description under the summary line; CPack indents the lines and
# marks the empty one as Debian wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vazud Uduzedar shrinks video files while keeping a picture quality you
choose: a quality level from 1 (smallest file) to 10 (matches the original)
or a target size. It measures short samples with ffmpeg, scores them with
VMAF or SSIM, encodes to AV1 or HEVC and keeps a result only when it is
meaningfully smaller. Originals are never touched unless you ask for Replace
mode, and then they go to the trash.

The package holds the desktop program and the command line duvudado.")
# The Qt 6 and C++ runtime libraries come from what the programs really link
# (dpkg-shlibdeps reads them from the binaries); the outside programs that do
# all media work, the icon theme the icon is installed into, and Qt's own
# translations (standard buttons and file dialogs in the window's language),
# which no binary links, are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, hicolor-icon-theme, qt6-translations-l10n")
# Native Wayland windows; without it the program runs through XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")

# --- Copyright and changelog --------------------------------------------------
# Debian wants both in /usr/share/doc/<package>: the copyright file names the
# licence by its SPDX identifier, the changelog's entry is dated from
# DUVUDADO_RELEASE_DATE, the same day the metainfo's release entry carries.
if(NOT DUVUDADO_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "DUVUDADO_RELEASE_DATE must be YYYY-MM-DD, not '${DUVUDADO_RELEASE_DATE}'")
endif()
set(DUVUDADO_RELEASE_YEAR "${CMAKE_MATCH_1}")
set(_day_text "${CMAKE_MATCH_3}")
math(EXPR _month "${CMAKE_MATCH_2}")
math(EXPR _day "${CMAKE_MATCH_3}")
# The weekday by Zeller's congruence (January and February count as months 13
# and 14 of the year before); 0 is Saturday.
set(_y ${DUVUDADO_RELEASE_YEAR})
set(_m ${_month})
if(_m LESS 3)
    math(EXPR _m "${_m} + 12")
    math(EXPR _y "${_y} - 1")
endif()
math(EXPR _weekday "(${_day} + (13 * (${_m} + 1)) / 5 + ${_y} % 100 + (${_y} % 100) / 4 + (${_y} / 100) / 4 + 5 * (${_y} / 100)) % 7")
set(_weekday_names Sat Sun Mon Tue Wed Thu Fri)
list(GET _weekday_names ${_weekday} _weekday_name)
math(EXPR _month_index "${_month} - 1")
set(_month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET _month_names ${_month_index} _month_name)
set(DUVUDADO_RELEASE_RFC2822 "${_weekday_name}, ${_day_text} ${_month_name} ${DUVUDADO_RELEASE_YEAR} 12:00:00 +0000")

set(_doc_dir "${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/copyright.in" "${PROJECT_BINARY_DIR}/doc/copyright" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/cmake/changelog.Debian.in" "${PROJECT_BINARY_DIR}/doc/changelog.Debian" @ONLY)
# GZIP_PROGRAM: found with the manual pages.
if(GZIP_PROGRAM)
    # -n: no time stamp, so an unchanged changelog packs to the same bytes.
    add_custom_command(
        OUTPUT "${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz"
        COMMAND "${GZIP_PROGRAM}" -9 -n -k -f "${PROJECT_BINARY_DIR}/doc/changelog.Debian"
        DEPENDS "${PROJECT_BINARY_DIR}/doc/changelog.Debian"
        COMMENT "Compressing the package's changelog"
        VERBATIM)
    add_custom_target(duvudado_changelog ALL DEPENDS "${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz")
    install(FILES "${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz" DESTINATION "${_doc_dir}")
endif()
install(FILES "${PROJECT_BINARY_DIR}/doc/copyright" DESTINATION "${_doc_dir}")

include(CPack)
