#pragma once
// The one place that chooses the free fonts standing in for the ones the
// phone was designed with: a Times-metric serif for the skin buttons and
// labels, a sans-serif for lists and menus.
#include <QFont>

namespace zarn::app {

// Bold serif of the skin buttons and labels (14-pixel cell, 6-pixel average width).
QFont SkinFont();
// Sans-serif of the recent-calls list and the menus.
QFont ListFont();

}  // namespace zarn::app
