#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace tamrik {

// The throwing form of platform/atomic_file.h's writeFileAtomically: replaces a
// file's content so that a crash at any moment leaves either the old or the new
// content (owner-only, like every file that helper writes). Creates missing
// folders. beforeReplace, when given and returning false, stops before the
// rename (tests use it to stand for a crash) and leaves no temporary file.
// Throws AppError on failure. Include only one of the two headers in a file: a
// call with two arguments would fit both.
void writeFileAtomically(const QString& path, const QByteArray& bytes,
                         const std::function<bool()>& beforeReplace = {});

}  // namespace tamrik
