#pragma once
// Copying an exported FS25 item folder into a mod folder, never replacing a file unasked.

#include <atomic>
#include <string>

namespace twk {

// What a staging that failed met: a target that exists while `overwrite` is off (the one
// failure that asks before trying again), a stop request, or anything else.
enum class StageFailure { none, wouldOverwrite, cancelled, other };

// Copies every regular file below `exportFolder`/`itemFolder` to the same place below
// `modFolder`/`itemFolder`. `itemFolder` is relative text such as "placeables/barn"; it is
// refused when empty, absolute or holding ".." anywhere, and so is a mod folder holding "..".
// Without `overwrite` every target is checked before anything is copied, and an existing one
// fails with "would overwrite <target> (confirm overwrite to replace it)" (StageFailure::
// wouldOverwrite). A folder inside the mod folder on the way to a target that is a
// symbolic link is refused ("<path> is a symbolic link; refusing to stage through it"); a
// target that is a link is replaced by the copy, never written through. Files of the target
// without a source counterpart stay. All files go in place together: returns false with the
// reason in `error` ("cannot copy <source>: ...", "cannot write <target>: ...", "cancelled"
// when `cancel`, which may be null, is set before the files go in place: it is looked at
// between files and between the MiB of one) and then every target is as it was. `failure`
// (may be null) says which kind of failure it was; none on success.
bool stageIntoModFolder(const std::string& exportFolder, const std::string& itemFolder, const std::string& modFolder,
                        bool overwrite, std::string& error, const std::atomic<bool>* cancel = nullptr,
                        StageFailure* failure = nullptr);

} // namespace twk
