#pragma once

class QQmlEngine;

namespace tamrik::ui {

// The root page every start loads.
inline constexpr const char* kMainQmlUrl = "qrc:/ui/qml/Main.qml";

// Registers the view-model types the pages use with the engine, before any page loads.
void registerUiTypes(QQmlEngine& engine);

}  // namespace tamrik::ui
