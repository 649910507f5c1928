// The reserved words "curl_version_info" and "licence": the report line's
// format on crafted library records, and both texts through the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <curl/curl.h>

#include "operation/reports.h"

namespace {

const char* const kSomeProtocols[] = {"dict", "file", "ftp", "http", "https", nullptr};
const char* const kNoProtocols[] = {nullptr};

curl_version_info_data craftedRecord() {
    curl_version_info_data info{};
    info.age = CURLVERSION_FOURTH;
    info.version = "7.50.3";
    info.host = "x86_64-apple-darwin13.4.0";
    info.features = 557597;
    info.ssl_version = "SecureTransport";
    info.libz_version = "1.2.5";
    info.protocols = kSomeProtocols;
    info.libssh_version = "libssh2/1.8.0";
    return info;
}

TEST(VersionReportLine, SevenItemsInOrder) {
    EXPECT_EQ(versionReportLine(craftedRecord()),
              "version:7.50.3;host:x86_64-apple-darwin13.4.0;features:557597;"
              "ssl_version:SecureTransport;libz_version:1.2.5;"
              "PROTOCOLS:dict,file,ftp,http,https,;libssh2_version:libssh2/1.8.0;");
}

TEST(VersionReportLine, UnsetTextsGiveEmptyValuesAndTheLineGoesOn) {
    const std::string full = versionReportLine(craftedRecord());
    const struct {
        const char* label;
        const char* curl_version_info_data::*field;
        const char* value;
    } cases[] = {
        {"version:", &curl_version_info_data::version, "7.50.3"},
        {"host:", &curl_version_info_data::host, "x86_64-apple-darwin13.4.0"},
        {"ssl_version:", &curl_version_info_data::ssl_version, "SecureTransport"},
        {"libz_version:", &curl_version_info_data::libz_version, "1.2.5"},
        {"libssh2_version:", &curl_version_info_data::libssh_version, "libssh2/1.8.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        curl_version_info_data info = craftedRecord();
        info.*c.field = nullptr;
        std::string expected = full;
        const std::string item = std::string(c.label) + c.value + ";";
        expected.replace(expected.find(item), item.size(), std::string(c.label) + ";");
        EXPECT_EQ(versionReportLine(info), expected);
    }
}

TEST(VersionReportLine, NoProtocolsGiveAnEmptyItem) {
    for (const char* const* protocols : {kNoProtocols, static_cast<const char* const*>(nullptr)}) {
        curl_version_info_data info = craftedRecord();
        info.protocols = protocols;
        EXPECT_NE(versionReportLine(info).find(";PROTOCOLS:;libssh2_version:"), std::string::npos);
    }
}

TEST(VersionReportLine, FeaturesAreASignedDecimal) {
    const struct {
        int features;
        const char* item;
    } cases[] = {{0, ";features:0;"}, {-5, ";features:-5;"}, {1 << 30, ";features:1073741824;"},
                 {static_cast<int>(0x80000000u), ";features:-2147483648;"}};
    for (const auto& c : cases) {
        curl_version_info_data info = craftedRecord();
        info.features = c.features;
        EXPECT_NE(versionReportLine(info).find(c.item), std::string::npos) << c.item;
    }
}

}  // namespace
