#pragma once
// The downloadable local model engine. Until the engine can be installed there is
// never a server process, so stopping it has nothing to do.

namespace nimbra::ki::local_engine {

// Ends the running local model server, if any, and waits for it.
void stop();

}  // namespace nimbra::ki::local_engine
