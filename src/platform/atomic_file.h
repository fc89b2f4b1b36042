#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <string_view>
#include <vector>

namespace tamrik {

// Replaces a file's whole content so that a reader (or the next start after a
// crash) sees either the old or the new content, never a torn mix: the bytes go
// to a temporary file in the same folder, created owner-only (0600) from the
// first moment, which is flushed to disk and then renamed over the target.
//
// beforeRename is a seam for tests: returning false abandons the write at the
// point a crash would hurt most, leaving the temporary file behind.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                         const std::function<bool()>& beforeRename = {});
// The same with the content given in pieces, written one after another.
bool writeFileAtomically(const QString& path, const std::vector<std::string_view>& pieces, QString* error = nullptr,
                         const std::function<bool()>& beforeRename = {});

// Removes temporary files an interrupted writeFileAtomically left next to path.
void removeStaleTempFiles(const QString& path);

}  // namespace tamrik
