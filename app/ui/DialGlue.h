#pragma once
// The dial command's path into the view: the dialing rules, then one call, or
// in key-switch mode the number played on the keypad. Pauses are timers on
// the view's event loop, never a wait on the user-interface thread.
#include <string>

namespace zarn::app {

class CZARNView;

// Dials `number` after the dialing rules of the settings store.
void DialThroughRules(CZARNView& view, const std::string& number, bool keySwitchMode);

}  // namespace zarn::app
