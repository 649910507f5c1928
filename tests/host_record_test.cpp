// The record the host fills from a call, seen from the plug-in side: the
// record plug-in describes every field it receives, and the layout the
// host derives from the template must match netFetchRuntimeParams.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <sstream>

#include "host/errors.h"
#include "host/optemplate.h"
#include "operation/params.h"
#include "tests/support/support.h"

namespace {

using Fields = std::map<std::string, std::string>;

// Gives each test's host a preferences folder under a temporary directory, so settings do not come
// from the user's own, and the test plug-in as its sole plug-in, so the netfetch calls here reach
// the plug-in that reports its record rather than one that transfers.
xophost::HostOptions recordOptions() {
    xophost::HostOptions o;
    o.prefsDir = testsupport::tempDir() / "prefs";
    o.plugins = {testsupport::testPluginBundle()};
    return o;
}

// Base of the record tests. The framework builds a new fixture for each test, so each starts with
// a new host: variables made by one case, such as num or S_getHttp, cannot turn up in the next.
class RecordTest : public ::testing::Test {
protected:
    RecordTest() : host(recordOptions()) {}

    // Runs the statements; returns the fields of the last record received.
    Fields call(const std::string& source) {
        // The plug-in leaves its description in the string variable S_getHttp, and the host is
        // asked for that once the statements have ended. If several calls ran in one source, what
        // is read is what the variable holds at the end.
        auto out = host.run(source);
        // A non-fatal check, since a fatal one cannot be used in a function that returns a value.
        // After a failure the parsing still runs, and a missing S_getHttp gives an empty map,
        // which then differs from what the caller expects.
        EXPECT_EQ(out.code, 0) << out.error;
        Fields fields;
        std::istringstream lines(host.stringVar("S_getHttp").value_or(""));
        for (std::string line; std::getline(lines, line);) {
            // The line is split at its first space only, so values may hold spaces: "formFlagWaveH
            // type=4 points=3" becomes the key formFlagWaveH with the value "type=4 points=3". A
            // line with no space becomes both key and value, because npos + 1 wraps to 0.
            size_t space = line.find(' ');
            fields[line.substr(0, space)] = line.substr(space + 1);
        }
        return fields;
    }

    // The fields of a call that gives nothing but the URL "u".
    static Fields plain() {
        // Tests compare whole maps, so a field the plug-in reports but this list lacks fails as
        // surely as a wrong value. A field added to the record report has to be added here too.
        Fields f;
        for (const char* flag : {"S", "VERB", "TIME", "pass", "file", "prox", "ppas", "post", "ftp",
                                 "form", "HDR", "METH"})
            f[std::string(flag) + "FlagEncountered"] = "0";
        // S and VERB are left out because they take no value and so have no ParamsSet field. The
        // ten flags here are the ones with a value: seven strings, two waves and one number.
        for (const char* flag :
             {"TIME", "pass", "file", "prox", "ppas", "post", "ftp", "form", "HDR", "METH"})
            f[std::string(flag) + "FlagParamsSet"] = "0";
        for (const char* flag : {"pass", "file", "prox", "ppas", "post", "ftp", "METH"})
            f[std::string(flag) + "FlagStrH"] = "null";
        f["TIMEFlagNumber"] = "0";
        f["formFlagWaveH"] = f["HDRFlagWaveH"] = "null";
        // The URL is the one parameter a call must give, so the baseline has it set. Cases that
        // give another URL therefore need to change URLStrH only.
        f["URLEncountered"] = f["URLParamsSet"] = "1";
        f["URLStrH"] = "\"u\"";
        f["varNameEncountered"] = f["varNameParamsSet"] = "0";
        f["varName"] = "\"\"";
        f["hostTrailer"] = "0 0 null";
        return f;
    }

