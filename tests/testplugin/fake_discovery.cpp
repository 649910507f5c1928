// A stand-in for proxy-discovery (discovery/main.cpp) in a test build of the
// plug-in (netfetchdiscovery): it gives the entries a test wrote instead of
// libproxy's, chosen as the real program chooses, and records the URL it was
// asked about.  $NETFETCH_FAKE_DISCOVERY names the folder: "answer" holds
// the entries, one a line (no file: no list at all), "asked" the URLs.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "operation/proxy/proxy_discovery.h"

// Answers each question of the real program's protocol (discovery/main.cpp)
// until its input ends, reading the entries afresh for each.
int main() {
    const char* folder = std::getenv("NETFETCH_FAKE_DISCOVERY");
    if (folder == nullptr) return 2;
    for (size_t length; std::cin >> length && std::cin.get() == '\n';) {
        std::string url(length, '\0');
        if (!std::cin.read(url.data(), std::streamsize(length))) return 2;
        std::ofstream(std::string(folder) + "/asked", std::ios::app) << url << "\n";

        std::ifstream answer(std::string(folder) + "/answer");
        std::vector<std::string> entries;
        for (std::string entry; answer && std::getline(answer, entry);) entries.push_back(entry);
        std::vector<const char*> list;
        for (const std::string& entry : entries) list.push_back(entry.c_str());
        list.push_back(nullptr);
        const std::string proxy = chooseDiscoveredProxy(answer.is_open() ? list.data() : nullptr);
        std::cout << '0' << proxy.size() << '\n' << proxy << std::flush;
    }
    return 0;
}
