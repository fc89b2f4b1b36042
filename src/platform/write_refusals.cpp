#include "platform/write_refusals.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTextStream>

namespace tamrik {

WriteRefusals& WriteRefusals::instance() {
  static WriteRefusals* refusals = [] {
    auto* made = new WriteRefusals;  // lives as long as the process
    // Its word is delivered on the application's thread, whoever asks first.
    if (QCoreApplication::instance()) made->moveToThread(QCoreApplication::instance()->thread());
    return made;
  }();
  return *refusals;
}

void WriteRefusals::report(const QString& what) {
  if (m_any.exchange(true)) return;
  QTextStream(stderr) << "Tamrik: " << what << " could not be stored; " << kWriteRefusedText << "\n";
  QMetaObject::invokeMethod(this, [this] { emit firstRefused(); }, Qt::QueuedConnection);
}

bool WriteRefusals::takeNotice() { return m_any.load() && !m_noticeTaken.exchange(true); }

}  // namespace tamrik