    xophost::Host host;
};

TEST_F(RecordTest, PlainCallFillsOnlyTheUrl) {
    // Checked before any call: if the plug-in did not load, this shows the loader's message
    // instead of a failure about netfetch. The first element is read only when the assertion
    // fails, and then the list is not empty.
    ASSERT_TRUE(host.loadErrors().empty()) << host.loadErrors()[0];
    EXPECT_EQ(call("netfetch \"u\""), plain());
}

// One call and its effect on the record. The call may be several statements separated by newlines,
// for cases that first make a wave or a string of their own.
struct FieldCase {
    const char* call;
    Fields changed;  // fields that differ from the plain call
};

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second Test base
// beside the one RecordTest already has.
class RecordFields : public RecordTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(RecordFields, HoldWhatTheCallGave) {
    Fields expected = plain();
    // The changes are laid over the baseline, so a case also claims that each field it does not
    // name stayed as in the plain call. With /PROX alone, proxFlagEncountered becomes 1 while
    // proxFlagStrH stays null and proxFlagParamsSet stays 0.
    for (const auto& [k, v] : GetParam().changed) expected[k] = v;
    // Each case can use the string s and the 2 by 2 text wave w made here. The last element of w
    // is the three bytes c, NUL and 2, written c\x002 both in the host's source and in the
    // plug-in's report, so a text cut at its NUL would show.
    EXPECT_EQ(
        call(std::string(
                 "String s = \"str\"\nMake/T/N=(2,2) w = {\"n1\",\"c1\",\"n2\",\"c\\x002\"}\n") +
             GetParam().call),
        expected);
}

// The cases separate states that are easily merged. A string declared but never assigned arrives
// as a null handle with ParamsSet still 1, while "" arrives as an empty string that is not null. A
// wave with no points is still a wave, reported with points=0. Flags match in either case and with
// blanks around them, yet the record's fields keep the spelling of the struct. The long variable
// name has 31 characters, the most that is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordFields,
    ::testing::Values(
        FieldCase{"netfetch/PROX \"u\"", {{"proxFlagEncountered", "1"}}},
        FieldCase{
            "netfetch/PROX=\"p\" \"u\"",
            {{"proxFlagEncountered", "1"}, {"proxFlagStrH", "\"p\""}, {"proxFlagParamsSet", "1"}}},
        FieldCase{
            "netfetch/TIME=2.5 \"u\"",
            {{"TIMEFlagEncountered", "1"}, {"TIMEFlagNumber", "2.5"}, {"TIMEFlagParamsSet", "1"}}},
        FieldCase{
            "netfetch/time=((1+2)/4) \"u\"",
            {{"TIMEFlagEncountered", "1"}, {"TIMEFlagNumber", "0.75"}, {"TIMEFlagParamsSet", "1"}}},
        FieldCase{"netfetch/VERB \"u\"", {{"VERBFlagEncountered", "1"}}},
        FieldCase{"netfetch/S/verb \"u\"",
                  {{"SFlagEncountered", "1"}, {"VERBFlagEncountered", "1"}}},
        FieldCase{"netfetch/POST=\"a\"+s+num2char(0) \"u\"",
                  {{"postFlagEncountered", "1"},
                   {"postFlagStrH", "\"astr\\x00\""},
                   {"postFlagParamsSet", "1"}}},
        FieldCase{"netfetch/pass=s/FILE=\"f\"/ppas=\"x:y\"/FTP=\"/up\" \"u\"",
                  {{"passFlagEncountered", "1"},
                   {"passFlagStrH", "\"str\""},
                   {"passFlagParamsSet", "1"},
                   {"fileFlagEncountered", "1"},
                   {"fileFlagStrH", "\"f\""},
                   {"fileFlagParamsSet", "1"},
                   {"ppasFlagEncountered", "1"},
                   {"ppasFlagStrH", "\"x:y\""},
                   {"ppasFlagParamsSet", "1"},
                   {"ftpFlagEncountered", "1"},
                   {"ftpFlagStrH", "\"/up\""},
                   {"ftpFlagParamsSet", "1"}}},
        // The text block hands the elements over in storage order, column by column.
        FieldCase{"netfetch/FORM=w \"u\"",
                  {{"formFlagEncountered", "1"},
                   {"formFlagParamsSet", "1"},
                   {"formFlagWaveH", "type=0 points=4 \"n1\" \"c1\" \"n2\" \"c\\x002\""}}},
        FieldCase{"Make/N=3 num\nnetfetch/FORM=num \"u\"",
                  {{"formFlagEncountered", "1"},
                   {"formFlagParamsSet", "1"},
                   {"formFlagWaveH", "type=4 points=3"}}},
        FieldCase{"Make/T/N=0 empty\nnetfetch/FORM=empty \"u\"",
                  {{"formFlagEncountered", "1"},
                   {"formFlagParamsSet", "1"},
                   {"formFlagWaveH", "type=0 points=0"}}},
        FieldCase{"netfetch/FORM=w/HDR=w/METH=\"PATCH\" \"u\"",
                  {{"formFlagEncountered", "1"},
                   {"formFlagParamsSet", "1"},
                   {"formFlagWaveH", "type=0 points=4 \"n1\" \"c1\" \"n2\" \"c\\x002\""},
                   {"HDRFlagEncountered", "1"},
                   {"HDRFlagParamsSet", "1"},
                   {"HDRFlagWaveH", "type=0 points=4 \"n1\" \"c1\" \"n2\" \"c\\x002\""},
                   {"METHFlagEncountered", "1"},
                   {"METHFlagStrH", "\"PATCH\""},
                   {"METHFlagParamsSet", "1"}}},
        FieldCase{"Make/N=3 num\nnetfetch/meth=s/hdr=num \"u\"",
                  {{"HDRFlagEncountered", "1"},
                   {"HDRFlagParamsSet", "1"},
                   {"HDRFlagWaveH", "type=4 points=3"},
                   {"METHFlagEncountered", "1"},
                   {"METHFlagStrH", "\"str\""},
                   {"METHFlagParamsSet", "1"}}},
        FieldCase{"netfetch \"u\", a234567890123456789012345678901",
                  {{"varNameEncountered", "1"},
                   {"varNameParamsSet", "1"},
                   {"varName", "\"a234567890123456789012345678901\""}}},
        FieldCase{
            "netfetch \"u\", Dest",
            {{"varNameEncountered", "1"}, {"varNameParamsSet", "1"}, {"varName", "\"Dest\""}}},
        FieldCase{"String nul\nnetfetch nul", {{"URLStrH", "null"}}},
        FieldCase{"String nul\nnetfetch/PASS=nul/POST=nul \"u\"",
                  {{"passFlagEncountered", "1"},
                   {"passFlagParamsSet", "1"},
                   {"postFlagEncountered", "1"},
                   {"postFlagParamsSet", "1"}}},
        FieldCase{"netfetch \"\"", {{"URLStrH", "\"\""}}},
        FieldCase{"netfetch \"\\xff\\x00\\n\"", {{"URLStrH", "\"\\xff\\x00\\x0a\""}}},
        FieldCase{"NETFETCH / prox = \"p\" / TIME = 1 \"u\"",
                  {{"proxFlagEncountered", "1"},
                   {"proxFlagStrH", "\"p\""},
                   {"proxFlagParamsSet", "1"},
                   {"TIMEFlagEncountered", "1"},
                   {"TIMEFlagNumber", "1"},
                   {"TIMEFlagParamsSet", "1"}}}));

