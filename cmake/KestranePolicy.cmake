# Compile policy shared by every target of the project.
add_library(kestrane_policy INTERFACE)
target_compile_features(kestrane_policy INTERFACE cxx_std_20)
target_compile_definitions(kestrane_policy INTERFACE
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_FOREACH)
target_compile_options(kestrane_policy INTERFACE -Wall -Wextra -Wpedantic)
if(KESTRANE_WERROR)
  target_compile_options(kestrane_policy INTERFACE -Werror)
endif()
if(KESTRANE_SANITIZE)
  set(_kestrane_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -O1)
  target_compile_options(kestrane_policy INTERFACE ${_kestrane_san})
  target_link_options(kestrane_policy INTERFACE ${_kestrane_san})
endif()
if(KESTRANE_TSAN)
  if(KESTRANE_SANITIZE)
    message(FATAL_ERROR "KESTRANE_TSAN and KESTRANE_SANITIZE cannot be combined: ThreadSanitizer excludes AddressSanitizer.")
  endif()
  set(_kestrane_tsan -fsanitize=thread -fno-omit-frame-pointer -O1 -g)
  target_compile_options(kestrane_policy INTERFACE ${_kestrane_tsan})
  target_link_options(kestrane_policy INTERFACE ${_kestrane_tsan})
endif()
