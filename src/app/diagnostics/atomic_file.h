#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace tamrik {

// Replaces a file's content so that a crash at any moment leaves either the old
// or the new content: the bytes go to a temporary file beside it, are flushed to
// disk, and the temporary file is renamed over the target. Creates missing
// folders. beforeReplace, when given and returning false, stops before the
// rename (tests use it to stand for a crash). Throws AppError on failure.
void writeFileAtomically(const QString& path, const QByteArray& bytes,
                         const std::function<bool()>& beforeReplace = {});

}  // namespace tamrik
