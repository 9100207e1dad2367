/*
 * Finds the QLocale of a language folder name by comparing it with Qt's English names, then loads
 * the matching qtbase catalogue and installs it in the application. One translator at a time is
 * held in a function-local static, so a change of language first takes the old one out. That
 * static has no lock, so calls belong on the application's thread.
 */
#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include "ZarnApp.h"

namespace zarn::app {

QLocale LocaleOfLanguage(const std::string& language) {
    const QString name = QString::fromStdString(language);
    const qsizetype split = name.indexOf('_');
    const QString languageName = split < 0 ? name : name.left(split);
    // Only the first underscore splits: "English_United_States" gives "English" and "United
    // States", as Qt's names are written with spaces.
    const QString territoryName = split < 0 ? QString() : name.mid(split + 1).replace('_', ' ');
    for (int l = QLocale::C + 1; l <= QLocale::LastLanguage; ++l) {
        const auto code = static_cast<QLocale::Language>(l);
        if (QLocale::languageToString(code).compare(languageName, Qt::CaseInsensitive) != 0)
            continue;
        QLocale::Territory territory = QLocale::AnyTerritory;
        for (int t = QLocale::AnyTerritory + 1; t <= QLocale::LastTerritory; ++t) {
            const auto candidate = static_cast<QLocale::Territory>(t);
            if (QLocale::territoryToString(candidate).compare(territoryName, Qt::CaseInsensitive) ==
                0) {
                territory = candidate;
                break;
            }
        }
        // An unknown or absent territory still gives the language, with AnyTerritory, and Qt picks
        // the territory.
        return QLocale(code, territory);
    }
    return QLocale::c();
}

bool ApplyQtTranslations(const std::string& language) {
    // Owned by the application object; gone with it.
    static QPointer<QTranslator> installed;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    if (installed) {
        // Taken out before the checks below, so that English or a failed load leaves no old texts
        // behind; the delete also nulls the QPointer.
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    const QLocale locale = LocaleOfLanguage(language);
    if (locale.language() == QLocale::C || locale.language() == QLocale::English) return false;
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(app);
    if (!translator->load(locale, "qtbase", "_", dir)) {
        theApp.TraceF("Qt translations for %s not found in %s", language.c_str(),
                      dir.toStdString().c_str());
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

}  // namespace zarn::app
