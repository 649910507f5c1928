// xophost: runs statements of the command language with plug-ins loaded.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "host/host.h"
#include "host/loader.h"
#include "host/native_path.h"
#include "host/process.h"
#include "host/progress_display.h"

namespace {

// Turns the command line into options and then either lists plug-in versions or builds a host and
// feeds it statements. parseArgs fills an Options, or ends the program with its own exit status.
// main then passes the -c text or a whole file to runScript as one source, or lets interactive
// call runScript once for each line of standard input. The success flag of these two becomes exit
// status 0 or 1. The host is handed to the interrupt handling once it is built and withdrawn
// before it is destroyed.
const char* const kUsage =
    "usage: xophost [options] [-c 'statements' | FILE]\n"
    "\n"
    "Runs the statements given with -c, or those of FILE, with the plug-ins\n"
    "loaded; without either it reads statements line by line from standard\n"
    "input (errors are shown and reading goes on).  At the end the plug-ins\n"
    "get the quit message.  The exit status is 1 after an error.\n"
    "\n"
    "options:\n"
    "  -c STATEMENTS     run these statements\n"
    "  --threads N       run the statements on N worker threads at once, each\n"
    "                    with its own variables; the output of thread 1 comes\n"
    "                    first, then that of thread 2, and so on, each thread's\n"
    "                    output as one block; errors go to standard error\n"
    "                    after a line \"thread N:\"\n"
    "  --host-version N  the host version plug-ins see, x 100 (default 900)\n"
    "  --prefs-dir DIR   folder of saved plug-in preferences (default\n"
    "                    $XDG_CONFIG_HOME/xophost or ~/.config/xophost;\n"
    "                    on Windows %APPDATA%\\xophost)\n"
    "  --plugins DIR     folder of plug-in bundles (default: the build's own)\n"
    "  --version         show the versions of xophost and of the plug-ins\n"
    "                    that --plugins names, without loading them\n"
    "  --help            show this text\n"
    "\n"
    "statements (one per line or separated by ;, // starts a comment):\n"
    "  String NAME [= expr], Variable NAME [= expr], NAME = expr, w[i][j] = expr\n"
    "  Make [/O] [/T] [/N=n | /N=(n0,n1,n2,n3)] NAME [= {e0, e1, ...}]\n"
    "      (values fill the wave column by column)\n"
    "  print expr, ...     Preferences 0|1     OPERATION[/FLAG[=value]...] params\n"
    "expressions: numbers (1, 2.5, 1e-3, 0x1f, NaN, inf), strings \"...\" with\n"
    "  \\\\ \\\" \\' \\n \\r \\t \\0 \\xHH, variables, w[i], + - * / ( ), strlen(s),\n"
    "  num2char(n), num2str(n), numpnts(w).  In a flag value '/' starts the\n"
    "  next flag: write /TIME=(a/b) to divide.\n";

// threads stays 0 unless --threads gives a positive number, and 0 selects the plain run in
// runScript. haveCommand is kept apart from command so that -c with an empty text still counts as
// a script and does not start reading standard input.
struct Options {
    xophost::HostOptions host;
    bool showVersions = false;
    int threads = 0;
    bool haveCommand = false;
    std::string command;
    std::string file;
};

// The whole text must be a decimal number that fits an int: "12" passes, while "12x" stops short
// of the end and "99999999999" gives a range error. A leading minus is accepted, so callers check
// the sign themselves where it matters.
bool parseInt(const std::string& text, int& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Returns -1 to go on, else the exit status.
int parseArgs(int argc, char** argv, Options& o) {
    std::string pluginDir = XOPHOST_DEFAULT_PLUGINS;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument and moves i past it, even if it starts with a dash. After the
        // last argument it gives null, so the option's condition fails and the chain ends in the
        // bad argument branch.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--version") {
            o.showVersions = true;
        } else if (arg == "-c" && (v = value())) {
            o.haveCommand = true;
            o.command = v;
        } else if (arg == "--threads" && (v = value()) && parseInt(v, o.threads) && o.threads > 0) {
        } else if (arg == "--host-version" && (v = value()) && parseInt(v, o.host.hostVersion)) {
        } else if (arg == "--prefs-dir" && (v = value())) {
            o.host.prefsDir = xophost::pathFromUtf8(v);
        } else if (arg == "--plugins" && (v = value())) {
            pluginDir = v;
        } else if (!arg.empty() && arg[0] != '-' && o.file.empty() && !o.haveCommand) {
            o.file = arg;
        } else {
            std::cerr << "xophost: bad argument: " << arg << "\n" << kUsage;
            return 2;
        }
    }
    // Reached only when FILE comes before -c; a name after -c has already been refused in the loop
    // as a bad argument.
    if (o.haveCommand && !o.file.empty()) {
        std::cerr << "xophost: give either -c or FILE\n";
        return 2;
    }
    // Added after the loop, so a --plugins replaces the default folder, and the last of several
    // wins.
    o.host.plugins.push_back(xophost::pathFromUtf8(pluginDir));
    return -1;
}

