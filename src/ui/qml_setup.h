#pragma once

class QQmlEngine;

namespace tamrik::ui {

// Where the module `Tamrik` lies in the resources, and the root page every start loads.
inline constexpr const char* kQmlModuleUrl = "qrc:/qt/qml/Tamrik/";
inline constexpr const char* kMainQmlUrl = "qrc:/qt/qml/Tamrik/Main.qml";

// Readies the engine for the pages, before any page loads: the module `Tamrik`
// on its import path and the image providers. The services come with
// installAppViewContext.
void registerUiTypes(QQmlEngine& engine);

}  // namespace tamrik::ui
