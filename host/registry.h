// The host's shared state: loaded plug-ins, the table of registered
// operations, and the state of the thread that is running statements.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "abi/xop_abi.h"
#include "host/abort_request.h"
#include "host/host.h"
#include "host/optemplate.h"
#include "host/prefs.h"
#include "host/scope.h"

namespace xophost {

struct HostState;

struct Plugin {
    std::string name;  // the bundle's name without .xop
    std::filesystem::path module;
    std::filesystem::path resources;
    void* library = nullptr;
    XopRecord record{};
    HostState* host = nullptr;
    std::vector<std::string> errorTexts;  // line N is the text of code 10000 + N
    bool quitSent = false;
};

struct Operation {
    OpTemplate tmpl;
    std::vector<std::string> numVars;
    std::vector<std::string> strVars;
    XopExecuteFunc execute = nullptr;
    int32_t options = 0;
    Plugin* plugin = nullptr;
};

// Every statement that names an operation looks it up, on every thread at
// once, so a lookup takes no lock: it reads the table's current version,
// which never changes.  A change publishes a new version; the old ones, and
// every operation ever added, stay until the table goes, so a lookup that
// raced a change, or a statement that holds what it found, never reads
// freed memory.
class OperationTable {
public:
    OperationTable();

    int add(std::shared_ptr<const Operation> op);  // 0 or kOperationExists
    const Operation* find(std::string_view name) const;
    void removeAll(const Plugin* plugin);

private:
    using Names = std::map<std::string, const Operation*, std::less<>>;  // key: lower case
    void publish(Names names);

    std::mutex changing_;  // one change at a time
    std::vector<std::shared_ptr<const Operation>> added_;
    std::vector<std::unique_ptr<const Names>> versions_;
    std::atomic<const Names*> current_;
};

struct HostState {
    HostOptions options;
    std::thread::id mainThread;
    OperationTable operations;
    PrefsStore prefs;
    std::atomic<bool> prefsOn{true};
    std::vector<std::unique_ptr<Plugin>> plugins;
    XopServices services{};
    AbortRequest abort;

    bool onMainThread() const { return std::this_thread::get_id() == mainThread; }
};

// What the service functions act on: the host, the scope of the thread
// calling them and the operation running on it.
struct ThreadContext {
    HostState* host = nullptr;
    Scope* scope = nullptr;
    const Operation* operation = nullptr;
    void* threadInfo = nullptr;                         // null on the main thread
    std::chrono::steady_clock::time_point callStart{};  // of the running operation
    bool progressReported = false;                      // by the running operation
    std::string refusedOutput{};    // an output variable the running operation could not set
    std::string missingVariable{};  // a variable it asked for that does not exist
};

ThreadContext& threadContext();

// Sets the calling thread's context for the lifetime of the binding.
class ContextBinding {
public:
    explicit ContextBinding(const ThreadContext& ctx) : saved_(threadContext()) {
        threadContext() = ctx;
    }
    ~ContextBinding() { threadContext() = saved_; }
    ContextBinding(const ContextBinding&) = delete;
    ContextBinding& operator=(const ContextBinding&) = delete;

private:
    ThreadContext saved_;
};

// The service table this host hands to every plug-in.
XopServices makeServices();

// The text of a code as the host reports it: its own, or the plug-in's.
std::string codeText(int code, const Plugin* plugin);

}  // namespace xophost
