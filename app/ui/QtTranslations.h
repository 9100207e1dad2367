#pragma once
// Qt's own texts (the standard dialog buttons and the like) in the phone's
// language, from the translations that Qt ships.
#include <QLocale>
#include <string>

namespace zarn::app {

// The locale of a language folder name, "<Language>_<Territory>" in English
// words ("German_Germany"); the C locale for a name Qt does not know.
QLocale LocaleOfLanguage(const std::string& language);

// Replaces the Qt translation in use by the one for `language`; English, an
// unknown language or a missing translation leaves Qt's English texts.
// True when a translation was installed.
bool ApplyQtTranslations(const std::string& language);

}  // namespace zarn::app
