// The view's profile menu (label 1031) and the battery icon (1073).
#include <QActionGroup>
#include <QMenu>

#include "Settings.h"
#include "SkinLabel.h"
#include "ZarnApp.h"
#include "ZarnView.h"

namespace zarn::app {

void CZARNView::ShowProfileName() {
    Label(kProfile)->SetText(" " + QString::fromStdString(m_settings.Frame()->m_sProfile));
}

void CZARNView::OnProfileLabel() {
    std::vector<std::string> names;
    // Without a store the list stays empty, and the menu is still filled and shown.
    if (auto store = m_settings.Store())
        names = store->EnumSubkeys(zarn::platform::RegRoot::CurrentUser,
                                   {kKeySoftware, kKeyVendor, kKeyProduct, "Profiles"});
    m_profileMenu.Fill(names, m_settings.Frame()->m_sProfile,
                       theApp.GetString("idDlgProfilesConfigure"));
    QMenu menu(this);
    // Qt action groups are exclusive by default, so the checkable profile entries behave as radio
    // buttons; the configure entry stays outside as a plain command. The menu owns the group, so
    // both go together.
    auto* group = new QActionGroup(&menu);
    for (const ProfileMenuItem& item : m_profileMenu.Items()) {
        if (item.IsSeparator()) {
            menu.addSeparator();
            continue;
        }
        // '&' would mark a shortcut letter in a menu text.
        QAction* action =
            menu.addAction(QString::fromStdString(item.text).replace('&', QStringLiteral("&&")));
        // The id travels with the action, so the choice is matched by number and not by the text,
        // which the escaping may have changed.
        action->setData(item.id);
        if (item.id != kIdProfilesConfigure) {
            action->setCheckable(true);
            action->setChecked(item.checked);
            group->addAction(action);
        }
    }
    // The chosen command runs after the menu has gone.
    if (QAction* chosen = menu.exec(Label(kProfile)->mapToGlobal(QPoint(1, 16))))
        OnProfileSelected(chosen->data().toInt());
}

void CZARNView::OnProfileSelected(int id) {
    if (id == kIdProfilesConfigure) {
        if (m_profileHooks.configure) m_profileHooks.configure();
        // The name is read after configure returns, so a profile changed there is the one loaded.
        if (m_profileHooks.load) m_profileHooks.load(m_settings.Frame()->m_sProfile);
    } else if (auto name = m_profileMenu.ProfileFor(id)) {
        if (m_profileHooks.load) m_profileHooks.load(*name);
    } else {
        // An id without a profile loads nothing and leaves the label alone.
        return;
    }
    ShowProfileName();
}

void CZARNView::OnBatteryIcon() {
    theApp.Trace("CZARNView::OnBatteryIcon - power control panel not present");
}

}  // namespace zarn::app
