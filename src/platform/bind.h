// The parts of binding app::Options that are the same on every system; the
// system's own desktop, capture and injector are made in bind_linux.cpp and
// bind_windows.cpp.
#pragma once

#include <string>

#include "app/settings/node_options.h"

namespace platform {

// Empties the fields that only a run on the real desktop gets: the capture,
// the injector, the desktop and every operation filled from it.
void ClearDesktop(app::Options& o);

// The input stand-ins of a dry run over the capture the caller chose: the
// dry injector, and the local input played from the file `script` (UTF-8;
// tests set it) when not empty.
void BindDryStandIns(app::Options& o, const std::string& script);

// Fills the Options' old operation fields from o.Desk, leaving empty those
// the desktop does not offer (its Can... answers) and those no desktop
// offers yet (VirtualFront, FinderFolder, FileProgress). Every field is set
// or emptied, so nothing stale stays.
//
// FIXME: this goes, with the fields, once the node reads o.Desk itself.
void FillLegacyOptions(app::Options& o);

}  // namespace platform
