// The service table as a plug-in sees it: handles, variables of the
// calling scope, waves and the main-thread rules, called directly.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "host/errors.h"
#include "host/memory.h"
#include "host/registry.h"

namespace {

using namespace xophost;

// h is passed by value and stays the same handle through every resize. Only the block behind it
// may move, so *h is read anew after each setHandleSize rather than kept in a pointer.
TEST(Handles, HaveTheirSizeAndKeepTheirBytesWhenResized) {
    XopHandle h = newHandle(5);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(memError(), 0);
    EXPECT_EQ(getHandleSize(h), 5u);
    // The count of 5 leaves out the literal's own terminator but takes in the NUL in the middle,
    // so a length taken with strlen would lose "cd".
    std::memcpy(*h, "ab\0cd", 5);
    setHandleSize(h, 100000);
    EXPECT_EQ(memError(), 0);
    EXPECT_EQ(getHandleSize(h), 100000u);
    EXPECT_EQ(std::string(*h, 5), std::string("ab\0cd", 5));
    // Shrinking cuts at the end: of "ab\0cd" the first two bytes stay.
    setHandleSize(h, 2);
    EXPECT_EQ(handleBytes(h), "ab");
    // A handle resized to 0 is still a live handle, not a null one, and must still be disposed.
    setHandleSize(h, 0);
    EXPECT_EQ(memError(), 0);
    EXPECT_EQ(getHandleSize(h), 0u);
    disposeHandle(h);
    EXPECT_EQ(memError(), 0);

    // Null means failure alone, so an empty handle has to come back non-null.
    XopHandle empty = newHandle(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(getHandleSize(empty), 0u);
    disposeHandle(empty);
}

TEST(Handles, ReportExhaustedMemoryAndNullHandles) {
    // SIZE_MAX / 2 is more than an allocator can grant, so the request fails without real memory
    // being used up.
    EXPECT_EQ(newHandle(SIZE_MAX / 2), nullptr);
    EXPECT_EQ(memError(), kMemFull);

    XopHandle h = handleFromBytes("keep");
    setHandleSize(h, SIZE_MAX / 2);
    EXPECT_EQ(memError(), kMemFull);
    EXPECT_EQ(handleBytes(h), "keep");  // a failed resize changes nothing
    getHandleSize(h);
    EXPECT_EQ(memError(), 0);  // each call sets the result afresh
    disposeHandle(h);

    // A null handle and an empty one both report size 0. Only memError tells them apart, and it
    // must be read before the next call replaces it.
    EXPECT_EQ(getHandleSize(nullptr), 0u);
    EXPECT_EQ(memError(), kMemNilHandle);
    setHandleSize(nullptr, 4);
    EXPECT_EQ(memError(), kMemNilHandle);
    // Disposing null counts as success and clears the kMemNilHandle left by the call before.
    disposeHandle(nullptr);
    EXPECT_EQ(memError(), 0);
}

TEST(Handles, MemErrorBelongsToTheCallingThread) {
    EXPECT_EQ(newHandle(SIZE_MAX / 2), nullptr);
    // Starting from -1 shows that the worker really stored the 0. The join makes reading `other`
    // afterwards free of a race.
    int16_t other = -1;
    std::thread([&] { other = memError(); }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(memError(), kMemFull);
}

// A wave as the language's Make builds it.
XopWave textWave(std::vector<std::string> texts, int rank, std::array<int64_t, 4> dims) {
    XopWave w;
    w.text = true;
    // Nothing here checks the shape against the texts: the caller must pass dims whose first
    // `rank` entries multiply to the number of texts, as 2 x 2 does for four.
    w.rank = rank;
    w.dims = dims;
    w.texts = std::move(texts);
    return w;
}

TEST(Waves, TextBlockHoldsOffsetsThenTheElementsBackToBack) {
    const XopServices s = makeServices();
    // The lengths 1, 0, 2 and 1 cover an empty element and one that is a lone NUL, so neither may
    // be taken for an end mark.
    XopWave w = textWave({"a", "", "bc", std::string("\0", 1)}, 2, {2, 2, 0, 0});
    EXPECT_EQ(s.waveType(&w), kWaveTypeText);
    EXPECT_EQ(s.wavePoints(&w), 4);
    XopHandle block = nullptr;
    ASSERT_EQ(s.getTextWaveData(&w, 2, &block), 0);
    std::string bytes(handleBytes(block));
    s.disposeHandle(block);  // the caller owns the block
    // Four elements need five 8-byte offsets, 40 bytes, and their text adds 4 more.
    ASSERT_EQ(bytes.size(), 5 * 8 + 4u);
    int64_t offsets[5];
    // memcpy avoids reading int64_t values through a char pointer that may not be aligned for
    // them.
    std::memcpy(offsets, bytes.data(), sizeof offsets);
    // Offsets count from the start of the block, so the first equals the table's own size. Element
    // i runs from offsets[i] up to offsets[i + 1]: 40, 40+1, 41+0, 41+2, 43+1. Two equal
    // neighbours mark the empty element, and the last offset is the block's size.
    EXPECT_EQ(offsets[0], 40);
    EXPECT_EQ(offsets[1], 41);
    EXPECT_EQ(offsets[2], 41);
    EXPECT_EQ(offsets[3], 43);
    EXPECT_EQ(offsets[4], 44);
    EXPECT_EQ(bytes.substr(40), std::string("abc\0", 4));
}

TEST(Waves, TextBlockOfAnEmptyWaveIsOneOffset) {
    const XopServices s = makeServices();
    XopWave w = textWave({}, 1, {0, 0, 0, 0});
    XopHandle block = nullptr;
    ASSERT_EQ(s.getTextWaveData(&w, 2, &block), 0);
    // With n elements there are n + 1 offsets, so none still leaves the closing one of 8 bytes.
    EXPECT_EQ(s.getHandleSize(block), 8u);
    s.disposeHandle(block);
}

TEST(Waves, TextBlockIsRefusedForWhatIsNotATextWave) {
    const XopServices s = makeServices();
    XopWave numeric;
    numeric.numbers = {1, 2};
    numeric.dims = {2, 0, 0, 0};
    XopWave text = textWave({"a"}, 1, {1, 0, 0, 0});
    // The pointer is only compared, never followed; being non-null, it shows that a refused call
    // writes null.
    XopHandle block = reinterpret_cast<XopHandle>(&text);  // must be reset
    EXPECT_EQ(s.getTextWaveData(&numeric, 2, &block), kExpectedTextWave);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(s.getTextWaveData(nullptr, 2, &block), kNoWave);
    // The wave is a proper text wave here, so the mode alone causes the refusal.
    EXPECT_EQ(s.getTextWaveData(&text, 1, &block), kBadArgument);
    EXPECT_EQ(s.waveType(&numeric), kWaveTypeDouble);
    EXPECT_EQ(s.wavePoints(&numeric), 2);
    // For a null wave only "not text" is required; the exact type is left open.
    EXPECT_NE(s.waveType(nullptr), kWaveTypeText);
    EXPECT_EQ(s.wavePoints(nullptr), 0);
}

// A scope with a running operation whose outputs are V_Flag and S_out.
class ScopeServices : public ::testing::Test {
protected:
    // The binding holds pointers to the members declared before it. Being last, binding_ is built
    // after them and destroyed before them, and what the body puts into op_ and scope_ later is
    // seen through the same pointers.
    ScopeServices() : binding_({&state_, &scope_, &op_, nullptr}) {
        op_.numVars = {"V_Flag"};
        op_.strVars = {"S_out"};
        scope_.put("str", Object::Kind::String).str = "old";
        scope_.put("num", Object::Kind::Number).num = 1;
        scope_.put("wav", Object::Kind::Wave).wave = std::make_unique<XopWave>();
    }

    const XopServices s_ = makeServices();
    HostState state_;
    Scope scope_;
    Operation op_;
    ContextBinding binding_;
};

TEST_F(ScopeServices, OutputVariablesAreCreatedOrSetByKind) {
    // V_Flag is declared by op_ but not yet in the scope, so this call creates it; names match
    // whatever their case.
    EXPECT_EQ(s_.setOperationNumVar("v_flag", 2), 0);
    EXPECT_EQ(scope_.find("V_Flag")->num, 2);
    EXPECT_EQ(s_.setOperationStrVar2("S_OUT", "a\0b", 3), 0);
    EXPECT_EQ(*scope_.find("s_out")->str, std::string("a\0b", 3));
    EXPECT_EQ(s_.setOperationStrVar("S_out", "text"), 0);
    EXPECT_EQ(*scope_.find("s_out")->str, "text");
    // Null text is accepted together with length 0 and stores an empty string.
    EXPECT_EQ(s_.setOperationStrVar2("S_out", nullptr, 0), 0);
    EXPECT_EQ(*scope_.find("s_out")->str, "");
}

TEST_F(ScopeServices, OutputVariablesRefuseOtherNamesAndKinds) {
    // Variables of the wrong kind are planted under the output names first; the setters must
    // refuse them, not change their kind.
    scope_.put("S_out", Object::Kind::Number);
    EXPECT_EQ(s_.setOperationStrVar("S_out", "x"), kNameConflict);
    EXPECT_EQ(s_.setOperationStrVar2("S_out", "x", 1), kNameConflict);
    scope_.put("V_Flag", Object::Kind::String);
    EXPECT_EQ(s_.setOperationNumVar("V_Flag", 1), kNameConflict);
    EXPECT_EQ(s_.setOperationNumVar("str", 1), kNotOutputVariable);
    // The scope holds V_Flag as a string by now, yet the call is refused: the operation's list of
    // string outputs decides, not what the scope contains.
    EXPECT_EQ(s_.setOperationStrVar("V_Flag", "x"), kNotOutputVariable);
    // S_out is still a number here, so this code also shows that null text is rejected before the
    // kind of the variable is looked at.
    EXPECT_EQ(s_.setOperationStrVar("S_out", nullptr), kBadArgument);
    EXPECT_EQ(s_.setOperationStrVar2("S_out", nullptr, 3), kBadArgument);
}

TEST_F(ScopeServices, NamedStringVariablesAreStoredIntoOnlyWhenTheyExist) {
    EXPECT_EQ(s_.storeStringDataUsingVarName("STR", "n\0ew", 4), 0);
    EXPECT_EQ(*scope_.find("str")->str, std::string("n\0ew", 4));
    // A variable of the wrong kind gets its own code, while a wave's name is answered below like
    // one that does not exist.
    EXPECT_EQ(s_.storeStringDataUsingVarName("num", "x", 1), kExpectedStringVarName);
    EXPECT_EQ(s_.storeStringDataUsingVarName("missing", "x", 1), kNoSuchVariable);
    EXPECT_EQ(s_.storeStringDataUsingVarName("wav", "x", 1), kNoSuchVariable);
    EXPECT_EQ(scope_.find("missing"), nullptr);
}

TEST_F(ScopeServices, DataTypesOfVariables) {
    int32_t type = -1;
    EXPECT_EQ(s_.varNameToDataType("Str", &type), 0);
    EXPECT_EQ(type, kVarTypeString);
    EXPECT_EQ(s_.varNameToDataType("num", &type), 0);
    EXPECT_NE(type, kVarTypeString);
    EXPECT_EQ(s_.varNameToDataType("missing", &type), kNoSuchVariable);
}

// These services take no scope argument and find it through the current ContextBinding. None
// exists in this test, so each call must stop before touching a variable.
TEST(ServicesOutsideACall, RefuseToTouchVariables) {
    const XopServices s = makeServices();
    EXPECT_EQ(s.setOperationNumVar("V_Flag", 1), kNoRunningOperation);
    EXPECT_EQ(s.setOperationStrVar2("S_out", "x", 1), kNoRunningOperation);
    EXPECT_EQ(s.storeStringDataUsingVarName("s", "x", 1), kNoRunningOperation);
    int32_t type;
    EXPECT_EQ(s.varNameToDataType("s", &type), kNoRunningOperation);
}

int32_t noOp(void*) { return 0; }

TEST(MainThreadServices, AreRefusedOnOtherThreads) {
    const XopServices s = makeServices();
    HostState state;
    state.mainThread = std::this_thread::get_id();
    state.prefs.setFolder(::testing::TempDir() + "/host-services-prefs");
    Plugin plugin;
    plugin.name = "p";
    plugin.host = &state;
    // Success is 0, so a call that left its result unset would fail the checks below. They run
    // after the join, on the test's own thread.
    int32_t reg = 0, get = 0, save = 0;
    std::thread([&] {
        reg = s.registerOperation(&plugin, "op", "", "", 16, noOp, 0);
        XopHandle h = nullptr;
        get = s.getXOPPrefsHandle(&plugin, &h);
        save = s.saveXOPPrefsHandle(&plugin, h);
    }).join();
    EXPECT_EQ(reg, kNotInMainThread);
    EXPECT_EQ(get, kNotInMainThread);
    EXPECT_EQ(save, kNotInMainThread);
    // A refused call must leave nothing behind, or the valid registration that follows would meet
    // a duplicate.
    EXPECT_EQ(state.operations.find("op"), nullptr);

    EXPECT_EQ(s.registerOperation(&plugin, "op", "", "", 16, noOp, 0), 0);
    EXPECT_NE(state.operations.find("OP"), nullptr);
    EXPECT_EQ(s.registerOperation(&plugin, "Op", "", "", 16, noOp, 0), kOperationExists);
    // The record size must agree with the templates: with these empty lists 16 is accepted and 20
    // is not.
    EXPECT_EQ(s.registerOperation(&plugin, "other", "", "", 20, noOp, 0), kRecordSizeMismatch);
    EXPECT_EQ(s.registerOperation(&plugin, "other/=", "", "", 16, noOp, 0), kBadTemplate);
    // The list holds a single name of 32 characters, which is refused.
    EXPECT_EQ(
        s.registerOperation(&plugin, "other", "a2345678901234567890123456789012", "", 16, noOp, 0),
        kBadTemplate);
    EXPECT_EQ(state.operations.find("other"), nullptr);
}

}  // namespace