// A call the host must refuse, the error code it must give, and a piece of the message. A piece is
// enough because the full text may say more around it.
struct BadCall {
    const char* call;
    int code;
    const char* message;
};

class RecordBadCalls : public RecordTest, public ::testing::WithParamInterface<BadCall> {};

TEST_P(RecordBadCalls, AreRefusedBeforeTheOperationRuns) {
    // The variables made first give the calls names of each kind to misuse: /FORM=v names a number
    // where a wave is needed, which is a different error from /FORM=nowave, a name that does not
    // exist. They sit on a line of their own, before the call.
    auto out =
        host.run(std::string("Make/N=2 num; Make/T/N=2 txt; Variable v = 1; String s = \"x\"\n") +
                 GetParam().call);
    EXPECT_EQ(out.code, GetParam().code) << out.error;
    EXPECT_NE(out.error.find(GetParam().message), std::string::npos) << out.error;
    EXPECT_EQ(host.stringVar("S_getHttp"), std::nullopt);  // the plug-in never ran
    // A good call afterwards shows that the refusal left the host usable. The plug-in counts its
    // calls, and calls=1 here means the refused one was not counted. The blank after the 1 keeps
    // calls=10 and the like from matching.
    auto after = host.run("netfetch \"u\"");
    ASSERT_EQ(after.code, 0) << after.error;
    EXPECT_NE(host.stringVar("S_error")->find("calls=1 "), std::string::npos);
}

