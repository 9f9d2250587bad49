# ksjson, SHA-256, the C boundary texts, the function table, the pieces of discovery JSON and the C
# interface header, compiled into each backend library.
# Included by each backend's CMakeLists.txt; defines the static library kestrum_backend_common once.
if(NOT TARGET kestrum_backend_common)
  add_library(kestrum_backend_common STATIC "${CMAKE_CURRENT_LIST_DIR}/ksjson.cpp" "${CMAKE_CURRENT_LIST_DIR}/c_text.cpp"
              "${CMAKE_CURRENT_LIST_DIR}/target_json.cpp" "${CMAKE_CURRENT_LIST_DIR}/backend_table.cpp"
              "${CMAKE_CURRENT_LIST_DIR}/sha256.c")
  target_include_directories(kestrum_backend_common PUBLIC "${CMAKE_SOURCE_DIR}")
  set_target_properties(kestrum_backend_common PROPERTIES
    POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
endif()
