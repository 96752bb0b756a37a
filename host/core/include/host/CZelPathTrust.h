// Whether a file, and every folder above it, is safe from users other than this process's own.
#pragma once

#include <optional>
#include <string>

namespace nxzel::host {

// Why a user other than this process's effective user or root could change
// what path names, or nothing when none could. Looked at: the file path
// resolves to and every folder above it up to "/", and each symbolic link on
// the way. Each must belong to this process's user or root; the file must
// not be writable by its group or others, nor may the folder that holds it,
// sticky or not (others could add files beside it there, such as a journal
// that a database plays back into the file); a folder further up that others
// may write is accepted only when it is sticky (as /tmp), where an entry's
// owner alone (with the folder's owner and root) may rename or remove it. The answer names the
// first path that fails and why ("the folder "/srv/zel" may be written by others (mode 0777)"); a
// path that cannot be looked at fails with the system's reason.
std::optional<std::string> zelOthersMayChange(const std::string& path);

}  // namespace nxzel::host
