#include "platform/termination_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

namespace tamrik {

// This host sends none of the signals: nothing is installed.
TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {}

TerminationSignals::~TerminationSignals() = default;

void TerminationSignals::onSignal() { QCoreApplication::quit(); }

}  // namespace tamrik
