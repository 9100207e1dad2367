#include "DialGlue.h"

#include <QTimer>

#include "DialingRules.h"
#include "FrameCommands.h"
#include "SkinButton.h"
#include "ViewLayout.h"
#include "ZarnApp.h"
#include "ZarnView.h"

namespace zarn::app {

void DialThroughRules(CZARNView& view, const std::string& number, bool keySwitchMode) {
    CDialPlan plan = CDialingRules().PlanDial(number, keySwitchMode);
    if (!plan.keySwitch) {
        view.DialNumber(plan.number);
        return;
    }
    view.GoOffHookForKeys();
    int at = 0;  // [ms] from now
    for (const CDialChunk& chunk : plan.chunks) {
        at += chunk.delayMs;
        // The view is the timer's context: a chunk due after the view has gone never runs.
        QTimer::singleShot(at, &view, [v = &view, keys = chunk.keys] {
            for (char k : keys) {
                if (k == '!') {
                    v->Button(kFlash)->click();
                    continue;
                }
                FrameKey key = MapFrameKey(static_cast<unsigned char>(k), SpecialKey::None);
                if (key.action == FrameKey::Action::Keypad) v->PressKeypad(key.keypadId);
            }
        });
    }
}

}  // namespace zarn::app
