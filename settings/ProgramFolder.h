#pragma once
#include <QString>

#include <functional>

// The folder that holds the program's executable, without a trailing separator, and the folder
// where the settings file and the snapshot live: the program folder whenever it is the user's own
// to write (a per-user install, a build folder), so every existing install goes on finding its
// files; otherwise (a package in /usr, run by any user, root included)
// $XDG_CONFIG_HOME/TavloMonitor, else ~/.config/TavloMonitor.
namespace ProgramFolder {
QString path();
// Tests point the program at a temporary folder instead of the one beside the test binary.
void setPathForTesting(const QString& folder);

// Where settings.ini and tavlo_top.txt live, decided anew at every call.
QString filesFolder();
// Whether filesFolder() is the program folder.
bool filesBesideProgram();
// $XDG_CONFIG_HOME/TavloMonitor (a relative one counts as unset), else ~/.config/TavloMonitor;
// empty when neither can be found.
QString userFilesFolder();
// Makes the user's folder (0700) when the files go there; true when there is nothing to make.
// Kept apart from filesFolder() so that asking where the files are never creates anything.
bool prepareFilesFolder();

// A settings file beside a program whose folder is not the user's (a read-only folder, an
// installed program that an earlier version kept it beside) is not left unread: when the user's
// folder has none yet, it is copied there (0600), so what it holds is used and changes can be
// written. The path it was copied from, or empty when there was nothing to copy or it could not be
// copied.
QString adoptSettingsBesideProgram();

// Whether a folder is the user's own to write. By default: it lies outside /usr, the user owns
// it, and the kernel lets the user create files in it (access(2)); so root, who may write
// anywhere, still keeps nothing in an installed program's folder. Tests replace the whole
// answer, since as root no folder of theirs can be made unwritable; an empty function brings
// the default back.
void setWritableCheckForTesting(std::function<bool(const QString& folder)> check);
}  // namespace ProgramFolder

namespace basMain {
// The settings file's full path, built anew at every call: the one in filesFolder(); but while
// that does not exist, a readable one beside a program outside /usr, so that it is read where it
// is (and a change that cannot be written there is said as any failed write is).
QString SettingsFilePath();
// The snapshot's full path: the page text last recorded, in filesFolder() beside the settings.
QString SnapshotFilePath();
}  // namespace basMain
