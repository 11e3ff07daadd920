#pragma once
// The temporary files being written, registered so that SIGINT, SIGTERM or
// SIGHUP removes them before the process dies: an interrupted command leaves
// no half-written file behind.

#include <string>

namespace vandrel::tools {

struct TemporarySlot;  // an entry of the registry the signal handler reads

// Installs the handler for SIGINT, SIGTERM and SIGHUP, once; a signal the
// process was started with ignored (nohup) stays ignored.
void install_cleanup_handlers();

// The slot now holding `path`; null only when no memory is left for a new
// block (the caller then fails rather than leave a file a signal would
// strand). The caller blocks signals meanwhile.
TemporarySlot* register_temporary(const std::string& path);

// Forgets the slot (null is allowed): the file was renamed or removed.
void unregister_temporary(TemporarySlot* slot);

// Process setup for writers: SIGXFSZ ignored, so that a file-size limit is an
// ordinary write error. Called by main before anything runs; opening an
// output calls it too.
void prepare_output_signals();

}  // namespace vandrel::tools
