#pragma once

#include <QStringList>

namespace tamrik::bench {

// `tamrik-bench-ui --start ...`: whole-process start-up figures (start_figures.cpp).
int startFigures(const QStringList& args);

}  // namespace tamrik::bench
