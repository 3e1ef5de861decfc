# Settings supplied with the build. Each is validated here, so a wrong form stops the
# configure with a message naming the setting; the code reads them from a generated header.

set(LETTERS_ANALYTICS_APP_KEY "5a1c0e7b9d3f4a6c8e2b0d17" CACHE STRING
    "Usage-analytics application key: 24 lowercase hexadecimal digits")
set(LETTERS_AD_APP_KEY "1104823197" CACHE STRING
    "Advertising application key: 10 decimal digits")
set(LETTERS_AD_PLACEMENT_ID "4090512086734218" CACHE STRING
    "Banner placement identifier: 16 decimal digits")
set(LETTERS_LESSON_SERVER "http://lessons.example" CACHE STRING
    "Lesson server base address: http:// and a host name, no port, no path, no trailing slash")

function(letters_check_setting name regex form)
  if(NOT "${${name}}" MATCHES "${regex}")
    message(FATAL_ERROR "Build setting ${name} is '${${name}}', but must be ${form}")
  endif()
endfunction()

letters_check_setting(LETTERS_ANALYTICS_APP_KEY "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$"
  "exactly 24 lowercase hexadecimal digits")
letters_check_setting(LETTERS_AD_APP_KEY "^[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$"
  "exactly 10 decimal digits")
letters_check_setting(LETTERS_AD_PLACEMENT_ID "^[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$"
  "exactly 16 decimal digits")
letters_check_setting(LETTERS_LESSON_SERVER "^http://[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$"
  "http:// followed by a host name (no port, no path, no trailing slash)")

configure_file(${CMAKE_SOURCE_DIR}/cmake/BuildSettings.h.in
               ${CMAKE_BINARY_DIR}/generated/BuildSettings.h @ONLY)
add_library(build_settings INTERFACE)
target_include_directories(build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
