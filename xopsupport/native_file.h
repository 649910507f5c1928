// Files and the plug-in's own resources, the platform's way.  Paths are
// UTF-8 text everywhere in the plug-in; on Windows they reach the system as
// wide characters (_wfopen, GetModuleFileNameW), so that names outside ASCII
// work, and on Linux and macOS as they are.
#pragma once

#include <cstdio>
#include <string>

// fopen for a UTF-8 path; null when it cannot be opened, with errno ENOMEM
// when memory ran out.
FILE* openNativeFile(const char* path, const char* mode);

// A descriptor for a UTF-8 path, not inherited by programs the host starts:
// mode 0 reads, mode 1 creates or empties and writes; -1 when it cannot be
// opened (errno ENOMEM when memory ran out).  Opening never waits: a FIFO without a peer would
// block open() until one comes, so the descriptor is opened non-blocking and made blocking again
// once it is there.  What kind of file it is stays for the caller to check (a folder on Windows,
// which does not open, gives errno EISDIR).
int openNativeDescriptor(const char* path, int mode);

// The path of the resource file `name` of this plug-in's bundle; false when
// the bundle cannot be found.  macOS asks the bundle "netfetch64" for it;
// elsewhere it is Contents/Resources/NAME two folders above the module's own
// file (Contents/Linux/netfetch64.so, Contents/Windows/netfetch64.xop), which
// is taken when the module is loaded, because the host may have loaded it by
// a relative path and changed folder since.  May throw std::bad_alloc.
bool bundleResourcePath(const char* name, std::string& path);

// The path of the program `name` shipped beside the module (on macOS the
// bundle's Contents/MacOS/NAME); false when the module cannot be found.
// May throw std::bad_alloc.
bool bundleProgramPath(const char* name, std::string& path);

#ifdef _WIN32
// Between UTF-8 and the wide characters of the Windows API; an empty result
// for text that is not valid in its encoding.
std::wstring wideFromUtf8(const std::string& text);
std::string utf8FromWide(const std::wstring& text);
#endif
