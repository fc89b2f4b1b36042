#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace tamrik {

// The content of one write: a single block, or pieces written one after another
// (a large store writes its parts without joining them first). It views the
// caller's bytes, which outlive the call.
class FileContent {
 public:
  FileContent(const QByteArray& bytes) : m_block(bytes.constData(), size_t(bytes.size())), m_pieces(&m_block, 1) {}
  FileContent(const char* text) : m_block(text), m_pieces(&m_block, 1) {}
  FileContent(const std::vector<std::string_view>& pieces) : m_pieces(pieces) {}
  FileContent(const FileContent&) = delete;
  FileContent& operator=(const FileContent&) = delete;
  std::span<const std::string_view> pieces() const { return m_pieces; }

 private:
  std::string_view m_block;
  std::span<const std::string_view> m_pieces;
};

// How a writeFileAtomically ended. Tests true when the new content is in place.
struct AtomicWrite {
  QString path;
  bool ok = false;
  bool abandoned = false;  // the beforeRename seam stopped it
  QString error;           // on failure: the step that failed and why

  explicit operator bool() const { return ok; }
  // For the callers whose failures travel as exceptions: throws AppError
  // naming the file ("Cannot write <name>: <why>", or "Write of <name> stopped
  // before replace" when abandoned); does nothing after a success.
  void throwIfFailed() const;
};

// Replaces a file's whole content so that a reader (or the next start after a
// crash) sees either the old or the new content, never a torn mix: the bytes go
// to a temporary file in the same folder (created, with missing folders, as
// needed), owner-only (0600) from the first moment, which is flushed to disk and
// then renamed over the target. On a failure (a full disk among them) the
// target is as before and no temporary file is left.
//
// beforeRename is a seam for tests: returning false abandons the write at the
// point a crash would hurt most, leaving the temporary file behind as the crash
// would; removeStaleTempFiles sweeps it.
[[nodiscard]] AtomicWrite writeFileAtomically(const QString& path, const FileContent& content,
                                              const std::function<bool()>& beforeRename = {});

// Removes temporary files an interrupted writeFileAtomically left next to path.
void removeStaleTempFiles(const QString& path);

}  // namespace tamrik
