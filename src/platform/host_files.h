#pragma once

#include <QByteArray>
#include <QString>
#include <span>
#include <string_view>

namespace tamrik {

// The file calls the stores make beneath Qt's file classes: durable writes, and
// reads through a descriptor that keeps one version of a file readable after a
// rename replaced it. One implementation per host.

// Writes the pieces, one after another, into a new file in `folder` named
// `prefix` and six more characters, which is for the owner alone (0600) from
// its first moment, and flushes it to disk. On success `written` names the new
// file; on failure nothing is left behind and `error` says which step failed.
bool writeOwnerOnlyFile(const QString& folder, const QString& prefix, std::span<const std::string_view> pieces,
                        QString* written, QString* error);
// Renames `from` over `to` and makes the rename itself durable. On failure
// `from` is removed and `error` says why.
bool renameDurably(const QString& from, const QString& to, QString* error);

// What tells one version of a file from another without reading it: a rename
// into place brings a new file (device and inode), an edit in place changes the
// size or the change time.
struct FileStamp {
  bool exists = false;
  quint64 device = 0;
  quint64 inode = 0;
  qint64 size = 0;
  qint64 changedNs = 0;
  qint64 modifiedNs = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stampOfFile(const QString& path);

// A descriptor for reading, or -1; closed with closeFile.
int openForReading(const QString& path);
void closeFile(int descriptor);
FileStamp stampOfOpenFile(int descriptor);
// Everything from the descriptor's position to the end, appended to out.
bool readToEnd(int descriptor, QByteArray& out);
// Exactly size bytes from offset; false when fewer could be read.
bool readAt(int descriptor, qint64 offset, char* into, size_t size);

}  // namespace tamrik