// "xophost VERSION", then "NAME VERSION" for each plug-in found.
void showVersions(const Options& o) {
    std::cout << "xophost " << XOPHOST_VERSION << "\n";
    for (const auto& folder : o.host.plugins) {
        for (const auto& plugin : xophost::pluginsAt(folder)) {
            const std::string version = xophost::pluginVersion(plugin);
            std::cout << xophost::utf8FromPath(plugin.stem()) << " "
                      << (version.empty() ? "(no version given)" : version) << "\n";
        }
    }
}

bool runScript(xophost::Host& host, const std::string& source, int threads) {
    if (threads <= 0) {
        // Each piece is flushed as it arrives, so the output is out before the error text that
        // follows.
        xophost::Outcome out = host.run(source, [](std::string_view line) {
            std::cout.write(line.data(), std::streamsize(line.size())).flush();
        });
        std::cerr << out.error;
        return out.code == 0;
    }
    bool ok = true;
    auto outcomes = host.runOnThreads(source, threads);
    for (size_t i = 0; i < outcomes.size(); ++i) {
        std::cout << outcomes[i].output;
        // A failing thread's output has been written by now; its error follows, numbered from 1,
        // and the remaining threads are still reported.
        if (outcomes[i].code == 0) continue;
        ok = false;
        std::cerr << "thread " << i + 1 << ":\n" << outcomes[i].error;
    }
    std::cout << std::flush;
    return ok;
}

bool interactive(xophost::Host& host, int threads) {
    bool ok = true;
    // The prompt is shown only at a terminal, so piped input leaves no "> " in the output.
    bool prompt = xophost::inputIsTerminal();
    for (std::string line;;) {
        if (prompt) std::cout << "> " << std::flush;
        if (!std::getline(std::cin, line)) break;
        host.clearAbortRequest();  // a Ctrl-C at the idle prompt stops nothing later
        // runScript stands left of && so that it still runs after an earlier line has failed; one
        // failure keeps ok false to the end.
        ok = runScript(host, line, threads) && ok;
    }
    if (prompt) std::cout << "\n";
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    xophost::ignoreBrokenPipes();
    xophost::ProcessArguments arguments(argc, argv);
    Options o;
    if (int status = parseArgs(arguments.count(), arguments.values(), o); status >= 0)
        return status;
    // Checked after all arguments are parsed, so --plugins counts on either side of --version.
    if (o.showVersions) {
        showVersions(o);
        return 0;
    }
    std::string source = o.command;
    if (!o.file.empty()) {
        // Read before the host is built, so an unreadable file ends the program early.
        std::ifstream in(xophost::pathFromUtf8(o.file), std::ios::binary);
        if (!in) {
            std::cerr << "xophost: cannot read " << o.file << "\n";
            return 1;
        }
        source.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Declared before the host because the progress callback refers to it: locals are destroyed in
    // reverse order, so the display outlives the host.
    xophost::ProgressDisplay display(STDERR_FILENO);
    o.host.progress = [&display](const xophost::Progress& p) { display.show(p); };
    xophost::Host host(o.host);
    xophost::catchInterrupts(&host);
    // Load failures are only reported; the statements still run and the exit status does not
    // change.
    for (const std::string& e : host.loadErrors()) std::cerr << "xophost: " << e << "\n";
    bool ok = o.haveCommand || !o.file.empty() ? runScript(host, source, o.threads)
                                               : interactive(host, o.threads);
    host.quit();
    // Comes after quit, so the interrupt handling still has the host during the quit message, but
    // before the return destroys it.
    xophost::catchInterrupts(nullptr);
    return ok ? 0 : 1;
}
