#pragma once

#include <QString>

namespace tamrik {

// Everything the process creates from here on is for its user alone: folders
// 0700, files 0600, whoever writes them (our own writers, Qt, the helpers we
// start). Called first thing in main, before any file is written.
void createFilesOwnerOnly();

// Creates the folder (and its parents) owner-only, or narrows it to 0700 when it
// was found open to others. True when the folder exists afterwards.
bool ensureOwnerOnlyFolder(const QString& path);

}  // namespace tamrik
