# Prod-flavoured test builds of the programs, for the update tests only. Their feed and component
# downloads are the loopback update server on the free port it took, which the test hands to the
# program as KSTEST_LOOPBACK=http://127.0.0.1:<port> (read by these builds alone), and their feed key
# is made here by the OpenSSL tool into the build tree (never committed). They go to prodtest/;
# nothing of them reaches build/bin.
option(KESTRUM_PROD_TEST_CLI "Build prod-flavoured test programs for the update tests" ON)
if(NOT KESTRUM_PROD_TEST_CLI)
  return()
endif()

set(KS_PRODTEST_DIR "${CMAKE_BINARY_DIR}/prodtest")
set(KS_PRODTEST_KEY "${KS_PRODTEST_DIR}/update_key.pem")
file(MAKE_DIRECTORY "${KS_PRODTEST_DIR}")
if(NOT EXISTS "${KS_PRODTEST_KEY}")
  execute_process(COMMAND openssl genpkey -algorithm ED25519 -out "${KS_PRODTEST_KEY}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl could not make the update test key")
  endif()
endif()
execute_process(COMMAND openssl pkey -in "${KS_PRODTEST_KEY}" -pubout OUTPUT_VARIABLE pub_pem RESULT_VARIABLE rc)
string(REGEX REPLACE "-----[A-Z ]+-----|\n|\r" "" pub_body "${pub_pem}")
string(LENGTH "${pub_body}" pub_len)
if(NOT rc EQUAL 0 OR NOT pub_len EQUAL 60)
  message(FATAL_ERROR "openssl gave no Ed25519 public key for ${KS_PRODTEST_KEY}")
endif()
# The DER body is a 12-byte prefix (16 Base64 characters) and the 32 key bytes.
string(SUBSTRING "${pub_body}" 16 44 KS_PRODTEST_PUB)

# ks_prodtest_flavour(<target>): the target links the prod flavour and the loopback endpoints in
# place of the library's own, and is built into prodtest/.
function(ks_prodtest_flavour target)
  target_sources(${target} PRIVATE "${CMAKE_SOURCE_DIR}/core/config/build_flavour.cpp"
                                   "${CMAKE_SOURCE_DIR}/core/config/release_endpoints.cpp")
  target_compile_definitions(${target} PRIVATE KS_TEST_FLAVOUR_PROD=1 KS_LOOPBACK_ENDPOINTS=1
                             KS_UPDATE_PUBLIC_KEY="${KS_PRODTEST_PUB}")
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KS_PRODTEST_DIR}"
                                             LIBRARY_OUTPUT_DIRECTORY "${KS_PRODTEST_DIR}")
endfunction()

# ks_prodtest_program(<name> <label> SOURCES .. LIBS .. DEPENDS ..): a test program that runs the prod test
# builds. SERIAL: its tests run alone (windows under Xvfb).
function(ks_prodtest_program name label)
  cmake_parse_arguments(T "SERIAL" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(${name} PRIVATE KS_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KS_BIN_DIR="${KS_BIN_DIR}"
    KS_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/tests" KS_PRODTEST_DIR="${KS_PRODTEST_DIR}" KS_PRODTEST_KEY="${KS_PRODTEST_KEY}")
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  set(serial "")
  if(T_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${label}" ${serial})
endfunction()
