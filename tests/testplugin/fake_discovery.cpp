// A stand-in for proxy-discovery (discovery/main.cpp) in a test build of the
// plug-in (netfetchdiscovery): it gives the entries a test wrote instead of
// libproxy's, chosen as the real program chooses, and records the URL it was
// asked about.  $NETFETCH_FAKE_DISCOVERY names the folder: "answer" holds
// the entries, one a line (no file: no list at all), "asked" the URLs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "operation/proxy/proxy_discovery.h"

int main() {
    const char* folder = std::getenv("NETFETCH_FAKE_DISCOVERY");
    if (folder == nullptr) return 2;
    const std::string asked = std::string(folder) + "/asked";
    std::string line(std::istreambuf_iterator<char>(std::cin),
                     {});  // the URL, as the real one reads it
    line += "\n";
    const int log = open(asked.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log < 0 || write(log, line.data(), line.size()) != ssize_t(line.size())) return 2;
    close(log);

    std::ifstream answer(std::string(folder) + "/answer");
    std::vector<std::string> entries;
    for (std::string entry; answer && std::getline(answer, entry);) entries.push_back(entry);
    std::vector<const char*> list;
    for (const std::string& entry : entries) list.push_back(entry.c_str());
    list.push_back(nullptr);
    const std::string proxy = chooseDiscoveredProxy(answer.is_open() ? list.data() : nullptr);
    std::fputc('0', stdout);  // found, as the real program says it
    std::fwrite(proxy.data(), 1, proxy.size(), stdout);
    return 0;
}
