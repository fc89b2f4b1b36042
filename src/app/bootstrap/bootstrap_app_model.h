#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "app/bootstrap/bootstrap_result.h"
#include "common/async.h"

namespace tamrik {

// The start-up view's side in C++: runs the bootstrap once, holds its result
// while the progress screen shows, and hands the forced-update dialog its texts.
// The dialog is offered at most once per run, after the application view's
// first frame, and never after a failed bootstrap.
class TamrikBootstrapAppModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool done READ done NOTIFY doneChanged)
  Q_PROPERTY(bool startupHadErrors READ startupHadErrors NOTIFY doneChanged)
  Q_PROPERTY(bool updateRequired READ updateRequired NOTIFY doneChanged)
  Q_PROPERTY(QString updateTitle READ updateTitle NOTIFY doneChanged)
  Q_PROPERTY(QString updateMessage READ updateMessage NOTIFY doneChanged)
  Q_PROPERTY(QString updateLaterLabel READ updateLaterLabel NOTIFY doneChanged)
  Q_PROPERTY(QString updateButtonLabel READ updateButtonLabel NOTIFY doneChanged)

 public:
  using Bootstrap = std::function<QCoro::Task<TamrikBootstrapResult>()>;
  explicit TamrikBootstrapAppModel(QObject* parent = nullptr);

  // Starts the bootstrap; later calls do nothing.
  void run(Bootstrap bootstrap);
  // Sets the result directly (a test's, or one already known).
  void finish(TamrikBootstrapResult result);

  bool done() const { return m_done; }
  bool startupHadErrors() const { return m_result.startupHadErrors; }
  const TamrikBootstrapResult& result() const { return m_result; }
  bool updateRequired() const;
  QString updateTitle() const;
  QString updateMessage() const;
  QString updateLaterLabel() const;
  QString updateButtonLabel() const;

  // The view calls this after its first frame: true the one time the dialog
  // should open (an update was found and the dialog was not offered yet).
  Q_INVOKABLE bool takeForcedUpdateDialog();
  bool forcedUpdateDialogScheduled() const { return m_dialogScheduled; }
  // The dialog's update button: opens the update's address (or the store page).
  Q_INVOKABLE bool openStore();

 signals:
  void doneChanged();

 private:
  QCoro::Task<> runOnce(Bootstrap bootstrap);

  bool m_started = false;
  bool m_done = false;
  bool m_dialogScheduled = false;
  TamrikBootstrapResult m_result;
  ForcedUpdateDialogContent m_content;
};

}  // namespace tamrik
