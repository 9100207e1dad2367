#pragma once
// The view's hardware keys: keys of the focused window (through Qt) that the
// hot key function table assigns become WM_HOTKEY for the dispatcher, key
// down and key up; the Keytrap hook on the device models that need it; the
// push-to-talk thread where the device model has one.
#include <memory>

#include "HotKeyDispatcher.h"

class CIntermecButtons;
class QObject;

namespace zarn::app {

class CZARNView;

class CViewHotKeys final : public IHotKeyView {
public:
    CViewHotKeys(CZARNView& view, std::string deviceModel);
    ~CViewHotKeys() override;

    // Registers the assigned buttons and starts the hook and the push-to-talk thread.
    void Start();
    void Stop();
    // Every device button while the hot keys dialog runs (`all`): then the
    // keys of every window of the program come here, whichever has the focus.
    // Otherwise the buttons that the table assigns, read again.
    void RegisterHotKeys(bool all);
    const CHotKeyRegistrar& Registrar() const { return m_registrar; }
    // A key of the focused window; true when it is a registered device button.
    bool OnKey(int qtKey, bool release, bool autoRepeat);
    // WM_HOTKEY posted to the view (hook callback, push-to-talk thread).
    void OnHotKey(uint32_t id, zarn::platform::LPARAM lParam) { m_dispatcher.OnHotKey(id, lParam); }
    bool HookAdded() const { return m_hook.Added(); }
    bool PushToTalkRunning() const { return m_pushToTalk != nullptr; }

    // IHotKeyView (user-interface thread)
    bool ForwardToHotKeysDialog(uint32_t id, zarn::platform::LPARAM lParam) override;
    void BringToFront() override;
    bool PopupsAllowed() override { return true; }
    Buttons ReadButtons() override;
    void Hangup() override;
    void Call() override;
    void AcceptCall() override;
    void Hold() override;
    void Transfer() override;
    void Conference() override;
    void Flash() override;

private:
    CZARNView& m_view;
    std::string m_model;
    CHotKeyRegistrar m_registrar;
    CHotKeyDispatcher m_dispatcher;
    CKeyHookRegistration m_hook;
    std::unique_ptr<CIntermecButtons> m_pushToTalk;
    std::unique_ptr<QObject> m_captureFilter;  // on the application while every button is taken
};

}  // namespace zarn::app