// Flags are compared without regard to case, so /VERB/verb is the same flag twice, and
// /PROX/PROX="p" is refused although only the second has a value. The name ending in x has 32
// characters, one over the limit of 31. A comma promises a parameter, so a call that ends with one
// lacks a name.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordBadCalls,
    ::testing::Values(
        BadCall{"netfetch/NOPE \"u\"", xophost::kUnknownFlag, "unknown flag: /NOPE"},
        BadCall{"netfetch/TIME \"u\"", xophost::kMissingFlagValue, "/TIME needs a number"},
        BadCall{"netfetch/PASS \"u\"", xophost::kMissingFlagValue, "/PASS needs a string"},
        BadCall{"netfetch/TIME=\"2\" \"u\"", xophost::kExpectedNumber, "numeric"},
        BadCall{"netfetch/POST=1 \"u\"", xophost::kExpectedString, "string"},
        BadCall{"netfetch/FORM=v \"u\"", xophost::kExpectedWaveName, "wave"},
        BadCall{"netfetch/FORM=nowave \"u\"", xophost::kUnknownName, "nowave"},
        BadCall{"netfetch/FORM=\"w\" \"u\"", xophost::kExpectedWaveName, "wave"},
        // In a flag value a '/' starts the next flag; division needs parentheses.
        BadCall{"netfetch/TIME=1/2 \"u\"", xophost::kSyntaxError, "expected a flag name"},
        BadCall{"netfetch/VERB=1 \"u\"", xophost::kSyntaxError, "takes no value"},
        BadCall{"netfetch/VERB/verb \"u\"", xophost::kFlagTwice, "/verb"},
        BadCall{"netfetch/PROX/PROX=\"p\" \"u\"", xophost::kFlagTwice, "/PROX"},
        BadCall{"netfetch", xophost::kMissingParameter, "expected a string"},
        BadCall{"netfetch/VERB", xophost::kMissingParameter, "expected a string"},
        BadCall{"netfetch 1", xophost::kExpectedString, "string"},
        BadCall{"netfetch v", xophost::kExpectedString, "string"},
        BadCall{"netfetch \"u\", dest, more", xophost::kTooManyParameters, "too many"},
        BadCall{"netfetch \"u\", \"dest\"", xophost::kExpectedName, "name"},
        BadCall{"netfetch \"u\", a234567890123456789012345678901x", xophost::kNameTooLong, "31"},
        BadCall{"netfetch \"u\" \"v\"", xophost::kSyntaxError, "unexpected a string"},
        BadCall{"netfetch \"u\",", xophost::kExpectedName, "name"},
        BadCall{"netfetch \"u\" + nope", xophost::kUnknownName, "nope"},
        BadCall{"netfetch/POST=(\"a\" \"u\"", xophost::kSyntaxError, "expected ')'"}));

