# Authenticode-signs one file in place with osslsigncode (SHA-256):
#   cmake -DSETTINGS=<sign-settings.cmake> -DFILE=<file> -P sign.cmake
# SETTINGS, written by make_installer.cmake, sets OSSLSIGNCODE, SIGN_CERT, SIGN_KEY,
# SIGN_PASSWORD_FILE, SIGN_TIMESTAMP_URL and PRODUCT_NAME.
cmake_minimum_required(VERSION 3.25)
include("${SETTINGS}")

set(args sign -h sha256 -n "${PRODUCT_NAME}")
if(SIGN_CERT MATCHES "\\.(pfx|p12)$")
  list(APPEND args -pkcs12 "${SIGN_CERT}")
else()
  list(APPEND args -certs "${SIGN_CERT}" -key "${SIGN_KEY}")
endif()
if(SIGN_PASSWORD_FILE)
  list(APPEND args -readpass "${SIGN_PASSWORD_FILE}")
endif()
if(SIGN_TIMESTAMP_URL)
  list(APPEND args -ts "${SIGN_TIMESTAMP_URL}")
endif()

set(signed "${FILE}.signed")
file(REMOVE "${signed}")
execute_process(COMMAND "${OSSLSIGNCODE}" ${args} -in "${FILE}" -out "${signed}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  file(REMOVE "${signed}")
  message(FATAL_ERROR "signing ${FILE} failed:\n${output}")
endif()
file(RENAME "${signed}" "${FILE}")
