// Where SFTP and SCP look up the servers' host keys, as OpenSSH keeps them:
// ~/.ssh/known_hosts on Linux and macOS, %USERPROFILE%\.ssh\known_hosts on
// Windows (OpenSSH for Windows).
#pragma once

#include <string>

// How the file is named to users, in error texts.
#ifdef _WIN32
#define KNOWN_HOSTS_NAME "%USERPROFILE%\\.ssh\\known_hosts"
#else
#define KNOWN_HOSTS_NAME "~/.ssh/known_hosts"
#endif

// The file's path, in the form fopen takes (on Windows the ANSI code page,
// or the folder's short name where that page cannot spell it); "" without
// any home folder, in which case every host key counts as unknown.  May
// throw std::bad_alloc.
std::string knownHostsPath();
// The folder it lies in, ~/.ssh, in the same form and ended by the path
// separator; "" without any home folder.
std::string sshFolderPath();

#ifdef _WIN32
// A wide path in the ANSI code page, or by its short name where that page
// cannot spell it; "" when neither works.
std::string ansiPath(const std::wstring& path);
#endif
