// Loading a plug-in's module, the platform's way: dlopen on Linux and macOS,
// LoadLibraryW on Windows.
#pragma once

#include <filesystem>
#include <string>

namespace xophost {

// The loaded module, or null with `error` saying why.
void* openModule(const std::filesystem::path& file, std::string& error);
// The address of an exported function, or null with `error` saying why.
void* moduleSymbol(void* module, const char* name, std::string& error);
void closeModule(void* module);

// Where a bundle NAME.xop keeps its module: Contents/Linux/NAME.so,
// Contents/MacOS/NAME or Contents/Windows/NAME.xop.
std::filesystem::path bundleModule(const std::filesystem::path& bundle, const std::string& name);

}  // namespace xophost
