# Read by cpack as it packages. dpkg-shlibdeps names the exact libraries; a package made without it
# (CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF, quicker on sanitizer builds) still names these. Never both:
# CPack would add this list to what dpkg-shlibdeps finds, naming each library twice.
if(NOT CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6widgets6 (>= 6.4), libqt6dbus6 (>= 6.4), libqt6network6 (>= 6.4), libqt6printsupport6 (>= 6.4), libplist3")
endif()
