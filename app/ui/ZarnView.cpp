/*
 * Builds the phone window from the layout table, dresses it with skin pictures and captions, and
 * turns presses and messages into actions. The constructor creates the widgets; OnInitialUpdate,
 * called afterwards, sets the idle state, lays everything out and starts supervision and hot keys
 * last. Batches of messages arrive in customEvent and sent ones in OnSentMessage. Both go through
 * OnStationMessage, which offers each message to the call code before it handles skin, text and
 * registration messages itself. Once CloseView has set m_closed, messages are dropped.
 */
#include "ZarnView.h"

#include <QPainter>
#include <QResizeEvent>

#include "DeviceModel.h"
#include "HotKeyGlue.h"
#include "Paths.h"
#include "Settings.h"
#include "SkinButton.h"
#include "SkinFolder.h"
#include "SkinLabel.h"
#include "Skinny.h"
#include "StationMessages.h"
#include "StatusIcon.h"
#include "ViewMessages.h"
#include "ViewSupervision.h"
#include "ZarnApp.h"

namespace zarn::app {
namespace {

using zarn::platform::LPARAM;
using zarn::platform::LRESULT;
using zarn::platform::WindowMessage;

constexpr uint32_t kNoSkinBackground = 0xE6AAAA;
constexpr int kPictureCallIdle = 152;
constexpr int kPictureVoiceMailNone = 151;
constexpr int kPictureBatteryFull = 222;
constexpr int kPictureSignalNone = 249;

// Red sits in the low byte, the reverse of Qt's own 0xRRGGBB order. 0xE6AAAA therefore gives red
// 170, green 170 and blue 230, a light blue; handing the number to QColor directly would swap red
// and blue.
QColor FromColorRef(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

QString Text(const std::string& key) { return QString::fromStdString(theApp.GetString(key)); }

}  // namespace

CZARNView::CZARNView(CSettings& settings, IStationHost& host, std::function<void(int)> onCommand,
                     QWidget* parent)
    : QWidget(parent),
      m_settings(settings),
      m_host(host),
      m_onCommand(std::move(onCommand)),
      m_oemInfo(zarn::platform::DeviceModel()),
      m_window(this, [this](const WindowMessage& m) { return OnSentMessage(m); }) {
    // Qt skips erasing the widget before a paint, so paintEvent has to cover the whole rectangle;
    // both of its branches do.
    setAttribute(Qt::WA_OpaquePaintEvent);
    CreateControls();
    CRegistryKey key = m_settings.OpenKey();
    // The string is written straight back after the read, so 7960 is what gets stored when the
    // read leaves deviceType unchanged.
    std::string deviceType = "7960";
    key.GetString("sDeviceType", deviceType);
    key.SetString("sDeviceType", deviceType);
}

// CloseView runs first, so the hot keys and the supervision stop while the members they use still
// exist. If the view was already closed, it returns at once.
CZARNView::~CZARNView() {
    CloseView();
    m_window.Close();
}

// The view is the Qt parent of each widget and deletes it; the maps hold plain pointers for lookup
// by id.
void CZARNView::CreateControls() {
    const QColor buttonColour1 = FromColorRef(0xC0C0C0), buttonColour2 = Qt::black;
    for (const ControlSpec& spec : ViewControls()) {
        QWidget* w = nullptr;
        switch (spec.kind) {
            case ControlKind::Label: {
                auto* label = new CSkinLabel(Qt::black, FromColorRef(0x00FF00), this);
                m_labels[spec.id] = label;
                w = label;
                break;
            }
            case ControlKind::Icon: {
                auto* icon = new CStatusIcon(this);
                m_icons[spec.id] = icon;
                w = icon;
                break;
            }
            case ControlKind::FunctionButton:
            case ControlKind::KeypadButton: {
                auto* button = new CSkinButton(buttonColour1, buttonColour2, this);
                m_buttons[spec.id] = button;
                // Copied so that the lambda keeps the id by value and does not depend on the
                // loop's reference.
                int id = spec.id;
                connect(button, &QAbstractButton::clicked, this, [this, id] {
                    // Keypad ids, Send, Clear and the three frame commands are tested first. The
                    // rest is offered to OnCallButton, and an id that it does not take is only
                    // traced.
                    if (id >= kKey1 && id <= kKeyPound)
                        PressKeypad(id);
                    else if (id == kSend)
                        OnButtoncall();
                    else if (id == kClear)
                        Backspace();
                    else if (id == kSpeedDial || id == kCallLog || id == kDirectory)
                        m_onCommand(id == kSpeedDial ? 32787 : id == kCallLog ? 32796 : 32786);
                    else if (!OnCallButton(id))
                        theApp.TraceF("View button %d", id);
                });
                button->Enable(spec.enabled);
                w = button;
                break;
            }
        }
        // PositionButtons finds the widget again by this name, so it must stay the plain decimal
        // id.
        w->setObjectName(QString::number(spec.id));
        w->setVisible(spec.visible);
    }
    // Must follow the loop, and the layout table must contain both ids: operator[] would insert a
    // null pointer for a missing one. CreateCallControls looks up labels and icons too, so it also
    // comes after the loop.
    connect(m_labels[kProfile], &CSkinLabel::clicked, this, [this] { OnProfileLabel(); });
    connect(m_icons[kBatteryIcon], &CStatusIcon::clicked, this, [this] { OnBatteryIcon(); });
    CreateCallControls();
}

// Gives null for an unknown id. Many callers use the result unchecked, so the ids they pass must
// stay in the layout table.
CSkinButton* CZARNView::Button(int id) const {
    auto it = m_buttons.find(id);
    return it == m_buttons.end() ? nullptr : it->second;
}
CSkinLabel* CZARNView::Label(int id) const {
    auto it = m_labels.find(id);
    return it == m_labels.end() ? nullptr : it->second;
}
CStatusIcon* CZARNView::Icon(int id) const {
    auto it = m_icons.find(id);
    return it == m_icons.end() ? nullptr : it->second;
}

void CZARNView::OnInitialUpdate() {
    LoadLanguageTexts();
    for (int id : KeypadIds()) Button(id)->Enable(true);
    Button(kAnswer)->SetText(Text("idButtonAnswer"), 5, true);
    Button(kAnswer)->Enable(false);
    for (int id : {kSend, kClear, kGroupPickup, kMute}) Button(id)->Enable(true);
    for (int id : {kHold, kTransfer, kConference, kPark}) Button(id)->Enable(false);
    // Key-switch mode swaps four buttons for four others. Flash starts disabled because there is
    // no call yet, while the three that run frame commands work at once.
    if (m_settings.App()->m_bKeySwitchMode) {
        for (int id : {kTransfer, kConference, kGroupPickup, kPark}) Button(id)->hide();
        for (int id : {kFlash, kSpeedDial, kCallLog, kDirectory}) Button(id)->show();
        Button(kFlash)->Enable(false);
        for (int id : {kSpeedDial, kCallLog, kDirectory}) Button(id)->Enable(true);
    }
    Button(kMute)->hide();
    // The arguments are two pairs of time and image; the idle icons fill in only the first image.
    Icon(kCallIcon)->SetIcons(0, kPictureCallIdle, 0, 0);
    Icon(kVoiceMailIcon)->SetIcons(0, kPictureVoiceMailNone, 0, 0);
    Icon(kBatteryIcon)->SetIcons(0, kPictureBatteryFull, 0, 0);
    Icon(kSignalIcon)->SetIcons(0, kPictureSignalNone, 0, 0);
    PositionButtons();
    auto app = m_settings.App();
    LoadSkin(app->m_sSkin);
    SetKeypadTextColor(app->m_sDpColor);
    SetFunctionTextColor(app->m_sFnColor);
    // Started after the widgets have their captions, places and skin, so that a message from the
    // station finds them ready.
    StartSupervision();
    StartHotKeys();
}

void CZARNView::PositionButtons() {
    // Stored first because the captions and rectangles below are chosen by it, and resizeEvent
    // compares against it.
    m_orientation = OrientationFor(width(), height(), m_oemInfo);
    theApp.Trace(IsPortrait(m_orientation) ? "Screen orientations: PORTRAIT"
                                           : "Screen orientations: LANDSCAPE");
    for (int id : KeypadIds()) {
        if (auto caption = KeypadCaption(id, m_orientation))
            Button(id)->SetText(QString::fromStdString(caption->text), caption->topInset,
                                caption->centred);
    }
    for (const ControlSpec& spec : ViewControls()) {
        Rect r = IsPortrait(m_orientation) ? spec.portrait : spec.landscape;
        // Only direct children are searched, so an equal name deeper in the widget tree cannot
        // match. A table entry without a widget is skipped.
        if (QWidget* w = findChild<QWidget*>(QString::number(spec.id), Qt::FindDirectChildrenOnly))
            w->setGeometry(r.x, r.y, r.width, r.height);
    }
    if (zarn::platform::DeviceModelContainsUpper(m_oemInfo, {"SYMBOL MC50"}))
        Icon(kSignalIcon)->hide();
    // Both start hidden at each layout; SetForwardIcon shows the forward icon when forwarding is
    // on.
    Icon(kSpareIcon)->hide();
    Icon(kForwardIcon)->hide();
    ShowProfileName();
}

void CZARNView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The table has one fixed rectangle per orientation, so a resize that keeps the orientation
    // has nothing to move.
    if (OrientationFor(width(), height(), m_oemInfo) != m_orientation) PositionButtons();
}

void CZARNView::LoadSkin(const std::string& name) {
    auto folder = SkinFolder(name);
    if (!folder) {
        theApp.TraceF("Skin name refused: %s", name.c_str());
        return;
    }
    // A missing file gives a null pixmap, which the code below tests for instead of treating it as
    // an error.
    auto image = [&](const char* file) {
        QPixmap p;
        std::string path = *folder + "/" + file + ".png";
        if (zarn::platform::FileExists(path)) p.load(QString::fromStdString(path));
        return p;
    };
    QPixmap function = image("function"), dialpad = image("dialpad");
    // One of the two button pictures is enough. With neither, the method returns before it changes
    // anything, so the earlier skin stays in use.
    if (function.isNull() && dialpad.isNull()) {
        theApp.TraceF("Skin not found: %s", name.c_str());
        return;
    }
    m_skinLoaded = true;
    // The background is optional: when it is null, paintEvent fills the window with the plain
    // colour.
    m_background = image("background");
    for (int id : KeypadIds()) Button(id)->SetBitmaps(dialpad, dialpad);
    for (int id : FunctionButtonIds()) Button(id)->SetBitmaps(function, function);
    update();
}

void CZARNView::SetKeypadTextColor(const std::string& colourName) {
    QColor c = FromColorRef(ColorFromName(colourName));
    for (int id : KeypadIds()) Button(id)->SetTextColor(c);
}

void CZARNView::SetFunctionTextColor(const std::string& colourName) {
    QColor c = FromColorRef(ColorFromName(colourName));
    for (int id : FunctionButtonIds()) Button(id)->SetTextColor(c);
}

void CZARNView::LoadLanguageTexts() {
    RelabelHotKeyFunctions(theApp.Strings());
    // As in PositionButtons, 5 is the top inset and true centres the caption.
    for (const CaptionKey& k : ButtonCaptionKeys()) Button(k.id)->SetText(Text(k.key), 5, true);
}

void CZARNView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The picture is stretched over the window without its last column and row: from 240 by 320
    // pixels, 239 by 319 are used.
    if (m_skinLoaded && !m_background.isNull())
        p.drawPixmap(rect(), m_background,
                     QRect(0, 0, m_background.width() - 1, m_background.height() - 1));
    else
        p.fillRect(rect(), FromColorRef(kNoSkinBackground));
}

