#include "ki/local_engine.hpp"

namespace nimbra::ki::local_engine {

void stop() {}

}  // namespace nimbra::ki::local_engine
