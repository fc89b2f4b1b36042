#pragma once

class QQuickWindow;

namespace tamrik {

// For start-up timings of the whole process: when the environment variable
// TAMRIK_QUIT_AFTER_FIRST_FRAME is set, the window's first frame is noted on
// stderr with what the process's memory holds, and the application quits that
// many milliseconds later (at once when the value is empty or 0), noting the
// memory again. Without the variable this does nothing.
void quitAfterFirstFrameIfAsked(QQuickWindow* window);

}  // namespace tamrik