TEST_F(RecordTest, OutputVariablesGoToTheCallersScope) {
    // The print in the same source reads V_Flag right after the call, so the variable must exist
    // by the next statement. The lookups below spell the names in another case on purpose:
    // variable names ignore case.
    auto out = host.run("netfetch \"u\"; print V_Flag");
    ASSERT_EQ(out.code, 0) << out.error;
    EXPECT_EQ(out.output, "0\n");
    EXPECT_EQ(host.numVar("v_flag"), 0.0);
    EXPECT_TRUE(host.stringVar("S_ERROR").has_value());
}

TEST_F(RecordTest, AnOutputNameTakenByAnotherKindFailsTheStore) {
    // The name is taken by a number before the plug-in stores its string there. The store fails
    // the call with a name conflict, and the number keeps its value of 1 instead of being
    // replaced.
    auto out = host.run("Variable S_getHttp = 1\nnetfetch \"u\"");
    EXPECT_EQ(out.code, xophost::kNameConflict) << out.error;
    EXPECT_EQ(host.numVar("S_getHttp"), 1.0);
}

TEST_F(RecordTest, PluginCodesGetTheTextsOfItsResources) {
    // The URL "fail:2" makes the plug-in return its error 2, which the host reports as 10002. Only
    // the first line of the error is compared, as more text may follow it.
    auto out = host.run("netfetch \"fail:2\"");
    EXPECT_EQ(out.code, 10002);
    EXPECT_EQ(out.error.substr(0, out.error.find('\n')),
              "error 10002: Second error of the record plug-in.");
    // For error 9 just the number and the prefix are checked, which leaves the wording after them
    // open.
    out = host.run("netfetch \"fail:9\"");
    EXPECT_EQ(out.code, 10009);
    EXPECT_NE(out.error.find("error 10009: "), std::string::npos) << out.error;
}

TEST_F(RecordTest, PreferencesStateFollowsThePreferencesStatement) {
    // A new host starts with preferences on. Each later step switches the state in the same source
    // as the call, so the plug-in must see the value at the time of its call, not the one from
    // loading.
    ASSERT_EQ(host.run("netfetch \"u\"").code, 0);
    EXPECT_NE(host.stringVar("S_error")->find("prefsState=1"), std::string::npos);
    ASSERT_EQ(host.run("Preferences 0; netfetch \"u\"").code, 0);
    EXPECT_NE(host.stringVar("S_error")->find("prefsState=0"), std::string::npos);
    ASSERT_EQ(host.run("Preferences 1; netfetch \"u\"").code, 0);
    EXPECT_NE(host.stringVar("S_error")->find("prefsState=1"), std::string::npos);
}

