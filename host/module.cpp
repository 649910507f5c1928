#include "host/module.h"

#include "host/native_path.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace xophost {

#ifdef _WIN32

namespace {

// The system's text for the last error, in UTF-8.
std::string lastErrorText() {
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide(text ? text : L"", length);
    LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' '))
        wide.pop_back();
    if (wide.empty()) return "error " + std::to_string(code);
    return utf8FromPath(std::filesystem::path(wide));
}

}  // namespace

void* openModule(const std::filesystem::path& file, std::string& error) {
    // The module's own folder is searched for the DLLs it needs, not the
    // host's; that search takes a full path only.
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(file, ec);
    HMODULE module =
        LoadLibraryExW((ec ? file : full).c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr) error = lastErrorText();
    return reinterpret_cast<void*>(module);
}

void* moduleSymbol(void* module, const char* name, std::string& error) {
    void* symbol = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
    if (symbol == nullptr) error = lastErrorText();
    return symbol;
}

void closeModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

#else

namespace {

// What the dynamic loader said about its last failure.
std::string dlText() {
    const char* why = ::dlerror();
    return why ? why : "no reason given";
}

}  // namespace

void* openModule(const std::filesystem::path& file, std::string& error) {
    void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) error = dlText();
    return module;
}

void* moduleSymbol(void* module, const char* name, std::string& error) {
    ::dlerror();  // so that the text after dlsym is its own
    void* symbol = ::dlsym(module, name);
    if (symbol == nullptr) error = dlText();
    return symbol;
}

void closeModule(void* module) { ::dlclose(module); }

#endif

std::filesystem::path bundleModule(const std::filesystem::path& bundle, const std::string& name) {
#if defined(_WIN32)
    return bundle / "Contents" / "Windows" / pathFromUtf8(name + ".xop");
#elif defined(__APPLE__)
    return bundle / "Contents" / "MacOS" / pathFromUtf8(name);
#else
    return bundle / "Contents" / "Linux" / (name + ".so");
#endif
}

}  // namespace xophost
