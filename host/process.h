// The program's arguments, standard streams and signals, the same on every
// platform:
// arguments in UTF-8 (on Windows taken from the wide command line, as argv
// holds them in the ANSI code page), output bytes written unchanged (on
// Windows the streams are switched to binary, so "\n" stays "\n").
#pragma once

#include <string>
#include <vector>

namespace xophost {

class ProcessArguments {
public:
    ProcessArguments(int argc, char** argv);
    int count() const { return int(pointers_.size()) - 1; }
    char** values() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;  // into texts_, ended by a null pointer
};

bool inputIsTerminal();

class Host;
// Ctrl-C asks the running statements to stop and the session goes on; a
// second one while nothing has asked about the first ends the process.
// (A console control handler on Windows, SIGINT elsewhere.)  Null once the
// host is gone: Ctrl-C then ends the process.
void catchInterrupts(Host* host);

// A write to a pipe whose reader has gone fails with EPIPE instead of
// ending the host, as hosts do: the statement that wrote reports it.
// (Windows has no such signal.)
void ignoreBrokenPipes();

}  // namespace xophost
