// server(): the values that tests/servers/start wrote for this run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/support.h"

namespace testsupport {
namespace {

// When readable is false, path may hold an explanation instead of a plain path; server() puts it
// into its message.
struct ServersFile {
    std::string path;
    bool readable = false;
    std::map<std::string, std::string> values;
};

// A value as the shell reads it: 'single-quoted' runs (start writes each
// value so, a ' inside as '\''), characters after a backslash, others as
// they are.
std::string shellWord(const std::string& written) {
    std::string value;
    for (size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '\'') {
            const size_t end = written.find('\'', i + 1);
            // For the written form 'a'\''b' the first run spans indexes 0 to 2 and adds a, the
            // backslash at 3 adds the quote at 4, and the run from 5 to 7 adds b, giving a'b. A
            // quote that is never closed takes the rest of the text.
            value.append(written, i + 1, end == std::string::npos ? end : end - i - 1);
            if (end == std::string::npos) break;
            i = end;
        } else if (written[i] == '\\' && i + 1 < written.size()) {
            value += written[++i];
        } else {
            value += written[i];
        }
    }
    return value;
}

ServersFile readServersFile() {
    ServersFile file;
    const char* dir = std::getenv("NETFETCH_SERVERS_DIR");
    if (dir == nullptr || *dir == '\0') {
        file.path = "$NETFETCH_SERVERS_DIR/servers.env (NETFETCH_SERVERS_DIR is not set)";
        return file;
    }
    file.path = std::string(dir) + "/servers.env";
    std::ifstream in(file.path, std::ios::binary);
    file.readable = in.is_open();
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        // The split is at the first '=', so a value may contain more of them; a line without one,
        // or with nothing before it, is skipped.
        if (equals != std::string::npos && equals > 0) {
            // emplace keeps the first value when a key occurs twice.
            file.values.emplace(line.substr(0, equals), shellWord(line.substr(equals + 1)));
        }
    }
    return file;
}

const ServersFile& serversFile() {
    static const ServersFile file = readServersFile();  // read once, thread-safe
    return file;
}

}  // namespace

// An unreadable file or unknown key records a test failure but does not stop the test, so the
// caller goes on with an empty string.
std::string server(const std::string& key) {
    const ServersFile& file = serversFile();
    if (!file.readable) {
        ADD_FAILURE() << "server " << key << ": cannot read " << file.path
                      << " (were the servers started? see tests/servers/start)";
        return "";
    }
    const auto found = file.values.find(key);
    if (found == file.values.end()) {
        ADD_FAILURE() << "server " << key << ": no such key in " << file.path
                      << " (that server did not start; see the logs/ folder beside it)";
        return "";
    }
    return found->second;
}

}  // namespace testsupport
