#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>

#include "servers/models/server.h"

namespace tamrik {

using ServerParser = std::function<QList<Server>(const QString&)>;

// Reads a subscription body on a worker thread and resumes the awaiting
// coroutine on its own thread, so that a large body never holds up the event
// loop (the window stays live, and time limits around the import still fire).
// Only the body and the servers cross threads: both are values, and the parser
// (VlessImport::parseServers unless another is given) is a pure function that
// touches no Qt object. A parser that throws gives the empty list.
QCoro::Task<QList<Server>> parseServersOffThread(QString body, ServerParser parser = {});

}  // namespace tamrik