// The layout the host derives from the template is the plug-in's struct.
TEST(RecordLayout, MatchesTheParameterStruct) {
    auto t = xophost::parseTemplate(kNetFetchTemplate);
    EXPECT_EQ(t.name, "netfetch");
    EXPECT_EQ(t.recordSize, sizeof(netFetchRuntimeParams));
    EXPECT_EQ(t.trailerOffset, offsetof(netFetchRuntimeParams, hostTrailer));
    struct Expected {
        const char* flag;
        // Offsets in bytes from the start of the record. Value and paramsSet are 0 for a flag that
        // takes no value. That cannot be mistaken for a real offset, since byte 0 belongs to the
        // first flag's encountered field.
        size_t encountered, value, paramsSet;
    };
    using P = netFetchRuntimeParams;
    // In the order of the template, because the loop below pairs the entries by index. A flag
    // added to the template needs its entry at the same position here.
    const Expected flags[] = {
        {"S", offsetof(P, SFlagEncountered), 0, 0},
        {"VERB", offsetof(P, VERBFlagEncountered), 0, 0},
        {"TIME", offsetof(P, TIMEFlagEncountered), offsetof(P, TIMEFlagNumber),
         offsetof(P, TIMEFlagParamsSet)},
        {"pass", offsetof(P, passFlagEncountered), offsetof(P, passFlagStrH),
         offsetof(P, passFlagParamsSet)},
        {"file", offsetof(P, fileFlagEncountered), offsetof(P, fileFlagStrH),
         offsetof(P, fileFlagParamsSet)},
        {"prox", offsetof(P, proxFlagEncountered), offsetof(P, proxFlagStrH),
         offsetof(P, proxFlagParamsSet)},
        {"ppas", offsetof(P, ppasFlagEncountered), offsetof(P, ppasFlagStrH),
         offsetof(P, ppasFlagParamsSet)},
        {"post", offsetof(P, postFlagEncountered), offsetof(P, postFlagStrH),
         offsetof(P, postFlagParamsSet)},
        {"ftp", offsetof(P, ftpFlagEncountered), offsetof(P, ftpFlagStrH),
         offsetof(P, ftpFlagParamsSet)},
        {"form", offsetof(P, formFlagEncountered), offsetof(P, formFlagWaveH),
         offsetof(P, formFlagParamsSet)},
        {"HDR", offsetof(P, HDRFlagEncountered), offsetof(P, HDRFlagWaveH),
         offsetof(P, HDRFlagParamsSet)},
        {"METH", offsetof(P, METHFlagEncountered), offsetof(P, METHFlagStrH),
         offsetof(P, METHFlagParamsSet)},
    };
    // Fatal, so that the loop does not index past the end of the shorter list.
    ASSERT_EQ(t.flags.size(), std::size(flags));
    for (size_t i = 0; i < t.flags.size(); ++i) {
        SCOPED_TRACE(flags[i].flag);
        EXPECT_EQ(t.flags[i].name, flags[i].flag);
        EXPECT_EQ(t.flags[i].slot.encountered, flags[i].encountered);
        EXPECT_EQ(t.flags[i].hasValue, flags[i].value != 0);
        // A flag without a value has just its encountered field, so there are no other offsets to
        // compare.
        if (!t.flags[i].hasValue) continue;
        EXPECT_EQ(t.flags[i].slot.value, flags[i].value);
        EXPECT_EQ(t.flags[i].slot.paramsSet, flags[i].paramsSet);
    }
    // Found although the template spells it prox: the search ignores case. Its value is optional
    // because the template writes it in brackets, [=string], while post has a plain =string.
    EXPECT_TRUE(t.findFlag("PROX")->valueOptional);
    EXPECT_FALSE(t.findFlag("post")->valueOptional);
    ASSERT_EQ(t.params.size(), 2u);
    EXPECT_FALSE(t.params[0].optional);
    EXPECT_EQ(t.params[0].slot.type, xophost::ParamType::String);
    EXPECT_EQ(t.params[0].slot.encountered, offsetof(P, URLEncountered));
    EXPECT_EQ(t.params[0].slot.value, offsetof(P, URLStrH));
    EXPECT_EQ(t.params[0].slot.paramsSet, offsetof(P, URLParamsSet));
    EXPECT_TRUE(t.params[1].optional);
    EXPECT_EQ(t.params[1].slot.type, xophost::ParamType::VarName);
    EXPECT_EQ(t.params[1].slot.encountered, offsetof(P, varNameEncountered));
    EXPECT_EQ(t.params[1].slot.value, offsetof(P, varName));
    EXPECT_EQ(t.params[1].slot.paramsSet, offsetof(P, varNameParamsSet));
}

