// The view's calls: station messages, the state display, keypad and call
// buttons, the control API's requests and the recent-calls list. The rules
// are in CallView (plain logic); this file applies them to the widgets.
#include <QListWidget>
#include <QPainter>

#include "ApiMessages.h"
#include "CallLog.h"
#include "Settings.h"
#include "SkinButton.h"
#include "SkinLabel.h"
#include "Skinny.h"
#include "SoundFiles.h"
#include "StationHost.h"
#include "StationMessages.h"
#include "StatusIcon.h"
#include "ViewMessages.h"
#include "ViewSupervision.h"
#include "ZarnApp.h"
#include "ZarnView.h"

namespace zarn::app {
namespace {

using zarn::platform::WindowMessage;

constexpr uint32_t kSoftKeyAnswer = 11;
constexpr uint32_t kSoftKeyFlash = 24;
constexpr int kRecentX = 5, kRecentY = 65, kRecentWidth = 230, kRecentHeight = 205;
// The list opens from 5 px to its full height in 10-px steps.
constexpr int kRecentFirstHeight = 5, kRecentStep = 10, kRecentStepMs = 10;

QString Text(const std::string& key) { return QString::fromStdString(theApp.GetString(key)); }

// The recent-calls images: 0 outgoing, 1 incoming, 2 missed (own drawings).
QIcon RecentImage(int image) {
    // The size matches the list's icon size set in CreateCallControls. A new pixmap has undefined
    // content, so it is filled with transparency before drawing.
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = image == 0 ? QColor(0, 140, 0) : image == 1 ? QColor(0, 70, 200) : Qt::red;
    painter.setPen(QPen(colour, 2));
    if (image == 2) {
        painter.drawLine(3, 3, 13, 13);
        painter.drawLine(13, 3, 3, 13);
    } else if (image == 0) {
        // Y grows downwards, so this line runs from bottom left to top right. The two short
        // strokes at (13, 3) make the head of an arrow pointing away.
        painter.drawLine(3, 13, 13, 3);
        painter.drawLine(13, 3, 7, 3);
        painter.drawLine(13, 3, 13, 9);
    } else {
        // The same arrow reversed, with its head at (3, 13), pointing in. Any image number other
        // than 0 and 2 is drawn this way.
        painter.drawLine(13, 3, 3, 13);
        painter.drawLine(3, 13, 9, 13);
        painter.drawLine(3, 13, 3, 7);
    }
    return QIcon(p);
}

}  // namespace

// The sink is stored before the current station is looked up. In the other order, a station made
// in between could take the old sink and never get the new one.
void CZARNView::SetStationEvents(IStationEvents* events) {
    // A station made later gets it from the supervision (CViewSupervision::ConfigureStation).
    m_events = events;
    if (auto station = Station()) station->SetEvents(events);
}

// Runs at the end of CreateControls, because the labels and the voice mail icon it connects must
// already exist. The list and the timer belong to the view through their Qt parent.
void CZARNView::CreateCallControls() {
    m_recent = new QListWidget(this);
    m_recent->setObjectName("1163");
    m_recent->setIconSize(QSize(16, 16));
    m_recent->hide();
    m_recentGrow = new QTimer(this);
    m_recentGrow->setInterval(kRecentStepMs);
    connect(m_recentGrow, &QTimer::timeout, this, [this] { GrowRecentCalls(); });
    connect(m_recent, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { OnRecentCallClick(m_recent->row(item)); });
    for (int id : {kLine1, kLine2, kPrompt})
        connect(Label(id), &CSkinLabel::clicked, this, [this] { ToggleRecentCalls(); });
    connect(Icon(kVoiceMailIcon), &CStatusIcon::clicked, this, [this] {
        // The station is looked up at each click and not captured, since the supervision can have
        // none yet or a different one by then.
        if (auto s = Station()) s->CallVoiceMail();
    });
}

// The result only says whether the id is a call button. A press without a station still returns
// true, so the caller does not trace it as unknown.
bool CZARNView::OnCallButton(int id) {
    std::shared_ptr<CSkinny> s = Station();
    switch (id) {
        case kAnswer:
            OnButtonanswer();
            return true;
        case kHold:
            if (s) s->HoldResumeCall();
            return true;
        case kTransfer:
            OnButtontransfer();
            return true;
        case kConference:
            if (s) s->ConferenceCall();
            return true;
        case kPark:
            if (s) s->ParkCall();
            return true;
        case kGroupPickup:
            if (s) s->PickupCall();
            return true;
        case kMute:
            OnButtonmute();
            return true;
        case kFlash:
            OnButtonflash();
            return true;
        case kCancelTx:
            OnButtoncanceltx();
            return true;
        default:
            return false;
    }
}

// True means the message is dealt with here, even when there is no station and nothing was done;
// OnStationMessage then skips its own switch. The local pointer keeps the station alive until the
// message is finished.
bool CZARNView::OnCallMessage(const WindowMessage& m) {
    std::shared_ptr<CSkinny> s = Station();
    switch (m.msg) {
        case WM_SKINNY_STATE_CHANGED:
            OnStateMachine();
            return true;
        case WM_SKINNY_STATUS_TEXT: {
            // A new status text starts the next registration attempt at the
            // first CallManager; the supervisor owns that index.
            QString text = QString::fromStdString(m.text);
            // Only a changed text resets the index; the same text arriving again leaves both the
            // label and the index alone.
            if (Label(kStatus)->GetText() != text) {
                Label(kStatus)->SetText(text);
                if (m_supervision) m_supervision->Supervisor().ResetCallManagerIndex();
            }
            return true;
        }
        case WM_SKINNY_LINE_TEXT:
            // Zero is the first line, and any other value is taken as the second.
            SetLineText(m.wParam == 0 ? 0 : 1, m.text);
            return true;
        case WM_SKINNY_DATE_TEXT:
        case WM_SKINNY_OUTGOING_NUMBER:
        case WM_VIEW_INITIALIZED:
        case WM_HOOT_VOLUME:
            return true;  // nothing shown; a text travels by value
        case WM_APPEND_LOG:
            theApp.Trace(m.text);
            return true;
        case WM_INCOMING_CALL_POPUP:
            // Without a query the popup is allowed. The answer button is set up in either case, so
            // a call can be answered even when the window stays in the background.
            if (!m_popupAllowed || m_popupAllowed()) m_host.BringToFront();
            SetAnswerButton("idButtonAnswer", true);
            return true;
        case WM_CLEAR_ENTRY:
            m_keypad.Clear();
            // The typed number is shown on the line that the next call would use: the first with
            // no calls, the second with one. Only that line is cleared, so the text of a running
            // call stays.
            if (s && s->GetnCalls() == 0) SetLineText(0, "");
            if (s && s->GetnCalls() == 1) SetLineText(1, "");
            return true;
        case WM_REFRESH_CALL_ICON:
            RefreshCallIcon();
            return true;
        case WM_APPLY_LINE_OPTIONS:
            if (s) {
                // The message carries no values; the answer options are read from the current
                // profile each time.
                const CProfileValues& p = m_settings.Frame()->m_profile;
                s->SetAnswerOptions(p.m_bAutoAnswer, p.m_nAutoAnswerRings, p.m_bDoNotDisturb);
            }
            return true;
        case WM_FORWARD_ALL_CHANGED:
            if (s) {
                auto frame = m_settings.Frame();
                // A non-zero lParam turns forwarding off whatever the profile says: with lParam 1
                // and m_bForwardAll true, the station gets false. With lParam 0 the profile
                // decides.
                s->SetForwardAll(m.lParam == 0 && frame->m_profile.m_bForwardAll,
                                 frame->m_profile.m_sForwardAllTo);
            }
            return true;
        case WM_ACCEPT_CALL:
            OnAcceptCall();
            return true;
        case WM_API_MAKE_CALL:
            // A request from the control API is dropped without a station, although DialNumber
            // alone would keep the number in the entry.
            if (s) DialNumber(m.text);
            return true;
        case WM_API_HOLD_CALL:
        case WM_API_RESUME_CALL:
            if (s) s->HoldResumeCall();
            return true;
        case WM_API_TRANSFER_CALL:
            if (s) s->TransferCallTo(m.text);
            return true;
        case WM_API_COMPLETE_TRANSFER:
            OnButtontransfer();
            return true;
        default:
            return false;
    }
}

// Copies the station's state into a plain struct, which the display rules, the keypad and Send are
// given in place of the station itself.
CallSnapshot CZARNView::Snapshot(CSkinny& station) const {
    CallSnapshot c;
    c.calls = station.GetnCalls();
    c.onHook = station.IsOnHook();
    c.ringIn = station.IsRingIn();
    c.ringOut = station.IsRingOut();
    c.connected = station.IsConnected();
    c.held = station.IsOnHold();
    c.transfer = station.IsInTransfer();
    c.conference = station.IsInConference();
    c.remoteInUse = station.IsRemoteInUse();
    c.groupPickupPending = station.IsGroupPickupPending();
    c.forwardAllPending = station.IsForwardAllPending();
    c.forwardAllActive = station.IsForwardAllActive();
    c.voiceMailWaiting = station.IsVoiceMailWaiting();
    c.callManagerExpress = station.IsCME();
    c.remoteNumber = station.GetRemoteNumber(0);
    return c;
}

// Takes a snapshot and the options, lets StateMachine decide, and then applies the answer to the
// keypad and widgets. An optional field that is not set means that its part of the display stays
// as it is.
void CZARNView::OnStateMachine() {
    std::shared_ptr<CSkinny> station = Station();
    if (!station) return;
    CallSnapshot snap = Snapshot(*station);
    CallViewOptions options;
    options.keySwitchMode = m_settings.App()->m_bKeySwitchMode;
    options.speaker = m_host.UseSpeaker();
    options.notificationBalloon = m_settings.Frame()->m_profile.m_bNotificationBalloon;
    options.allowPopup = m_popupAllowed ? m_popupAllowed() : true;
    CallDisplay d = StateMachine(snap, options, m_keypad.EntryActive());

    // The entry flag must be set before the lines are cleared: SetLineText ignores an empty text
    // for the first line while an entry is active, so clearing it earlier could have no effect.
    if (d.entryActive) m_keypad.SetEntryActive(*d.entryActive);
    if (d.redial) m_keypad.SetRedial(*d.redial);
    m_keypad.SetDigitsSent(d.digitsSent);
    if (d.clearEntry) m_keypad.Clear();
    if (d.clearLine1) SetLineText(0, "");
    if (d.clearLine2) SetLineText(1, "");
    for (const auto& [id, change] : d.buttons) ApplyButton(id, change);
    if (d.callIcon) SetCallIcon(*d.callIcon);
    // These two icons follow the snapshot on every pass and do not depend on an optional field.
    SetVoiceMailIcon(snap.voiceMailWaiting);
    SetForwardIcon(snap.forwardAllActive);
    if (d.bringToFront) m_host.BringToFront();
    // The station resets its slot itself, under its lock, unless a call came in meanwhile.
    if (d.resetIdleSlot) station->ResetIdleSlot();
}

void CZARNView::ApplyButton(int id, const ButtonChange& change) {
    // A new caption also changes what a press of this button does, so it has to go through
    // SetAnswerButton, which records the key. If the rules do not say whether to enable it, it is
    // enabled.
    if (id == kAnswer && change.caption) {
        SetAnswerButton(*change.caption, change.enabled.value_or(true));
        return;
    }
    CSkinButton* b = Button(id);
    // An id without a button is ignored.
    if (!b) return;
    if (change.caption) b->SetText(Text(*change.caption), 5, true);
    if (change.enabled) b->Enable(*change.enabled);
    if (change.visible) b->setVisible(*change.visible);
}

// Stores the caption's key and not the translated text. OnButtonanswer compares that key to choose
// between answering and hanging up, so a caption set directly on the button would leave the two
// out of step.
void CZARNView::SetAnswerButton(const std::string& captionKey, bool enable) {
    CSkinButton* b = Button(kAnswer);
    b->Enable(enable);
    m_answerCaption = captionKey;
    // Only an enabled Answer caption means a waiting call: the recent-calls list is closed and the
    // button blinks between green for 130 and white for 120.
    if (captionKey == "idButtonAnswer" && enable) {
        ShowRecentCalls(false);
        b->SetText(Text(captionKey), 5, true);
        b->SetBlink(130, QColor(0, 255, 0), 120, Qt::white, Text(captionKey));
    } else {
        b->SetText(Text(captionKey), 5, true);
        // Zero times and invalid colours replace the blink values left from an earlier incoming
        // call.
        b->SetBlink(0, QColor(), 0, QColor(), Text(captionKey));
    }
}

void CZARNView::SetLineText(int line, const std::string& text) {
    std::string t = LineText(text);
    if (m_keypad.EntryActive() && line == 0 && t.empty()) return;
    if (line == 0) {
        std::shared_ptr<CSkinny> s = Station();
        if (s && s->IsConnected() && t.empty()) return;
        Label(kLine1)->SetText(QString::fromStdString(t));
    } else {
        Label(kLine2)->SetText(QString::fromStdString(t));
    }
}

void CZARNView::SetCallIcon(CallIconKind kind) {
    IconImages idle = CallIconImages(CallIconKind::Idle, false);
    Icon(kCallIcon)->SetIcons(0, idle.imageA, 0, 0);
    IconImages i = CallIconImages(kind, m_host.UseSpeaker());
    Icon(kCallIcon)->SetIcons(i.timeA, i.imageA, i.timeB, i.imageB);
}

void CZARNView::SetVoiceMailIcon(bool on) {
    IconImages i = VoiceMailIconImages(on);
    Icon(kVoiceMailIcon)->SetIcons(i.timeA, i.imageA, i.timeB, i.imageB);
}

void CZARNView::SetForwardIcon(bool on) {
    IconImages i = ForwardIconImages(on);
    Icon(kForwardIcon)->SetIcons(i.timeA, i.imageA, i.timeB, i.imageB);
    // The icon is visible only while forwarding is on; PositionButtons hides it at each layout.
    Icon(kForwardIcon)->setVisible(on);
}

void CZARNView::RefreshCallIcon() {
    std::shared_ptr<CSkinny> s = Station();
    // Without a connected call the icon is left alone, since OnStateMachine sets it for the other
    // states.
    if (s && s->IsConnected())
        SetCallIcon(s->IsOnHold() ? CallIconKind::HeldOrConference : CallIconKind::Connected);
}

void CZARNView::OnAcceptCall() {
    std::shared_ptr<CSkinny> s = Station();
    // Checked again here because the call may have stopped ringing before the request arrived.
    if (s && s->IsRingIn()) s->AcceptCall();
}

// ---- keypad and call buttons ----------------------------------------------

void CZARNView::MirrorNumberEntry() { SetLineText(0, m_keypad.Entry()); }

void CZARNView::PressKeypad(int keypadId) {
    // The order must match the ids, which have to be consecutive from kKey1 to kKeyPound: kKey1 +
    // 9 is the star, + 10 the zero and + 11 the pound key.
    static const char digits[] = "123456789*0#";
    if (keypadId < kKey1 || keypadId > kKeyPound) return;
    char digit = digits[keypadId - kKey1];
    if (auto s = Station()) s->PlayKeySound(digit - '0');
    OnDigit(digit);
}

// Without a station (not yet registered) the digits wait in the entry.
void CZARNView::OnDigit(char digit) {
    std::shared_ptr<CSkinny> s = Station();
    // The keypad decides from the call state whether the digit goes out at once; without a station
    // it gets an empty snapshot. The first line is updated in either case.
    if (m_keypad.OnDigit(digit, s ? Snapshot(*s) : CallSnapshot{})) SendKeypadDigit(digit);
    MirrorNumberEntry();
}

void CZARNView::SendKeypadDigit(char digit) {
    std::shared_ptr<CSkinny> s = Station();
    if (!s) return;
    // Digits are sent as their value, so '7' becomes 7; star is sent as 14 and pound as 15. Any
    // other character sends nothing.
    if (digit >= '0' && digit <= '9')
        s->SendStationKeypadButtonMsg(digit - '0');
    else if (digit == '*')
        s->SendStationKeypadButtonMsg(14);
    else if (digit == '#')
        s->SendStationKeypadButtonMsg(15);
}

void CZARNView::Backspace() {
    m_keypad.Backspace();
    MirrorNumberEntry();
}

// The Send key. The keypad turns its entry and the call state into a plan: flash, transfer, go off
// hook, or call a number. One snapshot serves the plan, the traces and the choice of line, so they
// agree with each other.
void CZARNView::OnButtoncall() {
    std::shared_ptr<CSkinny> s = Station();
    if (!s) return;
    const bool keySwitch = m_settings.App()->m_bKeySwitchMode;
    CallSnapshot snap = Snapshot(*s);
    CKeypadEntry::SendPlan plan = m_keypad.Send(snap, keySwitch);
    switch (plan.action) {
        case CKeypadEntry::SendAction::Flash:
            OnButtonflash();
            return;
        case CKeypadEntry::SendAction::Transfer:
            OnButtontransfer();
            return;
        default:
            break;
    }
    theApp.TraceF("OnButtoncall - m_pSkinny->GetnCalls()   = %d", snap.calls);
    theApp.TraceF("OnButtoncall - m_pSkinny->IsOnHook()    = %d", snap.onHook ? 1 : 0);
    theApp.TraceF("OnButtoncall - m_pSkinny->IsRingOut()   = %d", snap.ringOut ? 1 : 0);
    theApp.TraceF("OnButtoncall - m_pSkinny->IsConnected() = %d", snap.connected ? 1 : 0);
    theApp.TraceF("OnButtoncall - m_pSkinny->CallRef(0)    = %d", static_cast<int>(s->CallRef(0)));
    // The number goes on the line of the new call: the first when there are no calls, otherwise
    // the second, so the running call's text is kept.
    if (plan.showEntry) SetLineText(snap.calls == 0 ? 0 : 1, m_keypad.Entry());
    if (plan.action == CKeypadEntry::SendAction::OffHook) {
        s->SendStationOffHookMsg();
        return;
    }
    // The caption changes before the call is made, so from here on a press of the answer button
    // ends the call instead of accepting one.
    if (!snap.connected) SetAnswerButton("idButtonHangup", true);
    if (s->MakeCall2(plan.number)) theApp.Trace("OnButtoncall - calling MakeCall2()");
}

void CZARNView::DialNumber(const std::string& number) {
    std::shared_ptr<CSkinny> s = Station();
    theApp.TraceF("Dial %s", number.c_str());
    if (number.empty()) return;
    if (!s) {  // no station yet: the number waits in the entry for Send
        // Entry and flag are both set before the first line is updated, so the number is there for
        // a later Send.
        m_keypad.SetEntry(number);
        m_keypad.SetEntryActive(true);
        MirrorNumberEntry();
        return;
    }
    if (m_settings.App()->m_bKeySwitchMode) {
        // In this mode the number is played as single key presses, and characters without a key
        // are skipped: "555-0123" becomes seven calls of OnDigit.
        for (char c : number)
            if ((c >= '0' && c <= '9') || c == '*' || c == '#') OnDigit(c);
        return;
    }
    s->MakeCall2(number);
}

// One button with several meanings: it clears the entry while the station is not registered, hangs
// up when its caption says so, and otherwise answers.
void CZARNView::OnButtonanswer() {
    std::shared_ptr<CSkinny> s = Station();
    if (!s) return;
    if (!s->IsRegistered()) {
        // The flag goes first; while it is set, SetLineText would ignore the empty text for the
        // first line.
        m_keypad.SetEntryActive(false);
        SetLineText(0, "");
        SetLineText(1, "");
        return;
    }
    // The caption last set decides, so the press does what the button shows.
    if (m_answerCaption != "idButtonHangup") {
        // A single ringing call that is not held is answered with the soft key for that call;
        // every other case is left to AcceptCall.
        if (s->GetnCalls() == 1 && s->IsRingIn() && !s->IsOnHold())
            s->SendStationSoftKeyEventMsgForCall(kSoftKeyAnswer, s->CallRef(1));
        else
            s->AcceptCall();
        return;
    }
    OnButtonhangup();
}

void CZARNView::OnButtonhangup() {
    std::shared_ptr<CSkinny> s = Station();
    if (!s) return;
    // Typing ends even when there turns out to be no call to end; the sound is played only when
    // EndCall reports success.
    m_keypad.SetEntryActive(false);
    if (s->EndCall()) PlayProgramSound("hang_up.wav");
}

void CZARNView::PlayProgramSound(const std::string& file) {
    std::string path = zarn::media::SoundFile(file);
    // kAsync returns without waiting for the end of the sound, so the window keeps responding. A
    // failure is only traced, because the call action does not depend on it.
    int rc = m_player.Play(path.c_str(), CWaveFilePlayer::kAsync | CWaveFilePlayer::kStopCurrent);
    if (rc != 0) theApp.TraceF("Sound %s not played (%d)", file.c_str(), rc);
}

void CZARNView::OnButtoncanceltx() {
    std::shared_ptr<CSkinny> s = Station();
    if (!s || !s->FinishTransfer()) return;
    // Passed directly to OnCallMessage, so the entry is cleared by the same rules as for a
    // station's request, and before this method returns.
    WindowMessage clear;
    clear.msg = WM_CLEAR_ENTRY;
    OnCallMessage(clear);
}

// Reached from the Transfer button, from the control API's complete-transfer request and from a
// transfer plan in OnButtoncall. The station tracks which press this is, so the same call serves
// both the first and the completing one.
void CZARNView::OnButtontransfer() {
    std::shared_ptr<CSkinny> s = Station();
    if (!s) return;
    theApp.Trace("OnButtontransfer - 0");
    if (s->OnTransferButton()) {
        theApp.Trace("OnButtontransfer - 1");
        // The station set the mode itself: on after the first press, off
        // after the press that completed the transfer. Setting it on here
        // would finish the completed transfer a second time when its calls
        // end (OffHook, OnHook and a soft key for a call that is gone).
        s->NotifyStateChanged();
        theApp.Trace("OnButtontransfer - 2");
    } else {
        theApp.Trace("OnButtontransfer - 3");
        // The station did not take the press, so transfer mode is switched off here.
        s->SetTransferMode(false, true);
    }
}

void CZARNView::OnButtonflash() {
    std::shared_ptr<CSkinny> s = Station();
    // Flash acts on a connected call; in any other state the press does nothing.
    if (s && s->IsConnected()) s->SendStationSoftKeyEventMsg(kSoftKeyFlash);
}

void CZARNView::OnButtonmute() {
    std::shared_ptr<CSkinny> s = Station();
    if (!s) return;
    // Read before the change, because the caption names what the next press will do: when the call
    // was muted, this press unmutes it and the button offers Mute again.
    bool muted = s->IsMuted();
    Button(kMute)->SetText(Text(muted ? "idButtonMute" : "idButtonUnMute"), 5, true);
    s->SetMute(!muted);
    QString prompt = Label(kPrompt)->GetText();
    // The suffix is removed before it may be added, so it cannot pile up: "Connected" becomes
    // "Connected (Muted)" and, after the next press, "Connected" again.
    prompt.remove(" (Muted)");
    if (!muted) prompt += " (Muted)";
    Label(kPrompt)->SetText(prompt);
}

// ---- recent calls ------------------------------------------------------------

void CZARNView::ShowRecentCalls(bool show) {
    if (!m_recent) return;
    if (!show) {
        // The timer must stop along with hiding, or its next step would find the list hidden and
        // show it again.
        m_recentGrow->stop();
        m_recent->hide();
        return;
    }
    // The log is read again at each opening, so calls made since the last time are included.
    std::vector<RecentCall> rows = RecentCalls(CCallLog::ReadLines());
    m_recent->clear();
    for (const RecentCall& r : rows)
        m_recent->addItem(
            new QListWidgetItem(RecentImage(r.image), QString::fromStdString(r.number)));
    // With nothing to list, the list stays closed instead of opening as an empty box.
    if (rows.empty()) {
        m_recentGrow->stop();
        m_recent->hide();
        return;
    }
    m_recentHeight = kRecentFirstHeight;
    // The first step is done directly, so the list appears at once and not only after the timer's
    // first interval.
    GrowRecentCalls();
    m_recentGrow->start();
}

// One step of the list's opening: shown at the first, repainted at each.
void CZARNView::GrowRecentCalls() {
    m_recent->setGeometry(kRecentX, kRecentY, kRecentWidth, m_recentHeight);
    // Needed on the first step only; raise puts the list above the sibling widgets it covers.
    if (m_recent->isHidden()) {
        m_recent->show();
        m_recent->raise();
    }
    m_recent->repaint();
    m_recentHeight += kRecentStep;
    // The height has already been moved on to the next step. After drawing 195 it is 205, which is
    // not above the limit, so one more step draws the full height; then it is 215 and the timer
    // stops. That makes 21 steps from 5 to 205.
    if (m_recentHeight > kRecentHeight) m_recentGrow->stop();
}

// Before the list exists this passes false, and ShowRecentCalls returns at once.
void CZARNView::ToggleRecentCalls() { ShowRecentCalls(m_recent && m_recent->isHidden()); }

void CZARNView::OnRecentCallClick(int row) {
    if (!m_recent || row < 0 || row >= m_recent->count()) return;
    // The row's text is the number itself. It is copied out before the list is closed and goes
    // straight to MakeCall2, not through the typed entry; without a station the click only closes
    // the list.
    std::string number = m_recent->item(row)->text().toStdString();
    ShowRecentCalls(false);
    if (auto s = Station()) s->MakeCall2(number);
}

}  // namespace zarn::app
