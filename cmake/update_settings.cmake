# Refuses a feed base that is neither https nor http to a loopback host, and a public key that is
# not 44 Base64 characters (an empty key leaves updates off: no feed verifies).
function(ks_check_update_settings base key)
  if(NOT base MATCHES "^https://[^/]+/(.+/)?updates$" AND
     NOT base MATCHES "^http://(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|\\[::1\\])(:[0-9]+)?/(.+/)?updates$")
    message(FATAL_ERROR "update feed base ${base}: must be https (or http to a loopback host) ending in /updates")
  endif()
  if(NOT key STREQUAL "" AND NOT key MATCHES "^[A-Za-z0-9+/]{43}=$")
    message(FATAL_ERROR "update public key ${key}: must be 32 bytes as 44 Base64 characters")
  endif()
endfunction()
