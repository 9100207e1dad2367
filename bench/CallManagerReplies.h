#pragma once
// The scripted CallManager's side of a whole registration (one line, "4001")
// and of keepalives, for the benchmarks that register a phone.
#include "ScriptedCallManager.h"

namespace zarn::bench {

inline void AnswerRegistration(zarn::testsupport::ScriptedCallManager& cm) {
    using zarn::testsupport::Frame;
    using zarn::testsupport::FrameMessage;
    using zarn::testsupport::MessageBytes;
    cm.AutoReply(0x01,
                 {FrameMessage(MessageBytes(16).U32At(0, 0x81).U32At(4, 30).TextAt(8, "M/D/YA")),
                  Frame(0x9B)});
    cm.AutoReply(
        0x0E,
        {FrameMessage(MessageBytes(18).U32At(0, 0x97).U32At(4, 0).U32At(8, 1).U32At(12, 1).BytesAt(
            16, {1, 9}))});
    cm.AutoReply(0x28, {Frame(0x108)});
    cm.AutoReply(0x0C,
                 {FrameMessage(MessageBytes(116).U32At(0, 0x93).U32At(108, 1).U32At(112, 0))});
    cm.AutoReply(0x25, {Frame(0x109)});
    cm.AutoReply(
        0x0B, {FrameMessage(MessageBytes(112).U32At(0, 0x92).U32At(4, 1).TextAt(8, "4001").TextAt(
                  32, "Phone"))});
    cm.AutoReply(0x00, {Frame(0x100)});
}

}  // namespace zarn::bench
