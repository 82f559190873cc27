# Installed files beyond the program, and the Debian package that CPack
# builds of them: cpack -G DEB in the build directory makes
# tarvo_<version>_<arch>.deb.

# The date of this release, in the form a Debian changelog wants; the man
# page's header carries the same date.
set(TARVO_RELEASE_DATE_RFC2822 "Fri, 25 Dec 2026 12:00:00 +0000")
set(TARVO_PACKAGE_MAINTAINER "tarvo developers <tarvo@example.org>" CACHE STRING
    "Name and mail address of whoever builds and distributes the package")

# Man pages and changelogs are installed compressed, the way Debian's own
# tools do it: gzip -9 without name or time stamp, so that the same source
# gives the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(TARVO_GZ_DIR ${CMAKE_BINARY_DIR}/gz)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${TARVO_GZ_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${TARVO_GZ_DIR}/tarvo.1.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/doc/tarvo.1 ${TARVO_GZ_DIR}/tarvo.1
  COMMAND ${GZIP_PROGRAM} -9nf ${TARVO_GZ_DIR}/tarvo.1
  DEPENDS ${CMAKE_SOURCE_DIR}/doc/tarvo.1
  VERBATIM)
add_custom_command(OUTPUT ${TARVO_GZ_DIR}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nkf ${TARVO_GZ_DIR}/changelog
  DEPENDS ${TARVO_GZ_DIR}/changelog
  VERBATIM)
add_custom_target(compressed-docs ALL
  DEPENDS ${TARVO_GZ_DIR}/tarvo.1.gz ${TARVO_GZ_DIR}/changelog.gz)

install(FILES ${TARVO_GZ_DIR}/tarvo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completion/tarvo.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tarvo)
install(FILES packaging/copyright ${TARVO_GZ_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TARVO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show and edit the Exif, comment, IPTC and thumbnail headers of JPEG files")
set(CPACK_PACKAGE_DESCRIPTION "tarvo reads the header data of camera JPEG files and reports the camera,
exposure, date, GPS and maker-note values of the Exif block, one concise line
per file, or every tag as it is read. It edits that data without touching the
compressed image: sets, saves or edits the JPEG comment, deletes the Exif,
IPTC or comment sections, saves, replaces or regenerates the Exif thumbnail,
shifts or sets the dates, sets file times from them and renames files after
the moment they were taken. With jpegtran it turns pictures upright
losslessly, after their orientation tag.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the libraries the program is linked against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# jpegtran for -autorot and -cmd, mogrify for -rgt.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjpeg-turbo-progs, imagemagick")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
