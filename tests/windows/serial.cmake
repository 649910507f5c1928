# Run by ctest after the discovery of the suite's tests: the tests that change
# what every process of the Wine prefix shares run alone, so that no other
# test sees their changes.  That is the plug-in's entry in the Credential
# Manager (saved proxy credentials) and the user's Internet settings (proxy
# discovery through WinHTTP).  CMake regular expressions over test names.
set(NETFETCH_SERIAL_TESTS
  "^SavedProxyDefaults\\."
  "^WindowsTest\\.SavedProxyCredentials"
  "^WindowsTest\\.Discovery"
  "/ProxyDiscovery\\."
  "^Discovery\\."
  "^SavedCredentialsDiscovered\\."
  "^ProxyTest\\.DiscoveredProxyNamedLikeDirect")
foreach(test IN LISTS netfetch_tests_TESTS)
  foreach(pattern IN LISTS NETFETCH_SERIAL_TESTS)
    if(test MATCHES "${pattern}")
      set_tests_properties("${test}" PROPERTIES RUN_SERIAL TRUE)
    endif()
  endforeach()
endforeach()
