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

include(CPack)
