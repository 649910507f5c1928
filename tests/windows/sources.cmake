# Test sources that the Windows build does not compile yet: they use POSIX
# interfaces without a Windows form so far.
set(NOT_YET_ON_WINDOWS)
list(TRANSFORM NOT_YET_ON_WINDOWS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
