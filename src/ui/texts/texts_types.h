#pragma once

// The texts' table for the module Tamrik.Texts (which the module Tamrik
// imports for its pages): the pages read it through the singleton L10n
// (L10n.qml). A module of its own, so that L10n.qml and the module's other
// singleton, Theme, do not import each other.

#include <QQmlEngine>

#include "app/l10n/app_localizations_model.h"

namespace tamrik::ui::qml {

struct LocalizationsSingleton {
  Q_GADGET
  QML_FOREIGN(tamrik::AppLocalizationsModel)
  QML_NAMED_ELEMENT(Localizations)
  QML_SINGLETON

 public:
  static AppLocalizationsModel* create(QQmlEngine* engine, QJSEngine* js) {
    return AppLocalizationsModel::create(engine, js);
  }
};

}  // namespace tamrik::ui::qml
