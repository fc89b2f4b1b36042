#pragma once

namespace tamrik::ui {

// Registers the home page's, the import sheet's and the shell's view models
// under Tamrik.Native (once per process).
void registerHomeTypes();

}  // namespace tamrik::ui