void CZARNView::customEvent(QEvent* event) {
    if (event->type() == CStationMessageEvent::EventType()) {
        // One event can carry several messages; they are handled in the order in which they are
        // stored.
        for (const WindowMessage& m : static_cast<CStationMessageEvent*>(event)->Messages())
            OnStationMessage(m);
    }
}

void CZARNView::OnStationMessage(const WindowMessage& m) {
    if (m_closed) return;
    // The call code goes first, and a message it takes does not reach the switch below.
    if (OnCallMessage(m)) return;
    QString text = QString::fromStdString(m.text);
    switch (m.msg) {
        case WM_SKINNY_STATUS_TEXT:
            Label(kStatus)->SetText(text);
            break;
        case WM_SKINNY_PROMPT_TEXT:
            Label(kPrompt)->SetText(text);
            break;
        case WM_SKINNY_LINE_TEXT:
            Label(m.wParam == 0 ? kLine1 : kLine2)->SetText(text);
            break;
        case WM_SKINNY_CALL_DURATION:
            Label(kDuration)->SetText(text);
            break;
        case WM_RESET_SKINNY:
            OnResetSkinny(m.lParam);
            break;
        case WM_HOTKEY:
            if (m_hotKeys) m_hotKeys->OnHotKey(m.wParam, m.lParam);
            break;
        case WM_APPLY_SKIN:
            // The message only says that something changed; the skin name, like the colours below,
            // is read again from the settings.
            LoadSkin(m_settings.App()->m_sSkin);
            break;
        case WM_APPLY_FUNCTION_TEXT_COLOR:
            SetFunctionTextColor(m_settings.App()->m_sFnColor);
            break;
        case WM_APPLY_KEYPAD_TEXT_COLOR:
            SetKeypadTextColor(m_settings.App()->m_sDpColor);
            break;
        case WM_REFRESH_NAT_PORT:
        case WM_SKINNY_REGISTERED:
            OnSupervisionMessage(m);
            break;
        default:
            theApp.TraceF("View message 0x%X", m.msg);
            break;
    }
}

LRESULT CZARNView::OnSentMessage(const WindowMessage& m) {
    OnStationMessage(m);
    return 0;
}

// The raw pointer handed to `use` is null without a station and must not be kept after the call
// returns.
void CZARNView::WithStation(const std::function<void(CSkinny*)>& use) {
    std::shared_ptr<CSkinny> station = Station();  // kept alive while `use` runs
    use(station.get());
}

void CZARNView::OnRegistrationSettingsChanged() {
    // Sent as a message so that the reset takes the same route as other requests and is dropped
    // once the view is closed.
    zarn::platform::PostMessage(Handle(), WM_RESET_SKINNY, 0, 1);
}

void CZARNView::CloseView() {
    if (m_closed) return;
    // Set before anything stops, so messages that arrive during the shutdown are ignored and a
    // second call does nothing.
    m_closed = true;
    if (m_hotKeys) m_hotKeys->Stop();
    if (m_supervision) m_supervision->Close();
    theApp.Trace("View closed");
}

bool CZARNView::IsCallManagerExpress() const {
    auto station = Station();
    return station && station->IsCallManagerExpress();
}

}  // namespace zarn::app
