// The reserved words' reports (reports.cpp): the version report and the
// licence text.  The version report line is built from a library record so
// that any record, also a crafted one, can be formatted.
#pragma once

#include <curl/curl.h>

#include <string>

#include "operation/result_buffer.h"

// Fill `result` with the report; false when memory is exhausted.
bool versionReport(ResultBuffer& result);
// A COPYING.txt that is there but is no regular file (a folder, a FIFO, a
// device) is refused: `refusal` then names it, and the text is not the
// licence.  A missing one gives the default text.
bool licence(ResultBuffer& result, std::string& refusal);

// One line of seven items "label:value;" with nothing between them: version,
// host, features (signed decimal), ssl_version, libz_version, PROTOCOLS (each
// name followed by ","), libssh2_version.  An unset text gives an empty value.
inline std::string versionReportLine(const curl_version_info_data& info) {
    auto text = [](const char* value) { return value != nullptr ? value : ""; };
    std::string line;
    line.append("version:").append(text(info.version)).append(";");
    line.append("host:").append(text(info.host)).append(";");
    line.append("features:").append(std::to_string(info.features)).append(";");
    line.append("ssl_version:").append(text(info.ssl_version)).append(";");
    line.append("libz_version:").append(text(info.libz_version)).append(";");
    line.append("PROTOCOLS:");
    for (auto name = info.protocols; name != nullptr && *name != nullptr; ++name)
        line.append(*name).append(",");
    line.append(";");
    line.append("libssh2_version:").append(text(info.libssh_version)).append(";");
    return line;
}