// The flags appended after /FORM leave every field before them where the
// record of the original template had it: the main parameters and the
// trailer move up by the new flags' 32 bytes, so the record grows from 208.
TEST(RecordLayout, KeepsTheOriginalFlagsWhereTheyWere) {
    // A copy of the template with ten flags, kept as a fixed reference; changing it along with
    // kNetFetchTemplate would make the comparison empty. Its size adds up as 2 flags of 4 bytes, 8
    // flags with values of 16, 16 for the URL, 40 for the variable name and 16 for the trailer: 8
    // + 128 + 16 + 40 + 16 = 208.
    const auto original = xophost::parseTemplate(
        "netfetch/S/VERB/TIME=number/pass=string/file=string/prox[=string]/ppas=string/"
        "post=string/ftp=string/form=wave string[,varname]");
    const auto current = xophost::parseTemplate(kNetFetchTemplate);
    EXPECT_EQ(original.recordSize, 208u);
    ASSERT_EQ(current.flags.size(), original.flags.size() + 2);
    // Compared by index, so a new flag put between the old ones fails here even when the total
    // size is right.
    for (size_t i = 0; i < original.flags.size(); ++i) {
        SCOPED_TRACE(original.flags[i].name);
        EXPECT_EQ(current.flags[i].name, original.flags[i].name);
        EXPECT_EQ(current.flags[i].slot.encountered, original.flags[i].slot.encountered);
        EXPECT_EQ(current.flags[i].slot.value, original.flags[i].slot.value);
        EXPECT_EQ(current.flags[i].slot.paramsSet, original.flags[i].slot.paramsSet);
    }
    // Both sizes are unsigned: a record that shrank would give a huge number and fail the next
    // check. The two new flags take 16 bytes each, so the record is now 240 bytes.
    const size_t grown = current.recordSize - original.recordSize;
    EXPECT_EQ(grown, 32u);
    for (size_t i = 0; i < original.params.size(); ++i) {
        EXPECT_EQ(current.params[i].slot.encountered, original.params[i].slot.encountered + grown);
        EXPECT_EQ(current.params[i].slot.value, original.params[i].slot.value + grown);
        EXPECT_EQ(current.params[i].slot.paramsSet, original.params[i].slot.paramsSet + grown);
    }
    // The trailer stays the last 16 bytes of the record: it starts at 192 in the original and at
    // 224 now.
    EXPECT_EQ(current.trailerOffset, original.trailerOffset + grown);
}

struct TemplateCase {
    const char* text;
    size_t size;  // 0: refused
};

// Needs no host or plug-in, as the layout comes from the template's text alone.
class Templates : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(Templates, AreLaidOutOrRefused) {
    // Zero can stand for a refusal because no accepted template is that small: even one without
    // flags or parameters has the 16 bytes of the trailer.
    if (GetParam().size == 0) {
        EXPECT_THROW(xophost::parseTemplate(GetParam().text), xophost::HostError);
        return;
    }
    EXPECT_EQ(xophost::parseTemplate(GetParam().text).recordSize, GetParam().size);
}

// The sizes follow from a few parts: 16 for the trailer, 4 for a bare flag, 16 for a number,
// string or wave with its two marks, and 40 for a variable name. So "op/A=wave/B number" is 16 + 4
// + 16 + 16 = 52, with no padding up to a multiple of 8. Brackets change what a call may leave
// out, not the size. Among the refused are a flag named twice in different case, unbalanced
// brackets and an operation name of 33 characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, Templates,
    ::testing::Values(
        TemplateCase{"op", 16}, TemplateCase{"op/A", 20}, TemplateCase{"op/A=number", 32},
        TemplateCase{"op/A[=string]", 32}, TemplateCase{"op varname", 56},
        TemplateCase{"op number,wave", 48}, TemplateCase{"op number[,number,string]", 64},
        TemplateCase{"op/A=wave/B number", 52}, TemplateCase{"", 0}, TemplateCase{"op/", 0},
        TemplateCase{"op/A=", 0}, TemplateCase{"op/A=float", 0}, TemplateCase{"op/A[=string", 0},
        TemplateCase{"op/A/a", 0}, TemplateCase{"op number,", 0},
        TemplateCase{"op number number", 0}, TemplateCase{"op [number", 0},
        TemplateCase{"op number]", 0}, TemplateCase{"a23456789012345678901234567890123", 0}));

}  // namespace
