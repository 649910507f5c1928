# Run by ctest after the discovery of the suite's tests: tests that share
# something of the whole run take it in turn, and run beside every other
# test.  The secret service (Linux) or Credential Manager (Windows) holds
# one entry for the plug-in, which the saved proxy defaults write and check.
# CMake regular expressions over test names, each with its lock.
set(NETFETCH_LOCKED_TESTS
  "^SavedProxyDefaults\\." credential-store)
foreach(test IN LISTS netfetch_tests_TESTS)
  set(patterns ${NETFETCH_LOCKED_TESTS})
  while(patterns)
    list(POP_FRONT patterns pattern lock)
    if(test MATCHES "${pattern}")
      set_tests_properties("${test}" PROPERTIES RESOURCE_LOCK ${lock})
    endif()
  endwhile()
endforeach()
