# Test sources that the Windows build does not compile yet: they use POSIX
# interfaces without a Windows form so far.
set(NOT_YET_ON_WINDOWS
  proxy_record_test.cpp record_words_test.cpp reports_test.cpp
  shell_test.cpp
  torture_test.cpp
  proxy_discovery_test.cpp proxy_store_test.cpp
  support/allocation_gate.cpp support/discovery.cpp)
list(TRANSFORM NOT_YET_ON_WINDOWS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
