// xophost as a library: a small host that loads plug-ins of this kind,
// runs statements of its command language and holds their variables.
// The command-line program (main.cpp) and the tests both drive it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xophost {

// How far the running operation's transfer is, as it reported: bytes so
// far and the totals expected (0 where unknown).
struct Progress {
    int64_t received = 0;
    int64_t receiveTotal = 0;
    int64_t sent = 0;
    int64_t sendTotal = 0;
    double seconds = 0;  // since the operation's call began
    bool done = false;   // the call that reported has ended
};

struct HostOptions {
    int hostVersion = 900;           // what plug-ins see as igorVersion
    std::filesystem::path prefsDir;  // empty: defaultPrefsFolder();
                                     // a plug-in's saved bytes are in prefsDir/NAME.prefs
    std::vector<std::filesystem::path> plugins;  // bundles (*.xop) or folders holding them
    // Called on the operation's thread with each progress report, and once
    // with `done` when a call that reported ends.  Empty: reports are dropped.
    std::function<void(const Progress&)> progress;
};

// The outcome of running statements.
struct Outcome {
    int code = 0;        // the first non-zero code, which stopped the run; 0 when all ran
    std::string output;  // what `print` wrote
    std::string error;   // "error CODE: message" and the failing statement, when code != 0
    int line = 0;        // where the error is, 1-based, when code != 0
    int column = 0;
};

class Host {
public:
    // Loads every plug-in and sends it XOPMain; a plug-in that fails to load
    // is reported in loadErrors() and left out.  The constructing thread is
    // the host's main thread: run(), newExperiment() and quit() belong to it.
    explicit Host(HostOptions options);
    ~Host();  // quit() if it has not happened, then unloads
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const std::vector<std::string>& loadErrors() const;

    // Runs statements in the main thread's scope.
    Outcome run(std::string_view source);
    // The same, handing each line that `print` writes to `printed` as it is
    // written instead of collecting it in Outcome::output.
    using PrintSink = std::function<void(std::string_view)>;
    Outcome run(std::string_view source, const PrintSink& printed);
    // Runs the same statements on n worker threads at once, each with a scope
    // of its own; one outcome per thread, in thread order.
    std::vector<Outcome> runOnThreads(std::string_view source, int threads);

    // Variables of the main thread's scope (names match in any letter case).
    // stringVar is empty for a missing variable, a numeric one or a null string.
    std::optional<std::string> stringVar(std::string_view name) const;
    std::optional<double> numVar(std::string_view name) const;

    // Asks what runs to stop, as Ctrl-C does: the running operation, asking
    // the host, ends with the host's abort code (kUserAbort, 3033), and a run
    // stops with that error before its next statement.  Safe from any thread
    // and from a signal handler.  False when an earlier request still waits
    // and nothing has asked about it since.
    bool requestAbort();
    // Forgets a request that nothing took up (one made at an idle prompt).
    void clearAbortRequest();

    void newExperiment();  // message 1 to every plug-in
    void quit();  // message 12 to every plug-in, once after each message 1; preferences are written

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace xophost
