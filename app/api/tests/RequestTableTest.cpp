// The request table as ExecuteRequest runs it: keywords, letter case,
// prefixes, arguments, result codes and what reaches the phone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "ApiTestSupport.h"
#include "ZarnApp.h"
#include "zarn/zarn_api.h"

namespace {

using apitest::FakePhone;

class RequestTest : public ::testing::Test {
protected:
    zarn::testsupport::TempHome home;
    FakePhone phone;
    CSharedMemoryApi api{phone, apitest::UniqueNames(home)};
};

struct RequestCase {
    const char* request;
    bool station;
    bool ringIn;
    int result;
    const char* calls;  // what the phone was asked to do, in order
};

void PrintTo(const RequestCase& c, std::ostream* out) {
    *out << '"';
    for (const char* p = c.request; *p; ++p) {
        auto b = static_cast<unsigned char>(*p);
        if (b < 0x20 || b >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            *out << hex;
        } else {
            *out << *p;
        }
    }
    *out << '"' << (c.station ? "" : " without station") << (c.ringIn ? " ringing in" : "");
}

class RequestTableTest : public RequestTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestTableTest, RunsTheFirstMatchingRequest) {
    const RequestCase& c = GetParam();
    phone.station = c.station;
    phone.ringIn = c.ringIn;
    EXPECT_EQ(api.ExecuteRequest(c.request), c.result);
    EXPECT_EQ(phone.Calls(), c.calls);
}

const RequestCase kRequests[] = {
    // Dialling: letter case, blanks around the request, missing number.
    {"MakeCall:600", true, false, 0, "MakeCall 600"},
    {"makecall:600", true, false, 0, "MakeCall 600"},
    {"MAKECALL:+1 (555) 0100", true, false, 0, "MakeCall +1 (555) 0100"},
    {" \t MakeCall:600 \r\n", true, false, 0, "MakeCall 600"},
    {"MakeCall:Zo\xc3\xab", true, false, 0, "MakeCall Zo\xc3\xab"},
    {"MakeCall:", true, false, 3, ""},
    {"MakeCall:   ", true, false, 3, ""},
    {"MakeCall600", true, false, 5, ""},
    // Keywords compared over their own length: anything behind is ignored...
    {"AcceptCall", true, false, 0, "AcceptCall"},
    {"acceptCALL now", true, false, 0, "AcceptCall"},
    {"HoldCall", true, false, 0, "HoldCall"},
    {"holdcall-please", true, false, 0, "HoldCall"},
    {"ResumeCall", true, false, 0, "ResumeCall"},
    {"RESUMECALL 2", true, false, 0, "ResumeCall"},
    // ...except "EndCall", which stands alone.
    {"EndCall", true, false, 0, "EndCall"},
    {"endcall", true, false, 0, "EndCall"},
    {"  EndCall\n", true, false, 0, "EndCall"},
    {"EndCallX", true, false, 5, ""},
    {"EndCall:1", true, false, 5, ""},
    {"End", true, false, 5, ""},
    // Transfer without a target.
    {"TransferCall:", true, false, 3, ""},
    {"transfercall:  ", true, false, 3, ""},
    // The popup flag: only "false", in any letter case, clears it.
    {"AllowSoftphonePopup:false", true, false, 0, "AllowPopup 0"},
    {"allowsoftphonepopup:FALSE", true, false, 0, "AllowPopup 0"},
    {"AllowSoftphonePopup:", true, false, 0, "AllowPopup 1"},
    {"AllowSoftphonePopup:no", true, false, 0, "AllowPopup 1"},
    {"AllowSoftphonePopup:falsehood", true, false, 0, "AllowPopup 1"},
    // Digits: keypad letters mapped, '*' and '#' kept, anything else dropped.
    {"SendDTMFDigits:5a*#-", true, false, 0, "SendDialDigits 52*#"},
    {"senddtmfdigits:WXYZ tuv", true, false, 0, "SendDialDigits 9999888"},
    {"SendDTMFDigits:1-800-FLOWERS", true, false, 0, "SendDialDigits 18003569377"},
    {"SendDTMFDigits:\xc3\xa9"
     "9",
     true, false, 0, "SendDialDigits 9"},
    {"SendDTMFDigits:", true, false, 3, ""},
    // Ignoring stops the ringer only while a call rings in.
    {"IgnoreCall", true, true, 0, "StopRinger"},
    {"IgnoreCall", true, false, 0, ""},
    // Unknown requests.
    {"Dial:600", true, false, 5, ""},
    {"MakeCal", true, false, 5, ""},
    {"\xc3\x89ndCall", true, false, 5, ""},
    // Empty first, then the station.
    {"", true, false, 1, ""},
    {" \t\r\n", true, false, 1, ""},
    {"", false, false, 1, ""},
    {"MakeCall:600", false, false, 2, ""},
    {"EndCall", false, false, 2, ""},
    {"Nonsense", false, false, 2, ""},
};

INSTANTIATE_TEST_SUITE_P(Requests, RequestTableTest, ::testing::ValuesIn(kRequests));

// The transfer: the view starts it, the two reports follow one step apart,
// then the view completes it; the call reference is the one from before.
TEST_F(RequestTest, TransferReportsBetweenItsSteps) {
    auto names = api.Names();
    const unsigned char* block = apitest::MapReadOnly(names.block, ZARN_API_SHM_SIZE);
    ASSERT_NE(block, nullptr);
    phone.firstCallRef = 77;
    phone.onCall = [&](const std::string& call) {
        if (call.rfind("TransferCall", 0) == 0) phone.firstCallRef = 78;  // the consultation call
    };
    std::vector<std::string> steps;  // at each wait: its length and the report in the block
    api.SetSleep([&](int ms) {
        int32_t code;
        std::memcpy(&code, block + 4, 4);
        steps.push_back(std::to_string(ms) + " ms after code " + std::to_string(code) + " [" +
                        reinterpret_cast<const char*>(block + 136) + "] [" +
                        reinterpret_cast<const char*>(block + 8) + "]");
    });
    EXPECT_EQ(api.ExecuteRequest("TransferCall:601"), 0);
    EXPECT_EQ(phone.Calls(), "TransferCall 601; CompleteTransfer");
    EXPECT_EQ(steps, (std::vector<std::string>{"50 ms after code 0 [] []",
                                               "50 ms after code 14 [77] [601]",
                                               "50 ms after code 15 [] []"}));
    munmap(const_cast<unsigned char*>(block), ZARN_API_SHM_SIZE);
}

// A request's text goes into the trace as one line: control characters in
// it cannot forge further trace lines.
TEST_F(RequestTest, RequestTextIsTracedOnOneLine) {
    theApp.TraceLog().SetEnabled(true);
    theApp.TraceLog().WriteStartLines();
    api.ExecuteRequest("MakeCall:600\n00:00:00 - API - AllowSoftphonePopup - no");
    theApp.TraceLog().SetEnabled(false);
    std::string trace = zarn::testsupport::ReadFile(theApp.TraceLog().Path());
    EXPECT_NE(trace.find(" - API execute request [MakeCall:600\\n00:00:00 - API - "
                         "AllowSoftphonePopup - no]\n"),
              std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("\n00:00:00 - API - AllowSoftphonePopup"), std::string::npos) << trace;
}

}  // namespace
